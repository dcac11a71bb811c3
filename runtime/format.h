// The printf-style formatting engine that every module carries: into a caller's fixed buffer, or into a new
// heap string of exactly the right size.
#ifndef RUNTIME_FORMAT_H_
#define RUNTIME_FORMAT_H_

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// rt_snprintf(), rt_vsnprintf()
//
// Format into `buf`, storing at most size - 1 characters and a terminator (nothing at all when size is 0, when
// `buf` may be null).  Returns the length of the complete output, terminator excluded, also when it was cut.
int rt_snprintf(char *buf, size_t size, const char *fmt, ...) noexcept;
int rt_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept;

// rt_asprintf(), rt_vasprintf(), rt_asnprintf(), rt_vasnprintf()
//
// Format into a new string that the caller releases with rt_free.  Return its length, or -1 with *out set to
// null when memory runs out or (the "n" forms) when the output with its terminator needs more than max_size
// bytes; max_size 0 means no cap.  Nothing stays allocated on failure.
int rt_asprintf(char **out, const char *fmt, ...) noexcept;
int rt_vasprintf(char **out, const char *fmt, va_list args) noexcept;
int rt_asnprintf(char **out, size_t max_size, const char *fmt, ...) noexcept;
int rt_vasnprintf(char **out, size_t max_size, const char *fmt, va_list args) noexcept;

}  // extern "C"

#endif  // RUNTIME_FORMAT_H_
