// The store's time of last change: its record, the marks of changes made while the record was busy, and how a
// change raises it (change_time.h).
#include "outside/krbcc64/internal/change_time.h"

#include <time.h>

#include <mutex>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

constexpr size_t kRecordSize = 32;
constexpr uint64_t kAheadMax = 3;  // seconds the time may run ahead of the clock for changes within one second
constexpr size_t kSlotSize = 16;   // a mark: time, ~time
constexpr size_t kMarksSize = kMarkSlots * kSlotSize;

uint64_t RecordCheck(uint64_t value, uint64_t taken) {
  uint64_t both[2] = {value, taken};
  return Hash64(both, sizeof both, 11);
}

// Reads the record's time.  A record being written at the same moment reads inconsistent and is read again.
// One still inconsistent after that (a time alone, as an older store wrote it, or damage) gives its time when
// that half is whole, so that the store's time moves on rather than back; else 0.  False when the file cannot
// be read.
bool ReadRecord(fs::File file, uint64_t *value) {
  *value = 0;
  uint64_t fields[4] = {};
  size_t length = kRecordSize;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::Status status = fs::ReadAt(file, 0, fields, length);
    if (status == fs::Status::kMissing) {
      // Shorter than a record: a time alone, as an older store wrote it, or less (nothing yet, or cut meanwhile).
      if (length == 16) return true;
      length = 16;
      continue;
    }
    if (status != fs::Status::kOk) return false;
    if (length == kRecordSize && fields[0] == ~fields[1] && fields[3] == RecordCheck(fields[0], fields[2])) {
      *value = fields[0];
      return true;
    }
    if (length == 16) break;
  }
  if (fields[0] == ~fields[1]) *value = fields[0];
  return true;
}

bool WriteRecord(fs::File file, uint64_t value) {
  uint64_t fields[4] = {value, ~value, 0, RecordCheck(value, 0)};
  return fs::WriteAt(file, 0, fields, sizeof fields) == fs::Status::kOk;
}

// The latest time a mark holds, 0 for none.  A mark being written at the same moment reads inconsistent and
// the marks are read again; one still inconsistent after that counts for nothing.  False when the file cannot
// be read.
bool ReadMarks(fs::File file, uint64_t *latest) {
  *latest = 0;
  uint64_t size = 0;
  if (fs::Size(file, &size) != fs::Status::kOk) return false;
  size_t length = static_cast<size_t>(size < kMarksSize ? size : kMarksSize) / kSlotSize * kSlotSize;
  uint64_t slots[kMarksSize / sizeof(uint64_t)];
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::Status status = fs::ReadAt(file, 0, slots, length);
    if (status == fs::Status::kMissing) continue;  // cut by an older store meanwhile
    if (status != fs::Status::kOk) return false;
    bool whole = true;
    for (size_t i = 0; i < length / sizeof(uint64_t); i += 2) {
      if (slots[i] == ~slots[i + 1]) {
        if (slots[i] > *latest) *latest = slots[i];
      } else if (slots[i] != 0 || slots[i + 1] != 0) {
        whole = false;
      }
    }
    if (whole) return true;
    *latest = 0;
  }
  return true;
}

// The time a change made at `now` gives the store whose time is `current`: the clock, or a second past the last
// change when that is later, but never more than kAheadMax seconds past the clock, and never back.  A change
// made while the time is that far ahead leaves it; the next change in a later second moves it on again.
uint64_t NextTime(uint64_t current, uint64_t now) {
  uint64_t next = now > current ? now : current + 1;
  if (next > now + kAheadMax) next = now + kAheadMax > current ? now + kAheadMax : current;
  return next;
}

// The store's time: the record's, or a later mark's.
bool ReadStoreTime(fs::File record, fs::File marks, uint64_t *time) {
  uint64_t value = 0, latest = 0;
  if (!ReadRecord(record, &value) || !ReadMarks(marks, &latest)) return false;
  *time = value > latest ? value : latest;
  return true;
}

// Writes `next` into this process's slot of the marks file, taking a free slot on the process's first mark; a
// process holds its slot (a lock in the lock file) until it ends.  False when every slot is held.
bool Mark(Store *store, fs::File marks, uint64_t next) {
  if (store->mark_slot < 0) {
    for (int i = 0; i < static_cast<int>(kMarkSlots) && store->mark_slot < 0; ++i) {
      if (fs::TryLock(store->lock_file, kMarkSlotLocks + static_cast<uint64_t>(i), true) == fs::Status::kOk) {
        store->mark_slot = i;
      }
    }
    if (store->mark_slot < 0) return false;
  }
  uint64_t slot[2] = {next, ~next};
  return fs::WriteAt(marks, static_cast<uint64_t>(store->mark_slot) * kSlotSize, slot, sizeof slot) ==
         fs::Status::kOk;
}

}  // namespace

cc_result OpenChangeFiles(Store *store, ChangeFiles *files) {
  fs::Status status = fs::Status::kOk;
  {
    std::lock_guard<SpinLock> guard(store->mutex);
    if (store->change_record == fs::kNoFile) {
      fs::File opened = fs::kNoFile;
      status = fs::OpenLockFile(store->record_path.c_str(), &opened);
      if (status == fs::Status::kOk) store->change_record = opened;
    }
    if (status == fs::Status::kOk && store->change_marks == fs::kNoFile) {
      fs::File opened = fs::kNoFile;
      status = fs::OpenLockFile(store->marks_path.c_str(), &opened);
      if (status == fs::Status::kOk) store->change_marks = opened;
    }
    files->record = store->change_record;
    files->marks = store->change_marks;
  }
  if (status == fs::Status::kOk) return CC_NOERROR;
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  return status == fs::Status::kReadOnly ? CC_WRITE : CC_IO;
}

// Raises the change time after a change was made.  Nothing here can fail the change: when the record's lock is
// busy or the record cannot be written, the time goes into this process's mark instead, unless the time is as
// far ahead of the clock as it may be already.
void RecordChange(Store *store, ChangeFiles *files) {
  uint64_t now = static_cast<uint64_t>(time(nullptr));
  uint64_t current = 0;
  if (LockCache(store, kChangeTimeKey, LockMode::kWrite, false) == CC_NOERROR) {
    bool written = ReadStoreTime(files->record, files->marks, &current) &&
                   WriteRecord(files->record, NextTime(current, now));
    UnlockCache(store, kChangeTimeKey, LockMode::kWrite);
    if (written) return;
  }
  // The process's threads mark one at a time, so that its slot never goes back.
  std::lock_guard<SpinLock> guard(store->mutex);
  if (!ReadStoreTime(files->record, files->marks, &current)) return;
  uint64_t next = NextTime(current, now);
  if (next > current) Mark(store, files->marks, next);
}

cc_result ChangeTime(Store *store, cc_time_t *out) noexcept {
  uint64_t value = 0, latest = 0;
  fs::File file;
  fs::Status status = fs::OpenRead(store->record_path.c_str(), &file);
  if (status == fs::Status::kOk) {
    bool read = ReadRecord(file, &value);
    fs::Close(file);
    if (!read) return CC_IO;
  } else if (status != fs::Status::kMissing) {
    return CC_IO;
  }
  status = fs::OpenRead(store->marks_path.c_str(), &file);
  if (status == fs::Status::kOk) {
    bool read = ReadMarks(file, &latest);
    fs::Close(file);
    if (!read) return CC_IO;
  } else if (status != fs::Status::kMissing) {
    return CC_IO;
  }
  *out = static_cast<cc_time_t>(static_cast<uint32_t>(value > latest ? value : latest));
  return CC_NOERROR;
}

}  // namespace krbcc
