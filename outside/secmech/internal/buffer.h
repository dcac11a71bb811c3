// Buffers the library hands out: rt_malloc blocks with a terminator beyond `length`, released with
// gss_release_buffer.
#ifndef OUTSIDE_SECMECH_INTERNAL_BUFFER_H_
#define OUTSIDE_SECMECH_INTERNAL_BUFFER_H_

#include <stddef.h>

#include "contracts/secmech.h"

namespace secmech {

// ClearBuffer()
//
// Sets `buffer` to the empty value (length 0, no value) when it is not null.
inline void ClearBuffer(gss_buffer_t buffer) {
  if (buffer != GSS_C_NO_BUFFER) {
    buffer->length = 0;
    buffer->value = nullptr;
  }
}

// FillBuffer()
//
// Copies `length` bytes of `data` into a new block with a terminating zero byte after them and describes it
// in `buffer`.  Returns false, with `buffer` empty, when memory runs out.  The caller releases the block with
// gss_release_buffer.
bool FillBuffer(gss_buffer_t buffer, const void *data, size_t length);

// FillText()
//
// FillBuffer() for a terminated text; the length excludes the terminator.
bool FillText(gss_buffer_t buffer, const char *text);

// CopyText()
//
// A copy of text[0, length) with a terminator in a new rt_malloc block, or null when memory runs out.
char *CopyText(const char *text, size_t length);

// CopyBounded()
//
// Copies as much of `text` as fits into the `size`-byte array `out` (size > 0), always terminating it.
void CopyBounded(char *out, const char *text, size_t size);

}  // namespace secmech

#endif  // OUTSIDE_SECMECH_INTERNAL_BUFFER_H_
