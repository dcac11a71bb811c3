// Debugger notices of the compatibility libraries.
#include "shims/common/shim_debug.h"

#include <stdarg.h>

#include "platform/win32.h"
#include "runtime/format.h"
#include "runtime/memory.h"

void shim_debug_print(const char *format, ...) noexcept {
  // Asked on every call: a debugger may attach or detach at any time, and without one this query is the
  // whole cost of a notice.
  if (!IsDebuggerPresent()) return;
  char *text = nullptr;
  va_list args;
  va_start(args, format);
  rt_vasprintf(&text, format, args);
  va_end(args);
  if (text == nullptr) return;
  OutputDebugStringA(text);
  OutputDebugStringA("\n");
  rt_free(text);
}

void shim_not_implemented(const char *name) noexcept {
  shim_debug_print("Wendlow: function %s not implemented", name);
}
