// debug_probe: sends debugger output from a module of its own.
#include "tests/debugger/debug_probe.h"

#include "platform/win32.h"

extern "C" void debug_probe_say(const char *text) noexcept {
  if (IsDebuggerPresent()) OutputDebugStringA(text);
}
