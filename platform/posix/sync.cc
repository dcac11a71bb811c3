// Critical sections, interlocked arithmetic, sleeping and module notifications on POSIX hosts.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include "platform/win32.h"

extern "C" {

// InitializeCriticalSection()
//
// A critical section may be entered again by the thread that holds it, as on Windows; each enter needs its
// own leave.  Release with DeleteCriticalSection.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

// InterlockedExchangeAdd()
//
// Adds `value` atomically (a full barrier, as on Windows) and returns the value before the addition.
LONG WINAPI InterlockedExchangeAdd(LONG volatile *addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}

// InterlockedIncrement(), InterlockedDecrement()
//
// Return the value after the change.
LONG WINAPI InterlockedIncrement(LONG volatile *addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile *addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

// Sleep()
//
// Sleep(0) gives up the rest of the time slice; any other value sleeps at least that many milliseconds.
void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                        static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// DisableThreadLibraryCalls()
//
// ELF modules get no per-thread notifications to turn off; reports success.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE) { return TRUE; }

}  // extern "C"
