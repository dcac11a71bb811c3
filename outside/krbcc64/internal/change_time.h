// The store's time of last change.
//
// The record "change-time" holds a time and the number of marks it has taken in; the file "change-marks" grows
// by one byte for each change made while the record's lock was busy.  The store's time is the record's time plus
// the marks not yet taken in, so it moves on with every change, never goes back, and is read without any lock;
// a change that finds the lock free writes the record anew, at least the wall-clock time, taking in the marks.
// Neither file is flushed to the device: the time serves the processes that are running, and after a power cut
// it goes on from the wall clock.
#ifndef OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
#define OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/fs.h"

namespace krbcc {

struct Store;

// The change-time record (time, ~time, marks taken in, check) and the marks file, had before a change is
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
// busy or the record cannot be written, a mark is added instead.
void RecordChange(Store *store, ChangeFiles *files);

// ChangeTime()
//
// The store's time of last change in seconds, 0 when it never changed; read without waiting for any lock.
// CC_IO when it cannot be read.
cc_result ChangeTime(Store *store, cc_time_t *out) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
