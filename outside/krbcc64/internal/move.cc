// Moving one cache's whole content into another cache of the store (move.h).
#include "outside/krbcc64/internal/move.h"

#include <string.h>

#include "outside/krbcc64/internal/cache_ops.h"
#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/store_key.h"

namespace krbcc {
namespace {

// Takes the write locks of both caches, lower number first, so that two moves in opposite directions never
// wait for each other; the source handle's own write lock counts as taken.
cc_result LockBoth(opaque_ccache_p *source, const CacheId &to, CallLock *source_lock, CallLock *to_lock) {
  Store *store = source->store;
  if (source->held == LockMode::kWrite || source->id.key == to.key) {
    cc_result result = source_lock->Take(source, LockMode::kWrite);
    if (result == CC_NOERROR && source->id.key != to.key) result = to_lock->Take(store, to.key, LockMode::kWrite);
    return result;
  }
  if (source->held == LockMode::kRead) return CC_LOCKED;  // its own read lock would keep the move waiting
  bool source_first = source->id.key < to.key;
  cc_result result = source_first ? source_lock->Take(source, LockMode::kWrite)
                                  : to_lock->Take(store, to.key, LockMode::kWrite);
  if (result == CC_NOERROR) {
    result = source_first ? to_lock->Take(store, to.key, LockMode::kWrite)
                          : source_lock->Take(source, LockMode::kWrite);
  }
  return result;
}

// The destination's new file: a cache of `principal` under `name` holding every credential of `source` (read
// with its sealed records opened), each sealed anew with the store's key as a store of it seals it.
cc_result EncodeMoved(Store *store, const Bytes &buffer, const ParsedCache &source, const char *name,
                      size_t length, const char *principal, size_t principal_length, Bytes *file) {
  const RecordKey *key = nullptr;
  cc_result result = SealingKey(store, true, &key);
  if (result != CC_NOERROR) return result;
  if (!EncodeNewCache(name, length, principal, principal_length, CC_CRED_V5, file)) return CC_NOMEM;
  for (size_t i = 0; i < source.count; ++i) {
    result = AppendSealedCred(buffer.data(), source.creds[i], *key, file);
    if (result != CC_NOERROR) return result;
  }
  SetCommitted(file->data(), file->size());
  return CC_NOERROR;
}

}  // namespace

cc_result MoveCache(opaque_ccache_p *source, const char *name, size_t length, const CacheId &to,
                    const char *principal, size_t principal_length) noexcept {
  Store *store = source->store;
  CallLock source_lock, to_lock;
  cc_result result = LockBoth(source, to, &source_lock, &to_lock);
  if (result != CC_NOERROR) return result;

  Bytes moving;
  ParsedCache parsed;
  result = ReadWholeCache(store, source->id, &moving, &parsed);
  // What the destination holds now, byte for byte (its sealed records left shut), to be put back should the
  // source refuse to go.  A damaged destination is replaced, as cc_create replaces one.
  Bytes before;
  bool existed = false;
  if (result == CC_NOERROR) {
    ParsedCache old;
    cc_result found = ReadCacheFrames(to, &before, &old);
    if (found == CC_NOERROR && to.hashed && (old.name_length != length || memcmp(old.name, name, length) != 0)) {
      found = CC_BADNAME;  // two long names whose file names coincide: the other cache keeps its file
    }
    FreeParsed(&old);
    existed = found == CC_NOERROR || found == CC_FORMAT;
    if (!existed && found != CC_NO_EXIST) result = found;
  }
  Bytes file;
  if (result == CC_NOERROR) result = EncodeMoved(store, moving, parsed, name, length, principal, principal_length, &file);
  FreeParsed(&parsed);
  if (result == CC_NOERROR) result = ReplaceCacheFile(store, to, file);
  if (result != CC_NOERROR) return result;

  // The destination is the moved cache now; the source goes.  The fault switch counts this removal as a
  // cc_destroy.
  result = InjectedFault(Call::kDestroyCache);
  if (result == CC_NOERROR) result = RemoveCacheFile(store, source->id);
  if (result == CC_NOERROR) return CC_NOERROR;
  cc_result undone = existed ? ReplaceCacheFile(store, to, before) : RemoveCacheFile(store, to);
  if (undone != CC_NOERROR) {
    Report("the cache %.*s could not be put back after a move into it failed: it holds the credentials of %.*s, "
           "which is still there too",
           static_cast<int>(length), name, static_cast<int>(source->name_length), source->name);
  }
  return result;
}

}  // namespace krbcc
