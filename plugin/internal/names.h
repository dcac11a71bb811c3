// Bounded formatting of the generated cache names ("krb5cc-" + UUID), and principal names as the service
// gives them.
#ifndef PLUGIN_INTERNAL_NAMES_H_
#define PLUGIN_INTERNAL_NAMES_H_

#include <stddef.h>

#include "contracts/quenwick.h"

namespace vaultlink {

// FormatPrefixedName()
//
// Writes `prefix` followed by `text` into the `size`-byte `buffer` with the C runtime's bounded formatter and
// returns true; returns false, with `buffer` left as an empty text, when the name and its terminator do not
// fit.  The length is checked before the formatter runs, because on Windows a too-small buffer makes
// sprintf_s call the invalid-parameter handler, which ends the process.
bool FormatPrefixedName(char *buffer, size_t size, const char *prefix, const char *text) noexcept;

// same_principal()
//
// Whether the service's principal `text` names `principal`, compared as principals, so that equal names
// written differently (escapes, a default realm) still match.  False for a null text or principal and for a
// text the core library cannot parse.
bool same_principal(krb5_context context, const char *text, krb5_const_principal principal) noexcept;

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_NAMES_H_
