// The module entry of secmech: a thread's end hands its cache-name record on to later threads.
#include "outside/secmech/internal/thread_names.h"
#include "platform/win32.h"

extern "C" {

// DllMain()
//
// Keeps the thread notifications on, for the per-thread names; nothing else to set up or tear down.  At
// process detach the records stay: other threads may still be inside the library while a process ends.
BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_THREAD_DETACH) secmech::ReleaseThreadNames();
  return TRUE;
}

}  // extern "C"
