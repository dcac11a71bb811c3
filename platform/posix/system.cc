// The operating-system version and the secure random source on POSIX hosts.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include "platform/win32.h"

extern "C" {

// GetVersionExA()
//
// Reports Windows NT 6.1, the oldest version the modules are built for; the POSIX host's own version means
// nothing to callers, who only ask whether the secure random source may be used.  Fails (FALSE) on a null
// record or one whose stated size is too small.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return FALSE;
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

// rand_s()
//
// Stores a value from the kernel's secure random source and returns 0, or returns the error number (EINVAL
// for a null pointer) and stores 0.
errno_t rand_s(unsigned int *value) {
  if (value == nullptr) return EINVAL;
  for (;;) {
    ssize_t got = getrandom(value, sizeof *value, 0);
    if (got == static_cast<ssize_t>(sizeof *value)) return 0;
    if (got < 0 && errno == EINTR) continue;
    int error = got < 0 ? errno : EIO;
    *value = 0;
    return error;
  }
}

}  // extern "C"
