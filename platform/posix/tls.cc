// Dynamic thread-local storage on POSIX hosts: an index is a thread-specific data key without a destructor,
// so, as on Windows, a thread's exit releases nothing that a slot points to.
#include "platform/win32.h"

static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "a key must fit in an index");

extern "C" {

// TlsAlloc()
//
// A new index whose slot is null in every thread; TLS_OUT_OF_INDEXES when the process has none left.  Release
// with TlsFree.
DWORD WINAPI TlsAlloc(void) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return TLS_OUT_OF_INDEXES;
  DWORD index = static_cast<DWORD>(key);
  if (index == TLS_OUT_OF_INDEXES) {  // Never handed out by the C library; kept apart all the same.
    pthread_key_delete(key);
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
BOOL WINAPI TlsFree(DWORD index) { return pthread_key_delete(static_cast<pthread_key_t>(index)) == 0; }

}  // extern "C"
