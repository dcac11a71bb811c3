// The lookups that faultlog's exports share inside the module, so that no report of this module can be
// answered by another module's export of the same name.
#ifndef ERRTAB_INTERNAL_LOOKUP_H_
#define ERRTAB_INTERNAL_LOOKUP_H_

#include <stdarg.h>
#include <stdint.h>

#include "contracts/error_table.h"

namespace faultlog_internal {

// FindText()
//
// True when a table of `list` holds `code`; *text is then that table's entry, which may be null or empty.
// False, with *text untouched, otherwise.  The range test is made in 64 bits, so a table reaching up to the
// largest code neither wraps round nor matches codes below its base.
bool FindText(const et_list *list, int32_t code, const char **text) noexcept;

// ErrorMessage()
//
// The work of the exported error_message: the text for `code` in the module's static message buffer.
const char *ErrorMessage(int32_t code) noexcept;

// default_hook()
//
// The built-in hook: one line on standard error, each piece written on its own, ending in CR LF.
void default_hook(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept;

}  // namespace faultlog_internal

#endif  // ERRTAB_INTERNAL_LOOKUP_H_
