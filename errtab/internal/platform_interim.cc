// Stop-gap for building faultlog on POSIX hosts while the platform layer lacks the module-notification call;
// compiled only until the platform's own stand-in exists.
#include "platform/win32.h"

extern "C" BOOL WINAPI DisableThreadLibraryCalls(HMODULE /*module*/) { return TRUE; }
