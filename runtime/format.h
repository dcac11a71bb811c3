// The printf-style formatting engine that every module carries: into a caller's fixed buffer, or into a new
// heap string of exactly the right size.
//
// The format language: flags '-', '+', space, '#', '0' and the apostrophe (accepted, no grouping); a width and
// a precision, each decimal or '*' (one int argument each, width first, before the value); the length modifiers
// 'h', 'l', 'll' and 'z'; the conversions 'c', 's', 'd', 'i', 'u', 'o', 'x', 'X', 'p', 'n' and '%'.  No floating
// point.  'l' reads a long of the host (32 bits on Windows), 'll' a 64-bit value and 'z' a size_t.  Where it
// differs from the C library:
//   - '%p' prints upper-case hexadecimal digits with no "0X" prefix unless '#' is given;
//   - '%n' stores the number of characters the buffer holds so far, not the number counted;
//   - a negative '*' width gives no fill (C turns it into left adjustment);
//   - an unknown conversion prints '%' and its character ("%5y" gives "%y"), and "hh" is read as 'h' followed by
//     the unknown conversion 'h';
//   - a format that ends inside a conversion ("abc%") emits one NUL character, which is counted;
//   - '%#.0o' of 0 prints nothing; '%.3s' of a null pointer prints "(nu" (a null string prints as "(null)").
// Widths beyond INT_MAX are read as INT_MAX.  Every entry point is reentrant: the state of a call lives on its
// stack.
#ifndef RUNTIME_FORMAT_H_
#define RUNTIME_FORMAT_H_

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// rt_snprintf(), rt_vsnprintf()
//
// Format into `buf`, storing at most size - 1 characters and a terminator (nothing at all when size is 0, when
// `buf` may be null).  Returns the length of the complete output, terminator excluded, also when it was cut: a
// result of size or more means the output was cut.  Returns -1 only when that length does not fit in an int.
int rt_snprintf(char *buf, size_t size, const char *fmt, ...) noexcept;
int rt_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept;

// rt_asprintf(), rt_vasprintf(), rt_asnprintf(), rt_vasnprintf()
//
// Format into a new string that the caller releases with rt_free.  Return its length, or -1 with *out set to
// null when memory runs out or (the "n" forms) when the output with its terminator needs more than max_size
// bytes; max_size 0 means no cap.  Nothing stays allocated on failure.  The string occupies exactly its length
// plus the terminator.
int rt_asprintf(char **out, const char *fmt, ...) noexcept;
int rt_vasprintf(char **out, const char *fmt, va_list args) noexcept;
int rt_asnprintf(char **out, size_t max_size, const char *fmt, ...) noexcept;
int rt_vasnprintf(char **out, size_t max_size, const char *fmt, va_list args) noexcept;

}  // extern "C"

#endif  // RUNTIME_FORMAT_H_
