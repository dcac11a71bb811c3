// The store folder shared by every process of the user: where each cache's file lies, the locks that order
// access to it across threads and processes, the store-wide change time, and the list of caches.
#ifndef OUTSIDE_KRBCC64_INTERNAL_STORE_H_
#define OUTSIDE_KRBCC64_INTERNAL_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/fs.h"

namespace krbcc {

struct Store;

enum class LockMode : int { kNone = 0, kRead = 1, kWrite = 2 };

// AcquireStore(), ReleaseStore()
//
// The store named by KRBCC_STORE, else the user's default store folder, created owner-only when missing.  One
// record per folder and process, however the folder's path is spelled, shared by every context that uses it and
// counted; ReleaseStore drops one reference.  The first acquisition in a process removes the temporary files
// of writers that are gone.  CC_IO (told on standard error) when the folder cannot be found, made or used,
// CC_NOMEM.
cc_result AcquireStore(Store **out) noexcept;
void AddStoreRef(Store *store) noexcept;
void ReleaseStore(Store *store) noexcept;

// A cache's identity in the store: the path of its file and the number of its lock.
struct CacheId {
  Bytes path;
  uint64_t key = 0;
  bool hashed = false;  // the file name is derived from a hash; the name inside the file must be checked
};

// LocateCache()
//
// Fills `id` for the cache of that name: CC_NOERROR, CC_BADNAME for a name longer than kMaxText, CC_NOMEM.
cc_result LocateCache(Store *store, const char *name, size_t length, CacheId *id) noexcept;

// LockCache(), UnlockCache()
//
// Takes a shared (kRead) or exclusive (kWrite) lock on a cache for one holder, against other holders in this
// process and in every other process.  A conflicting request waits, retrying, for up to the store's lock wait
// (KRBCC_LOCK_WAIT_MS, default 5000 ms) unless `wait` is false, and then answers CC_LOCKED; CC_IO when the
// operating system refuses the lock.  Every successful LockCache is paired with one UnlockCache of that mode.
cc_result LockCache(Store *store, uint64_t key, LockMode mode, bool wait = true) noexcept;
void UnlockCache(Store *store, uint64_t key, LockMode mode) noexcept;

// What a handle knows of its cache file after its last append: the file as that append left it, whose
// committed part was found whole.  While the file's stamp is unchanged, the next append need not check again.
struct Verified {
  fs::Stamp stamp;
  bool valid = false;
};

// CacheExists()
//
// Whether anything is there under the cache's file name, without opening it: CC_NOERROR, CC_NO_EXIST, CC_IO.
cc_result CacheExists(const CacheId &id) noexcept;

// ReadCacheInfo()
//
// Reads the header and the cache record of a cache file into `buffer` and points `info`'s name and principal
// into it (no credentials).  CC_NO_EXIST when the file is missing, CC_FORMAT when damaged, CC_IO (also for an
// entry the store did not make, told on standard error), CC_NOMEM.
cc_result ReadCacheInfo(const CacheId &id, Bytes *buffer, ParsedCache *info) noexcept;

// ReadWholeCache()
//
// Reads and parses a whole cache file; `parsed` points into `buffer` and is released with FreeParsed whatever
// the result.  CC_NO_EXIST, CC_FORMAT, CC_IO, CC_NOMEM.
cc_result ReadWholeCache(const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept;

// ReplaceCacheFile(), AppendCacheRecord(), RemoveCacheFile()
//
// The three ways a cache file changes, each under the caller's write lock: a whole new file written to a
// temporary file, flushed and renamed over the old one; one record appended after the committed length and
// then committed, each step flushed; the file removed.  A rename or removal is followed by a flush of the
// folder, and a removal by the removal of every temporary file the cache's killed writers left.  Each raises
// the change time once the change is made; failing to record the time never fails a change that was made, and
// a change that cannot be recorded at all (the record refused) is not made.  An append first checks that the
// file's committed part is whole (unless `verified` shows the file as this handle's last append left it), so
// that nothing is appended that could never be read back.  Results: CC_NOERROR, CC_NO_EXIST (append, remove:
// no such cache), CC_FORMAT (append: damaged file), CC_IO (an entry the store did not make), CC_WRITE,
// CC_NOMEM.
cc_result ReplaceCacheFile(Store *store, const CacheId &id, const Bytes &file) noexcept;
cc_result AppendCacheRecord(Store *store, const CacheId &id, const Bytes &record, Verified *verified) noexcept;
cc_result RemoveCacheFile(Store *store, const CacheId &id) noexcept;

// ChangeTime()
//
// The store's time of last change in seconds, 0 when it never changed; read without waiting for any lock.
// CC_IO when it cannot be read.
cc_result ChangeTime(Store *store, cc_time_t *out) noexcept;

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

#endif  // OUTSIDE_KRBCC64_INTERNAL_STORE_H_
