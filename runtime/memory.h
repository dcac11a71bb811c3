// Allocation forwarders over the shared C runtime heap, bounded string helpers and the status-code formatter.
#ifndef RUNTIME_MEMORY_H_
#define RUNTIME_MEMORY_H_

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

extern "C" {

// rt_malloc(), rt_calloc(), rt_realloc(), rt_free(), rt_strdup(), rt_wcsdup()
//
// Forward to the C runtime heap that every module shares, so a block from one module may be released in
// another.  Each returns null when memory runs out; rt_realloc then leaves the old block valid and owned by
// the caller, and with a null block it behaves as rt_malloc.  Blocks are released with rt_free (null allowed).
// rt_wcsdup copies a string of wchar_t (16-bit on Windows).  In the test runtime (runtime/testing/alloc_failure.h)
// every call but rt_free may be made to fail.
void *rt_malloc(size_t size) noexcept;
void *rt_calloc(size_t count, size_t size) noexcept;
void *rt_realloc(void *block, size_t size) noexcept;
void rt_free(void *block) noexcept;
char *rt_strdup(const char *text) noexcept;
wchar_t *rt_wcsdup(const wchar_t *text) noexcept;

// rt_strnlen()
//
// The number of characters before the terminator, at most `max`; 0 for a null `text`.
size_t rt_strnlen(const char *text, size_t max) noexcept;

// rt_strlcpy(), rt_strlcat()
//
// Copy or append as much of `src` as fits into the `size`-byte buffer `dst`, always terminating it when size is
// not 0.  Return the length of the string they tried to create; a result of size or more means it was cut.
size_t rt_strlcpy(char *dst, const char *src, size_t size) noexcept;
size_t rt_strlcat(char *dst, const char *src, size_t size) noexcept;

// StringCchPrintfA()
//
// Formats with the C runtime's _vsnprintf (not the engine of format.h, so its full format language applies)
// into at most dest_size - 1 characters and a terminator.  Returns 0, or 0x80070057 (bad size: 0 or above
// 0x7FFFFFFF; dest untouched), or 0x8007007A (cut, or the C runtime failed; dest holds a terminated prefix).
int32_t StringCchPrintfA(char *dest, size_t dest_size, const char *fmt, ...) noexcept;

}  // extern "C"

#endif  // RUNTIME_MEMORY_H_
