// Length-bounded string measure, copy and append.
#include <string.h>

#include "runtime/memory.h"

extern "C" {

size_t rt_strnlen(const char *text, size_t max) noexcept { return text == nullptr ? 0 : strnlen(text, max); }

size_t rt_strlcpy(char *dst, const char *src, size_t size) noexcept {
  size_t len = strlen(src);
  if (size != 0) {
    size_t copied = len < size - 1 ? len : size - 1;
    memcpy(dst, src, copied);
    dst[copied] = '\0';
  }
  return len;
}

size_t rt_strlcat(char *dst, const char *src, size_t size) noexcept {
  size_t len = rt_strnlen(dst, size);
  // No terminator within size bytes: nothing is written and the result shows the text as cut.
  if (len >= size) return len + strlen(src);
  return len + rt_strlcpy(dst + len, src, size - len);
}

}  // extern "C"
