// The store's time of last change.
//
// The record "change-time" holds the time in its first eight bytes: the seconds and, above them, their
// complement, one word that every process that changes the store maps into memory and raises in one atomic
// step (compare and swap), so that no change ever waits for the time or leaves it behind.  A change sets it to
// the wall-clock time, or a second past the last change when that is later, but never more than a few seconds
// past the clock: changes beyond that share the time, and the next change in a later second moves it on.  The
// time never goes back.  It is read without any lock; a read torn by a change at the same moment does not
// match its complement and is read again.  Older stores kept the time in the whole record (time, ~time, marks
// taken, check) and in the marks file "change-marks" of changes made while the record was busy: a store whose
// word was never written goes on from the latest of those.  The record is not flushed to the device: the time
// serves the processes that are running, and after a power cut it goes on from the wall clock.
#ifndef OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
#define OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/fs.h"

namespace krbcc {

struct Store;

// The part of the record that is mapped: the word, and what older stores wrote after it.
inline constexpr size_t kChangeRecordBytes = 32;

// The change-time record, opened and mapped before a change is made, so that a change whose time cannot be
// recorded is not made.  The store owns both.
struct ChangeFiles {
  void *record = nullptr;  // the record's first bytes, mapped
};

// OpenChangeFiles()
//
// Opened and mapped once per store and kept, so that a change makes no calls of its own for its time; until
// that is done every change tries again (and fails while it cannot be done).  CC_NOERROR, CC_WRITE (a read-only
// store), CC_IO.
cc_result OpenChangeFiles(Store *store, ChangeFiles *files);

// RecordChange()
//
// Raises the change time after a change was made; nothing here can fail or delay the change.
void RecordChange(Store *store, ChangeFiles *files);

// ChangeTime()
//
// The store's time of last change in seconds, 0 when it never changed; read without waiting for any lock.
// CC_IO when it cannot be read.
cc_result ChangeTime(Store *store, cc_time_t *out) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_CHANGE_TIME_H_
