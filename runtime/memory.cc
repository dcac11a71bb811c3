// Allocation forwarders and bounded string helpers over the shared C runtime.
#include "runtime/memory.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

void *rt_malloc(size_t size) noexcept { return malloc(size); }
void *rt_calloc(size_t count, size_t size) noexcept { return calloc(count, size); }
void *rt_realloc(void *block, size_t size) noexcept { return realloc(block, size); }
void rt_free(void *block) noexcept { free(block); }

}  // extern "C"
