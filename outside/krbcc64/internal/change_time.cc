// The store's time of last change: the word every changing process maps and raises, and what older stores
// kept (change_time.h).
#include "outside/krbcc64/internal/change_time.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

constexpr size_t kRecordSize = kChangeRecordBytes;  // as older stores wrote it; the word comes first
constexpr uint64_t kAheadMax = 3;   // seconds the time may run ahead of the clock for changes within one second
constexpr size_t kSlotSize = 16;    // an older store's mark: time, ~time
constexpr size_t kMarkSlots = 64;
constexpr size_t kMarksSize = kMarkSlots * kSlotSize;

static_assert(std::atomic<uint64_t>::is_always_lock_free);

uint64_t Packed(uint64_t time) {
  uint32_t seconds = static_cast<uint32_t>(time);
  return static_cast<uint64_t>(~seconds) << 32 | seconds;
}

// The time a word holds; false when it holds none (never written, torn, or damaged).
bool Unpacked(uint64_t word, uint64_t *time) {
  uint32_t seconds = static_cast<uint32_t>(word);
  if (static_cast<uint32_t>(word >> 32) != static_cast<uint32_t>(~seconds)) return false;
  *time = seconds;
  return true;
}

std::atomic<uint64_t> *Word(void *record) { return static_cast<std::atomic<uint64_t> *>(record); }

uint64_t OlderCheck(uint64_t value, uint64_t taken) {
  uint64_t both[2] = {value, taken};
  return Hash64(both, sizeof both, 11);
}

// The time of the record's `length` bytes (8, 16 or 32, as far as the file goes): its word's (`*word` set),
// else the time an older store wrote there when that is whole (with its check, or a time alone as the oldest
// stores wrote it).  False when neither is whole.
bool RecordTime(const uint64_t *fields, size_t length, uint64_t *time, bool *word) {
  *word = Unpacked(fields[0], time);
  if (*word) return true;
  if (length >= 16 && fields[0] == ~fields[1]) {
    *time = fields[0];
    return length < kRecordSize || fields[3] == OlderCheck(fields[0], fields[2]);
  }
  return false;
}

// Reads the record's time from the file, and whether its word holds it.  A record being written at the same
// moment reads inconsistent and is read again; one still inconsistent after that gives the time an older
// store wrote when that half is whole, else 0 (never written, or damaged).  False when the file cannot be read.
bool ReadRecord(fs::File file, uint64_t *value, bool *word) {
  *value = 0;
  *word = false;
  uint64_t fields[4] = {};
  uint64_t size = 0;
  if (fs::Size(file, &size) != fs::Status::kOk) return false;
  size_t length = size >= kRecordSize ? kRecordSize : size >= 16 ? 16 : size >= 8 ? 8 : 0;
  if (length == 0) return true;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::Status status = fs::ReadAt(file, 0, fields, length);
    if (status == fs::Status::kMissing) return true;  // cut meanwhile: nothing there
    if (status != fs::Status::kOk) return false;
    if (RecordTime(fields, length, value, word)) return true;
  }
  *value = length >= 16 && fields[0] == ~fields[1] ? fields[0] : 0;
  return true;
}

// The latest time an older store's marks file holds, 0 for none or no file.  A mark being written at the same
// moment reads inconsistent and the marks are read again; one still inconsistent after that counts for
// nothing.  False when the file cannot be read.
bool ReadMarks(const Bytes &path, uint64_t *latest) {
  *latest = 0;
  fs::File file;
  fs::Status status = fs::OpenRead(path.c_str(), &file);
  if (status == fs::Status::kMissing) return true;
  if (status != fs::Status::kOk) return false;
  uint64_t size = 0;
  bool read = fs::Size(file, &size) == fs::Status::kOk;
  size_t length = static_cast<size_t>(size < kMarksSize ? size : kMarksSize) / kSlotSize * kSlotSize;
  uint64_t slots[kMarksSize / sizeof(uint64_t)];
  for (int attempt = 0; read && attempt < 8; ++attempt) {
    status = fs::ReadAt(file, 0, slots, length);
    if (status == fs::Status::kMissing) continue;  // cut by an older store meanwhile
    if (status != fs::Status::kOk) {
      read = false;
      break;
    }
    bool whole = true;
    for (size_t i = 0; i < length / sizeof(uint64_t); i += 2) {
      if (slots[i] == ~slots[i + 1]) {
        if (slots[i] > *latest) *latest = slots[i];
      } else if (slots[i] != 0 || slots[i + 1] != 0) {
        whole = false;
      }
    }
    if (whole) break;
    *latest = 0;
  }
  fs::Close(file);
  return read;
}

// The time a store whose word was never written goes on from: the latest an older store left.
uint64_t OlderStoreTime(Store *store, const void *record) {
  uint64_t fields[4];
  memcpy(fields, record, sizeof fields);
  uint64_t value = 0, latest = 0;
  bool word = false;
  if (!RecordTime(fields, kRecordSize, &value, &word)) value = fields[0] == ~fields[1] ? fields[0] : 0;
  ReadMarks(store->marks_path, &latest);
  return value > latest ? value : latest;
}

// The time a change made at `now` gives the store whose time is `current`: the clock, or a second past the last
// change when that is later, but never more than kAheadMax seconds past the clock, and never back.  A change
// made while the time is that far ahead leaves it; the next change in a later second moves it on again.
uint64_t NextTime(uint64_t current, uint64_t now) {
  uint64_t next = now > current ? now : current + 1;
  if (next > now + kAheadMax) next = now + kAheadMax > current ? now + kAheadMax : current;
  return next;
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
    if (status == fs::Status::kOk && store->change_view == nullptr) {
      void *view = nullptr;
      status = fs::MapShared(store->change_record, kRecordSize, &view);
      if (status == fs::Status::kOk) store->change_view = view;
    }
    files->record = store->change_view;
  }
  if (status == fs::Status::kOk) return CC_NOERROR;
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  return status == fs::Status::kReadOnly ? CC_WRITE : CC_IO;
}

void RecordChange(Store *store, ChangeFiles *files) {
  uint64_t now = fs::ClockSeconds();
  std::atomic<uint64_t> *word = Word(files->record);
  uint64_t seen = word->load();
  for (;;) {
    uint64_t current = 0;
    bool whole = Unpacked(seen, &current);
    if (!whole) current = OlderStoreTime(store, files->record);
    uint64_t next = NextTime(current, now);
    if (whole && next == current) return;  // as far ahead of the clock as the time may run
    if (word->compare_exchange_weak(seen, Packed(next))) return;
  }
}

cc_result ChangeTime(Store *store, cc_time_t *out) noexcept {
  uint64_t value = 0;
  void *mapped = nullptr;
  {
    std::lock_guard<SpinLock> guard(store->mutex);
    mapped = store->change_view;
  }
  if (mapped == nullptr || !Unpacked(Word(mapped)->load(), &value)) {
    fs::File file;
    bool word = false;
    fs::Status status = fs::OpenRead(store->record_path.c_str(), &file);
    if (status == fs::Status::kOk) {
      bool read = ReadRecord(file, &value, &word);
      fs::Close(file);
      if (!read) return CC_IO;
    } else if (status != fs::Status::kMissing) {
      return CC_IO;
    }
    // A store whose word was never written: an older store's marks may be later still.
    uint64_t latest = 0;
    if (!word && !ReadMarks(store->marks_path, &latest)) return CC_IO;
    if (latest > value) value = latest;
  }
  *out = static_cast<cc_time_t>(static_cast<uint32_t>(value));
  return CC_NOERROR;
}

}  // namespace krbcc
