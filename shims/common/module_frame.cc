// The module entry of each compatibility library.  The libraries keep no per-thread or process-wide state
// that needs setting up, so the entry only turns off the thread notifications the module has no use for.
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
