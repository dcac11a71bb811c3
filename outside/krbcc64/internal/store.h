// The store folder shared by every process of the user: the one record a process keeps for it, how that record
// is found or made, and what a first opening clears away.  What the store does is in the files beside this one,
// one job each: paths.h (file names from cache names), locks.h (the cache locks), leftovers.h (what killed
// writers left), change_time.h (the store's time of last change), listing.h (the list of caches),
// cache_ops.h (how a cache file is read and changed) and move.h (one cache's content moved into another).
#ifndef OUTSIDE_KRBCC64_INTERNAL_STORE_H_
#define OUTSIDE_KRBCC64_INTERNAL_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/spin_lock.h"
#include "outside/krbcc64/internal/store_key.h"

namespace krbcc {

struct LockEntry;

// The lock file's first bytes, mapped by every process of the store: the table of the locks' waiting lines
// (lock_line.h), then the counts of writers' temporary files (leftovers.h).
inline constexpr size_t kSharedBytes = 24576;

// One store folder as a process sees it.
struct Store {
  Bytes path;
  Bytes temporary;      // the folder of writers' temporary files
  Bytes record_path;    // the change-time record
  Bytes marks_path;     // the marks file an older store kept beside it
  Bytes key_path;       // the store key file
  uint64_t device = 0;  // the folder's identity
  uint64_t file = 0;
  int refs = 0;
  fs::File lock_file = fs::kNoFile;
  void *shared = nullptr;  // the lock file's first kSharedBytes, mapped; null when they could not be
  // The change-time record, opened and mapped by the first change and kept, as the lock file is.
  fs::File change_record = fs::kNoFile;
  void *change_view = nullptr;
  // Set when the folder's file system refuses every write: no change can be made, so no lock is needed either.
  bool read_only = false;
  uint32_t lock_wait_ms = kDefaultLockWaitMs;
  SpinLock mutex;  // guards the lock table and the opening of the change-time record
  LockEntry *entries = nullptr;
  size_t entry_count = 0;
  size_t entry_capacity = 0;
  StoreKeyState sealing;  // the key credential records are sealed with, had once it is needed
  Store *next = nullptr;
};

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

// ReportIfFolderGone()
//
// Tells that the store folder vanished, when it did; for calls that found a cache file missing.
void ReportIfFolderGone(Store *store) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_STORE_H_
