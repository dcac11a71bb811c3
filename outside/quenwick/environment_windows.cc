// The environment on Windows, read as wide text: the narrow environment of a program holds each value in the
// process's code page, with the characters that code page lacks replaced by look-alikes or '?'.
#include "outside/quenwick/internal/environment.h"
#include "outside/quenwick/internal/host_windows.h"
#include "platform/win32.h"

namespace quenwick {

Variable EnvironmentText(const char *name, Text *value) {
  value->Clear();
  wchar_t wide_name[64];
  size_t n = 0;
  for (; name[n] != '\0' && n + 1 < sizeof wide_name / sizeof wide_name[0]; ++n) wide_name[n] = name[n];
  wide_name[n] = L'\0';
  host::WideText wide;
  // The value may change between asking for its size and reading it: a read that finds it larger asks again.
  for (DWORD room = 1;;) {
    if (!wide.Reserve(room)) return Variable::kNoMemory;
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name, wide.data(), room);
    if (length == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? Variable::kUnset : Variable::kSet;
    if (length < room) {
      wide.SetSize(length);
      break;
    }
    room = length;
  }
  if (host::Narrow(wide.c_str(), wide.size(), value)) return Variable::kSet;
  return value->ok() ? Variable::kNotUnicode : Variable::kNoMemory;
}

}  // namespace quenwick
