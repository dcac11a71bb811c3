// The list of the store's caches, read from the names of the files in its folder.
#ifndef OUTSIDE_KRBCC64_INTERNAL_LISTING_H_
#define OUTSIDE_KRBCC64_INTERNAL_LISTING_H_

#include <stddef.h>

#include "contracts/krbcc64.h"

namespace krbcc {

struct Store;

// ListCaches()
//
// The names of the store's caches: a new array of `*count` texts, each allocated on the shared heap, released
// with FreeNames.  The names come first, sorted bytewise, also those of entries the store will not use; then
// one null for each hash-named entry whose name cannot be learnt.  Files that are not caches are left out.  A
// cache that exists from before the call until after it is always in the list, however other processes rewrite
// caches meanwhile.  CC_IO (told) when the folder cannot be read, also part-way; CC_LOCKED when renames in the
// folder never paused for the lock wait; CC_NOMEM.
cc_result ListCaches(Store *store, char ***names, size_t *count) noexcept;
void FreeNames(char **names, size_t count) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_LISTING_H_
