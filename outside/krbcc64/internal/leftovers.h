// Clearing away what killed writers left: their temporary files, and on Windows the removed files they had
// moved aside.  A file is a leftover only when its writer no longer holds it (fs::RemoveAbandoned).
//
// Writers count their temporary files in the store's shared words (store.h), in one of kTemporaryBuckets
// pairs chosen by the cache's lock number: a writer adds to "begun" before its file can exist and to "ended"
// once it no longer does, all under the cache's write lock.  So whoever holds that lock and finds the two
// equal knows that no writer of that cache was ever killed with its file in place, and need not read the
// folder; a killed writer leaves its pair unequal for good, and each cache of that pair has its leftovers
// looked for again at every destroy.
#ifndef OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_
#define OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_

#include <stddef.h>
#include <stdint.h>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/paths.h"

namespace krbcc {

struct Store;

// SweepLeftovers()
//
// Removes from `folder` the temporary files of writers that are gone: every cache's (`cache_file` null), or
// those of the one cache whose file name is `cache_file`.  Nothing in a read-only store.
void SweepLeftovers(Store *store, const Bytes &folder, const char *cache_file);

// SweepCacheLeftovers()
//
// Removes the temporary files that killed writers of the cache left, under the cache's write lock; the folder
// is read only when a writer of a cache of its pair may have been killed, or when there are no counts.
void SweepCacheLeftovers(Store *store, const CacheId &id);

// BeginTemporary(), EndTemporary()
//
// Count a writer's temporary file of the cache with lock number `key`, under that cache's write lock: Begin
// before the file is made, End once it is renamed or removed (or was never made).
void BeginTemporary(Store *store, uint64_t key);
void EndTemporary(Store *store, uint64_t key);

inline constexpr size_t kTemporaryBuckets = 1024;
inline constexpr size_t kTemporaryCountBytes = kTemporaryBuckets * 16;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_
