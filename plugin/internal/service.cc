// The process-wide service context behind `service_lock`, result-code translation and debugger output.
#include "plugin/internal/service.h"

#include <stdarg.h>

#include "platform/win32.h"
#include "runtime/format.h"
#include "runtime/memory.h"

namespace vaultlink {
namespace {

// Made on the first operation that needs it and kept until process detach.  `service_lock` guards only the
// check and the creation; the context itself is used outside the lock by any number of threads.
constinit apiCB *service_context = nullptr;
constinit CRITICAL_SECTION service_lock{};

}  // namespace

void ModuleAttach() noexcept { InitializeCriticalSection(&service_lock); }

void ModuleDetach() noexcept {
  if (service_context != nullptr) cc_shutdown(&service_context);
  DeleteCriticalSection(&service_lock);
}

krb5_error_code get_service_context(krb5_context context, apiCB **out) noexcept {
  krb5_error_code result = 0;
  EnterCriticalSection(&service_lock);
  if (service_context != nullptr) {
    *out = service_context;
  } else {
    cc_int32 supported = 0;
    char *vendor = nullptr;  // The service's own text; never released by us.
    cc_result code = cc_initialize(&service_context, CC_API_VER_2, &supported, &vendor);
    if (code == CC_NOERROR) {
      *out = service_context;
    } else {
      service_context = nullptr;  // A failed creation leaves it unset, so the next operation tries again.
      krb5_set_error_message(context, KRB5_FCC_NOFILE, "API cache can't be initialized (CC code = %d)", code);
      debug_print("cc_initialize failed: Return code %d (supported version: %d, vendor: %s)\n", code, supported,
                  vendor != nullptr ? vendor : "(None)");
      result = KRB5_FCC_NOFILE;
    }
  }
  LeaveCriticalSection(&service_lock);
  return result;
}

krb5_error_code cc_error_to_krb5(krb5_context /*context*/, cc_result code) noexcept {
  for (const CcErrorRow &row : kCcErrorTable) {
    if (row.service == code) return row.core;
  }
  return kCcErrorOther;
}

namespace {

// attach_message with a fixed `tail` after the formatted text.
void AttachWithTail(krb5_context context, krb5_error_code code, const char *tail, const char *format,
                    va_list args) {
  char *text = nullptr;
  int length = rt_vasprintf(&text, format, args);
  if (length < 0) return;
  // Without a context the core library answers its own table's text for the code.
  const char *meaning = krb5_get_error_message(nullptr, code);
  krb5_set_error_message(context, code, "%s%s: %s", text, tail, meaning);
  krb5_free_error_message(nullptr, meaning);
  rt_free(text);
}

}  // namespace

void attach_message(krb5_context context, krb5_error_code code, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  AttachWithTail(context, code, "", format, args);
  va_end(args);
}

void attach_service_message(krb5_context context, krb5_error_code result, cc_result code, const char *format,
                            ...) noexcept {
  va_list args;
  va_start(args, format);
  AttachWithTail(context, result, code == CC_LOCKED ? ": it is locked by another process" : "", format, args);
  va_end(args);
}

void debug_print(const char *format, ...) noexcept {
  if (!IsDebuggerPresent()) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int length = _vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  // The bounded formatter leaves a full buffer unterminated: cut the text at 1023 characters.
  if (length < 0 || length >= static_cast<int>(sizeof buffer - 1)) buffer[sizeof buffer - 1] = '\0';
  OutputDebugStringA(buffer);
}

}  // namespace vaultlink
