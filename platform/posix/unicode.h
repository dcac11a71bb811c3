// One code point to and from UTF-8, for the POSIX stand-ins that turn wide text into bytes and back (the
// conversions, the registry's key and value names).
#ifndef PLATFORM_POSIX_UNICODE_H_
#define PLATFORM_POSIX_UNICODE_H_

#include <stddef.h>
#include <stdint.h>

namespace qw::unicode {

// EncodeUtf8()
//
// Writes the UTF-8 form of the code point `c` to `out` (room for 4 bytes) and returns its length; 0 for a
// value that is not a character (a surrogate, or past U+10FFFF).
size_t EncodeUtf8(uint32_t c, char *out);

// DecodeUtf8()
//
// Reads one character from the `size` bytes at `in` into *c and returns how many bytes it took; 0 when they do
// not begin with a well-formed UTF-8 character (a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or no bytes at all).
size_t DecodeUtf8(const unsigned char *in, size_t size, uint32_t *c);

}  // namespace qw::unicode

#endif  // PLATFORM_POSIX_UNICODE_H_
