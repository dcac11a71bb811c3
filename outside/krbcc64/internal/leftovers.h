// Clearing away what killed writers left: their temporary files, and on Windows the removed files they had
// moved aside.  A file is a leftover only when its writer no longer holds it (fs::RemoveAbandoned).
#ifndef OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_
#define OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_

#include "outside/krbcc64/internal/cache_file.h"

namespace krbcc {

struct Store;

// SweepLeftovers()
//
// Removes from `folder` the temporary files of writers that are gone: every cache's (`cache_file` null), or
// those of the one cache whose file name is `cache_file`.  Nothing in a read-only store.
void SweepLeftovers(Store *store, const Bytes &folder, const char *cache_file);

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_LEFTOVERS_H_
