// Dynamic thread-local storage on POSIX hosts: an index is a thread-specific data key.  As on Windows, a
// thread's end releases nothing that a slot points to, and the entry (DllMain) of the module that owns the
// slots hears of the end of each thread that holds a value in one of them (DLL_THREAD_DETACH), while those
// values can still be read, so that it can hand back what the thread held.
#include <pthread.h>

#include <array>
#include <utility>

#include "platform/win32.h"

static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "a key must fit in an index");

// The module's entry, when the code is part of a module that has one; null in a program.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) __attribute__((weak));

namespace {

// The keys of a module with an entry.  A key's destructor runs for each thread that ends with a value in it,
// and is handed that value, but not the key: each of these keys has a destructor of its own, which knows its
// place here.  Guarded by `keys_lock`.
constexpr int kModuleKeys = 64;
constinit pthread_mutex_t keys_lock = PTHREAD_MUTEX_INITIALIZER;
constinit bool key_used[kModuleKeys] = {};
constinit pthread_key_t module_keys[kModuleKeys] = {};

HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnModule), &module);
  return module;
}

// ThreadEnds()
//
// Runs when an ending thread's value `value` of the key at `place` is cleared, for the first of the module's
// keys the C library comes to.  The value is put back while the entry hears of the thread's end, then every
// one of the module's slots of the thread is emptied, so that the entry hears of it once.
void ThreadEnds(int place, void *value) {
  pthread_mutex_lock(&keys_lock);
  pthread_key_t key = module_keys[place];
  bool used = key_used[place];
  pthread_mutex_unlock(&keys_lock);
  if (!used) return;
  pthread_setspecific(key, value);
  DllMain(OwnModule(), DLL_THREAD_DETACH, nullptr);
  pthread_mutex_lock(&keys_lock);
  for (int k = 0; k < kModuleKeys; ++k) {
    if (key_used[k]) pthread_setspecific(module_keys[k], nullptr);
  }
  pthread_mutex_unlock(&keys_lock);
}

template <int kPlace>
void KeyEnds(void *value) {
  ThreadEnds(kPlace, value);
}

template <int... kPlaces>
constexpr auto Destructors(std::integer_sequence<int, kPlaces...>) {
  return std::array<void (*)(void *), sizeof...(kPlaces)>{&KeyEnds<kPlaces>...};
}

constexpr auto kDestructors = Destructors(std::make_integer_sequence<int, kModuleKeys>());

// When the module is unloaded its keys go with it: no destructor may run in code that is gone.
__attribute__((destructor)) void DeleteModuleKeys() {
  pthread_mutex_lock(&keys_lock);
  for (int k = 0; k < kModuleKeys; ++k) {
    if (key_used[k]) pthread_key_delete(module_keys[k]);
    key_used[k] = false;
  }
  pthread_mutex_unlock(&keys_lock);
}

}  // namespace

extern "C" {

// TlsAlloc()
//
// A new index whose slot is null in every thread; TLS_OUT_OF_INDEXES when the process has none left, or when
// the module (one with an entry) already holds 64.  Release with TlsFree.
DWORD WINAPI TlsAlloc(void) {
  pthread_key_t key;
  if (DllMain == nullptr) {
    if (pthread_key_create(&key, nullptr) != 0) return TLS_OUT_OF_INDEXES;
  } else {
    pthread_mutex_lock(&keys_lock);
    int place = 0;
    while (place < kModuleKeys && key_used[place]) ++place;
    bool made = place < kModuleKeys && pthread_key_create(&key, kDestructors[place]) == 0;
    if (made) {
      module_keys[place] = key;
      key_used[place] = true;
    }
    pthread_mutex_unlock(&keys_lock);
    if (!made) return TLS_OUT_OF_INDEXES;
  }
  DWORD index = static_cast<DWORD>(key);
  if (index == TLS_OUT_OF_INDEXES) {  // Never handed out by the C library; kept apart all the same.
    TlsFree(index);
    return TLS_OUT_OF_INDEXES;
  }
  return index;
}

// TlsGetValue()
//
// The calling thread's value in the slot of `index`; null before the thread stored one.
LPVOID WINAPI TlsGetValue(DWORD index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

// TlsSetValue()
//
// Stores `value` in the calling thread's slot of `index`; FALSE when it cannot be stored (an index that is
// not allocated, or no memory for the thread's slots).
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

// TlsFree()
//
// Releases `index`; FALSE for an index that is not allocated.  What the slots pointed to stays the owners'.
BOOL WINAPI TlsFree(DWORD index) {
  pthread_key_t key = static_cast<pthread_key_t>(index);
  pthread_mutex_lock(&keys_lock);
  for (int k = 0; k < kModuleKeys; ++k) {
    if (key_used[k] && module_keys[k] == key) key_used[k] = false;
  }
  bool freed = pthread_key_delete(key) == 0;
  pthread_mutex_unlock(&keys_lock);
  return freed;
}

}  // extern "C"
