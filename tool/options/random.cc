// The random source behind the flag value "maybe": the system's secure generator where it exists, the seeded
// standard generator otherwise.
#define _CRT_RAND_S  // makes the C runtime declare rand_s; must come before any system header

#include <stdlib.h>
#include <time.h>

#include "platform/win32.h"
#include "tool/options/internal/options_internal.h"

namespace {

// Whether rand_s may be used; decided again by every parse.
constinit bool secure_generator_usable = false;

}  // namespace

extern "C" {

void random_init(void) noexcept {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // rand_s needs Windows XP (5.1) or later.
  secure_generator_usable = GetVersionExA(&version) != FALSE &&
                            (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1));
  srand(static_cast<unsigned int>(time(nullptr)));
}

int random_next(void) noexcept {
  unsigned int value = 0;
  if (secure_generator_usable && rand_s(&value) == 0) return static_cast<int>(value & 0x7FFFFFFFu);
  return rand();
}

}  // extern "C"
