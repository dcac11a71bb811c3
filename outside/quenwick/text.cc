// Formatting into the core library's texts.
#include "outside/quenwick/internal/text.h"

#include <stdio.h>

namespace quenwick {

// Formats printf-style text onto the end of a Text. The first pass goes into a stack buffer and
// measures the result; a longer one is formatted again, straight into the text's own storage.
bool Text::AppendFormat(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool done = AppendFormatV(fmt, args);
  va_end(args);
  return done;
}

bool Text::AppendFormatV(const char *fmt, va_list args) {
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (length < 0) return Fail();
  // 255 characters still fit beside their terminator; 256 take the second pass.
  if (static_cast<size_t>(length) < sizeof small) return Append(small, static_cast<size_t>(length));
  size_t needed = static_cast<size_t>(length);
  if (!Reserve(size_ + needed)) return Fail();
  va_copy(copy, args);
  vsnprintf(data_ + size_, needed + 1, fmt, copy);
  va_end(copy);
  size_ += needed;
  return ok();
}

}  // namespace quenwick
