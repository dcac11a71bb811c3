// Stop-gap bounded copy and format for building faultlog while the runtime library has neither; compiled only
// when the runtime's own string helpers are absent from the tree.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "runtime/format.h"
#include "runtime/memory.h"

extern "C" {

size_t rt_strlcpy(char *dst, const char *src, size_t size) noexcept {
  size_t length = strlen(src);
  if (size != 0) {
    size_t copied = length < size ? length : size - 1;
    memcpy(dst, src, copied);
    dst[copied] = '\0';
  }
  return length;
}

int rt_snprintf(char *buf, size_t size, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  int length = vsnprintf(buf, size, fmt, args);
  va_end(args);
  return length;
}

}  // extern "C"
