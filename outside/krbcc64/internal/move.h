// Moving one cache's whole content into another cache of the store: the destination replaced in one rename,
// then the source removed, both under their write locks, so that neither another writer nor a kill can leave
// either cache half moved.
#ifndef OUTSIDE_KRBCC64_INTERNAL_MOVE_H_
#define OUTSIDE_KRBCC64_INTERNAL_MOVE_H_

#include <stddef.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/handles.h"

namespace krbcc {

// MoveCache()
//
// Gives the cache `name` (located as `to`) the principal `principal` and every credential of the source's
// cache, then removes the source's cache.  Both caches are write-locked from the first look at either to the
// last change (a write lock the source handle holds passes; the two locks are otherwise taken in the order of
// their numbers).  The destination changes in one rename: what a process killed at any moment leaves is the
// destination as it was, or as the move makes it with the source still in place.  When the source cannot be
// removed after that rename, the destination is put back as it was and the removal's result returned.
// Results: CC_NOERROR; CC_NO_EXIST (no source cache); CC_FORMAT (a damaged source); CC_BADNAME (a long name
// whose file another cache holds); CC_LOCKED; CC_IO; CC_WRITE; CC_NOMEM.  On failure nothing has changed,
// except when the destination cannot be put back either (told on standard error): then both caches hold the
// moved credentials.
cc_result MoveCache(opaque_ccache_p *source, const char *name, size_t length, const CacheId &to,
                    const char *principal, size_t principal_length) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_MOVE_H_
