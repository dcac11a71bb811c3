// The environment on Windows, read as wide text: the narrow environment of a program holds each value in the
// process's code page, with the characters that code page lacks replaced by look-alikes or '?'.
#include "outside/quenwick/internal/environment.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace quenwick {

Variable EnvironmentText(const char *name, Text *value) {
  value->Clear();
  wchar_t wide_name[64];
  size_t n = 0;
  for (; name[n] != '\0' && n + 1 < sizeof wide_name / sizeof wide_name[0]; ++n) wide_name[n] = name[n];
  wide_name[n] = L'\0';
  wchar_t *wide = nullptr;
  DWORD length = 0;
  // The value may change between asking for its size and reading it: a read that finds it larger asks again.
  for (DWORD room = 0;;) {
    SetLastError(ERROR_SUCCESS);
    length = GetEnvironmentVariableW(wide_name, wide, room);
    if (length == 0) {
      rt_free(wide);
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? Variable::kUnset : Variable::kSet;
    }
    if (length < room) break;
    rt_free(wide);
    room = length + 1;
    wide = static_cast<wchar_t *>(rt_malloc(room * sizeof(wchar_t)));
    if (wide == nullptr) return Variable::kNoMemory;
  }
  Variable result = Variable::kNotUnicode;
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), nullptr, 0,
                                 nullptr, nullptr);
  char *bytes = size > 0 ? static_cast<char *>(rt_malloc(static_cast<size_t>(size))) : nullptr;
  if (size > 0 && bytes == nullptr) {
    result = Variable::kNoMemory;
  } else if (size > 0 && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), bytes,
                                             size, nullptr, nullptr) == size) {
    result = value->Assign(bytes, static_cast<size_t>(size)) ? Variable::kSet : Variable::kNoMemory;
  }
  rt_free(bytes);
  rt_free(wide);
  return result;
}

}  // namespace quenwick
