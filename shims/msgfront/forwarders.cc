// Error reporting and its hook, passed straight to faultlog: the hook installed here is faultlog's one hook
// for the whole process.
#include "contracts/faultlog.h"
#include "platform/partner.h"

// Passes error reports and hook changes on to faultlog and keeps no state of its own. Each
// exported function hands its arguments to a partner function; the variadic one first packs them
// into a va_list and shares the partner of faultlog_va.
QW_PARTNER_FUNCTION(partner_faultlog_va, faultlog_va, "FAULTLOG_1", void,
                    (const char *whoami, int32_t code, const char *fmt, va_list args));
QW_PARTNER_FUNCTION(partner_set_faultlog_hook, set_faultlog_hook, "FAULTLOG_1", faultlog_hook_fn,
                    (faultlog_hook_fn hook));
QW_PARTNER_FUNCTION(partner_reset_faultlog_hook, reset_faultlog_hook, "FAULTLOG_1", faultlog_hook_fn, (void));

extern "C" {

void msgfront_faultlog(const char *whoami, int32_t code, const char *fmt, ...) noexcept
    QW_EXPORT_NAME(faultlog);
void msgfront_faultlog_va(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept
    QW_EXPORT_NAME(faultlog_va);
faultlog_hook_fn msgfront_set_faultlog_hook(faultlog_hook_fn hook) noexcept QW_EXPORT_NAME(set_faultlog_hook);
faultlog_hook_fn msgfront_reset_faultlog_hook(void) noexcept QW_EXPORT_NAME(reset_faultlog_hook);

void msgfront_faultlog(const char *whoami, int32_t code, const char *fmt, ...) noexcept {
  // A variable argument list cannot be passed on directly, and va_end has to run in the function
  // that called va_start.
  va_list args;
  va_start(args, fmt);
  partner_faultlog_va(whoami, code, fmt, args);
  va_end(args);
}

void msgfront_faultlog_va(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept {
  // `args` stays the caller's to end with va_end, and must not be read again after this call.
  partner_faultlog_va(whoami, code, fmt, args);
}

faultlog_hook_fn msgfront_set_faultlog_hook(faultlog_hook_fn hook) noexcept {
  return partner_set_faultlog_hook(hook);
}

faultlog_hook_fn msgfront_reset_faultlog_hook(void) noexcept { return partner_reset_faultlog_hook(); }

}  // extern "C"
