// The plug-in's one process-wide service context, its module life cycle, the translation of service result
// codes and the developer lines written to an attached debugger.
#ifndef PLUGIN_INTERNAL_SERVICE_H_
#define PLUGIN_INTERNAL_SERVICE_H_

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"

namespace vaultlink {

// ModuleAttach(), ModuleDetach()
//
// Process attach and detach of the module.  Attach initialises `service_lock`; detach shuts the service context
// down (when one was made) and deletes the lock.  The module entry calls them once each; a unit test that links
// the internals calls them itself.
void ModuleAttach() noexcept;
void ModuleDetach() noexcept;

// get_service_context()
//
// Gives 0 and the process-wide service context through `out`, making it with cc_initialize on first use.  When
// the service cannot be initialised: 0x96C73AC3 with "API cache can't be initialized (CC code = %d)" attached to
// `context`, a developer line to the debugger, and `out` untouched; the next call tries again.  The context
// stays with the module until process detach: callers never release it.
krb5_error_code get_service_context(krb5_context context, apiCB **out) noexcept;

// cc_error_to_krb5()
//
// The core library's error code for a non-zero service result `code`; codes the table does not know give
// 0x96C73AC4 (internal cache error).  `context` is not used.
krb5_error_code cc_error_to_krb5(krb5_context context, cc_result code) noexcept;

// One row of the service-code translation, shared with the tests.
struct CcErrorRow {
  cc_result service;
  krb5_error_code core;
};
inline constexpr CcErrorRow kCcErrorTable[] = {
    {CC_BADNAME, KRB5_CC_BADNAME},   {CC_NOTFOUND, KRB5_CC_NOTFOUND}, {CC_BAD_API_VERSION, KRB5_CC_NOTFOUND},
    {CC_NO_EXIST, KRB5_CC_NOTFOUND}, {CC_END, KRB5_CC_END},           {CC_IO, KRB5_CC_IO},
    {CC_LOCKED, KRB5_CC_IO},         {CC_WRITE, KRB5_CC_WRITE},       {CC_NOMEM, KRB5_CC_NOMEM},
    {CC_FORMAT, KRB5_CC_FORMAT},     {CC_NOT_SUPP, KRB5_CC_NOSUPP},   {CC_BAD_PARM, 22 /* invalid argument */},
};
inline constexpr krb5_error_code kCcErrorOther = KRB5_FCC_INTERNAL;

// attach_message()
//
// Keeps on `context`, as the message of `code`, the printf-style text followed by ": " and the core library's
// own text for the code, so that a caller's diagnostic names both what was being done and why it failed.  When
// memory runs out the context keeps what it had; callers then still see the code's own text.
void attach_message(krb5_context context, krb5_error_code code, const char *format, ...) noexcept
    KRB5_PRINTF(3, 4);

// attach_service_message()
//
// As attach_message, for a call the service refused with `code`: when another process holds the cache's lock
// (CC_LOCKED), the text says so after the caller's part, so that "Cannot destroy API:x" reads "Cannot destroy
// API:x: it is locked by another process: Credential cache input/output failed".
void attach_service_message(krb5_context context, krb5_error_code result, cc_result code, const char *format,
                            ...) noexcept KRB5_PRINTF(4, 5);

// debug_print()
//
// Formats like printf and writes the text to an attached debugger, cut to its first 1023 characters; does
// nothing at all, not even formatting, when no debugger is attached.  No line end is added.
void debug_print(const char *format, ...) noexcept KRB5_PRINTF(1, 2);

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_SERVICE_H_
