// The cache locks, at two levels: the in-process table of holders and the system's locks between processes.
//
// Each cache has a 64-bit lock number (a hash of its name); the store's "locks" file carries one byte-range
// record lock per number, taken once per process (fcntl locks belong to a process, LockFileEx locks to a handle,
// so the process holds the lock file open exactly once, which is why a folder has one record per process
// whatever its path's spelling).  Within the process a table counts the holders of each number, so two handles
// or threads of one process conflict with each other just as two processes do.  kFolderLock keeps renames out
// of the folder while a listing reads it.
#ifndef OUTSIDE_KRBCC64_INTERNAL_LOCKS_H_
#define OUTSIDE_KRBCC64_INTERNAL_LOCKS_H_

#include <stdint.h>

#include "contracts/krbcc64.h"

namespace krbcc {

struct Store;

enum class LockMode : int { kNone = 0, kRead = 1, kWrite = 2 };

inline constexpr uint64_t kFolderLock = uint64_t{1} << 41;  // above every cache's number (at most 2^40)
inline constexpr uint32_t kDefaultLockWaitMs = 5000;

// LockWaitFromEnvironment()
//
// The lock wait KRBCC_LOCK_WAIT_MS asks for (0 to 600000 ms), else kDefaultLockWaitMs.
uint32_t LockWaitFromEnvironment();

// LockCache(), UnlockCache()
//
// Takes a shared (kRead) or exclusive (kWrite) lock on a cache for one holder, against other holders in this
// process and in every other process.  A conflicting request waits, retrying, for up to the store's lock wait
// (KRBCC_LOCK_WAIT_MS, default 5000 ms) unless `wait` is false, and then answers CC_LOCKED; CC_IO when the
// operating system refuses the lock.  Every successful LockCache is paired with one UnlockCache of that mode.
cc_result LockCache(Store *store, uint64_t key, LockMode mode, bool wait = true) noexcept;
void UnlockCache(Store *store, uint64_t key, LockMode mode) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_LOCKS_H_
