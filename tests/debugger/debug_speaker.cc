// debug_speaker: sends its arguments to the debugger, for tests of capturing debugger output.
//
// Writes "present=1" or "present=0" (IsDebuggerPresent) to standard output, then sends each argument with
// OutputDebugStringA: "probe:TEXT" sends TEXT from the debug_probe module instead, "repeat:N:C" sends N
// copies of the character C.  Ends with exit code 3, so tests see the code passed on.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/win32.h"
#include "tests/debugger/debug_probe.h"

int main(int argc, char **argv) {
  printf("present=%d\n", IsDebuggerPresent() ? 1 : 0);
  fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    std::string text = argv[i];
    if (text.rfind("probe:", 0) == 0) {
      debug_probe_say(text.c_str() + 6);
    } else if (text.rfind("repeat:", 0) == 0) {
      char *end = nullptr;
      unsigned long count = strtoul(text.c_str() + 7, &end, 10);
      std::string repeated(count, end != nullptr && *end == ':' ? end[1] : 'x');
      OutputDebugStringA(repeated.c_str());
    } else {
      OutputDebugStringA(text.c_str());
    }
  }
  return 3;
}
