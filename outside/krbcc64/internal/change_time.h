// The store's time of last change.
//
// The record "change-time" holds the time.  A change that finds the record's lock free writes it anew: the
// wall-clock time, or a second past the last change when that is later.  A change made while the lock is busy
// (another process is writing the record, or was stopped while it did) writes that time into its process's
// slot of the file "change-marks" instead: 64 slots of 16 bytes, each taken by one process, held by a lock in
// the lock file for as long as that process lives.  The store's time is the latest of the record and the
// marks, read without any lock: it moves on with changes, never goes back, and the marks file never grows past
// its slots.  Many changes within one second each move the time on by a second, but never more than a few
// seconds past the clock: changes beyond that share the time, and the next change in a later second moves it
// on again.  Neither file is flushed to the device: the time serves the processes that are running, and after
// a power cut it goes on from the wall clock.
#ifndef OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
#define OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/fs.h"

namespace krbcc {

struct Store;

// The marks file's slots, and the locks (in the lock file) by which processes hold them.
inline constexpr size_t kMarkSlots = 64;
inline constexpr uint64_t kMarkSlotLocks = uint64_t{1} << 43;

// The change-time record (time, ~time, 0, check) and the marks file, had before a change is
// made, so that a change whose time cannot be recorded is not made.  The store owns both.
struct ChangeFiles {
  fs::File record = fs::kNoFile;
  fs::File marks = fs::kNoFile;
};

// OpenChangeFiles()
//
// Opened once per store and kept, so that a change makes no opens of its own for its time; until both are open
// every change tries again (and fails while they cannot be).  CC_NOERROR, CC_WRITE (a read-only store), CC_IO.
cc_result OpenChangeFiles(Store *store, ChangeFiles *files);

// RecordChange()
//
// Raises the change time after a change was made.  Nothing here can fail the change: when the record's lock is
// busy or the record cannot be written, the time goes into the process's mark instead.
void RecordChange(Store *store, ChangeFiles *files);

// ChangeTime()
//
// The store's time of last change in seconds, 0 when it never changed; read without waiting for any lock.
// CC_IO when it cannot be read.
cc_result ChangeTime(Store *store, cc_time_t *out) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
