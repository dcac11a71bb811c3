// Bounded formatting of the cache names the plug-in builds ("krb5cc-" + UUID, "API:" + service name).
#ifndef PLUGIN_INTERNAL_NAMES_H_
#define PLUGIN_INTERNAL_NAMES_H_

#include <stddef.h>

namespace vaultlink {

// FormatPrefixedName()
//
// Writes `prefix` followed by `text` into the `size`-byte `buffer` with the C runtime's bounded formatter and
// returns true; returns false, with `buffer` left as an empty text, when the name and its terminator do not
// fit.  The length is checked before the formatter runs, because on Windows a too-small buffer makes
// sprintf_s call the invalid-parameter handler, which ends the process.
bool FormatPrefixedName(char *buffer, size_t size, const char *prefix, const char *text) noexcept;

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_NAMES_H_
