// The store's time of last change: its record, its marks file, and how a change raises it (change_time.h).
#include "outside/krbcc64/internal/change_time.h"

#include <time.h>

#include <mutex>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

constexpr size_t kRecordSize = 32;

uint64_t RecordCheck(uint64_t value, uint64_t taken) {
  uint64_t both[2] = {value, taken};
  return Hash64(both, sizeof both, 11);
}

// Reads the record: its time and the marks taken in.  A record being written at the same moment reads
// inconsistent and is read again.  One still inconsistent after that (a time alone, as an older store wrote it,
// or damage) gives its time when that half is whole, with no marks taken in, so that the store's time moves on
// rather than back; else 0.  False when the file cannot be read.
bool ReadRecord(fs::File file, uint64_t *value, uint64_t *taken) {
  *value = 0;
  *taken = 0;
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
      *taken = fields[2];
      return true;
    }
    if (length == 16) break;
  }
  if (fields[0] == ~fields[1]) *value = fields[0];
  return true;
}

// The store's time from a record and the size of the marks file.
uint64_t StoreTime(uint64_t value, uint64_t taken, uint64_t marks) {
  return value + (marks > taken ? marks - taken : 0);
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
      status = fs::OpenAppendFile(store->marks_path.c_str(), &opened);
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
// busy or the record cannot be written, a mark is added instead.
void RecordChange(Store *store, ChangeFiles *files) {
  if (LockCache(store, kChangeTimeKey, LockMode::kWrite, false) == CC_NOERROR) {
    uint64_t value = 0, taken = 0, marks = 0;
    bool written = ReadRecord(files->record, &value, &taken) && fs::Size(files->marks, &marks) == fs::Status::kOk;
    if (written) {
      uint64_t now = static_cast<uint64_t>(time(nullptr));
      uint64_t current = StoreTime(value, taken, marks);
      uint64_t next = now > current ? now : current + 1;
      uint64_t fields[4] = {next, ~next, marks, RecordCheck(next, marks)};
      written = fs::WriteAt(files->record, 0, fields, sizeof fields) == fs::Status::kOk;
    }
    UnlockCache(store, kChangeTimeKey, LockMode::kWrite);
    if (written) return;
  }
  static constexpr uint8_t kMark = 1;
  fs::Append(files->marks, &kMark, 1);
}

cc_result ChangeTime(Store *store, cc_time_t *out) noexcept {
  // The record first, then the marks: a mark added after the record was read counts all the same, and one the
  // record took in since is not counted twice.
  uint64_t value = 0, taken = 0, marks = 0;
  fs::File file;
  fs::Status status = fs::OpenRead(store->record_path.c_str(), &file);
  if (status == fs::Status::kOk) {
    bool read = ReadRecord(file, &value, &taken);
    fs::Close(file);
    if (!read) return CC_IO;
  } else if (status != fs::Status::kMissing) {
    return CC_IO;
  }
  status = fs::OpenRead(store->marks_path.c_str(), &file);
  if (status == fs::Status::kOk) {
    bool sized = fs::Size(file, &marks) == fs::Status::kOk;
    fs::Close(file);
    if (!sized) return CC_IO;
  } else if (status != fs::Status::kMissing) {
    return CC_IO;
  }
  *out = static_cast<cc_time_t>(static_cast<uint32_t>(StoreTime(value, taken, marks)));
  return CC_NOERROR;
}

}  // namespace krbcc
