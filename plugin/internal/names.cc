// Bounded formatting of generated and enumerated cache names.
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

}  // namespace vaultlink
