// Bounded formatting of generated cache names, and comparing the service's principal texts.
#include "plugin/internal/names.h"

#include <string.h>

#include "platform/win32.h"
#include "runtime/memory.h"

namespace vaultlink {

bool FormatPrefixedName(char *buffer, size_t size, const char *prefix, const char *text) noexcept {
  if (size == 0) return false;
  buffer[0] = '\0';
  size_t prefix_length = strlen(prefix);
  // rt_strnlen stops early on long texts: anything reaching `size` cannot fit anyway.
  if (prefix_length >= size || rt_strnlen(text, size) >= size - prefix_length) return false;
  return sprintf_s(buffer, size, "%s%s", prefix, text) >= 0;
}

bool same_principal(krb5_context context, const char *text, krb5_const_principal principal) noexcept {
  if (text == nullptr || principal == nullptr) return false;
  krb5_principal parsed = nullptr;
  if (krb5_parse_name(context, text, &parsed) != 0) return false;
  bool same = krb5_principal_compare(context, parsed, principal) != 0;
  krb5_free_principal(context, parsed);
  return same;
}

}  // namespace vaultlink
