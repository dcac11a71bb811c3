// The store folder: file names from cache names, the two-level cache locks, the change-time record and the
// cache list.
//
// File names.  A name of up to kShortName bytes is written as "c", its bytes in lower-case hex, ".cc"; a longer
// one as "h", 32 hex digits of two independent 64-bit hashes, ".cc", and the full name inside the file is
// compared on every open.  Either way no name can reach the file system as a path of its own, so "..", "a/b" or
// "C:\x" stay inside the store, and no file name outgrows the limits of either host.
//
// Locks.  Each cache has a 64-bit lock number (a hash of its name); the store's "locks" file carries one
// byte-range record lock per number, taken once per process (fcntl locks belong to a process, LockFileEx locks
// to a handle, so the process holds the lock file open exactly once).  Within the process a table counts the
// holders of each number, so two handles or threads of one process conflict with each other just as two
// processes do.  Number 0 guards the change-time record.
#include "outside/krbcc64/internal/store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/spin_lock.h"
#include "runtime/memory.h"

namespace krbcc {
namespace {

constexpr size_t kShortName = 48;
constexpr uint64_t kChangeTimeKey = 0;
constexpr uint32_t kDefaultLockWaitMs = 5000;

struct LockEntry {
  uint64_t key;
  int readers;
  int writers;
  bool acquiring;  // a thread of this process is waiting for the lock file's lock
};

}  // namespace

struct Store {
  Bytes path;
  int refs = 0;
  fs::File lock_file = fs::kNoFile;
  uint32_t lock_wait_ms = kDefaultLockWaitMs;
  SpinLock mutex;  // guards the lock table
  LockEntry *entries = nullptr;
  size_t entry_count = 0;
  size_t entry_capacity = 0;
  Store *next = nullptr;
};

namespace {

constinit SpinLock stores_mutex;
constinit Store *stores = nullptr;
constinit std::atomic<uint32_t> temp_counter{0};

bool AppendPath(Bytes *out, const Bytes &folder, const char *file) {
  char separator = fs::Separator();
  return out->Append(folder.data(), folder.size()) && out->Append(&separator, 1) && out->AppendCString(file);
}

bool AppendHex(Bytes *out, const void *data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    char pair[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    if (!out->Append(pair, 2)) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t LockWaitFromEnvironment() {
  const char *text = getenv("KRBCC_LOCK_WAIT_MS");
  if (text == nullptr || text[0] == '\0') return kDefaultLockWaitMs;
  char *end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end != '\0' || value > 600000) return kDefaultLockWaitMs;
  return static_cast<uint32_t>(value);
}

LockEntry *FindEntry(Store *store, uint64_t key, bool create) {
  for (size_t i = 0; i < store->entry_count; ++i) {
    if (store->entries[i].key == key) return &store->entries[i];
  }
  if (!create) return nullptr;
  if (store->entry_count == store->entry_capacity) {
    size_t grown = store->entry_capacity == 0 ? 8 : store->entry_capacity * 2;
    void *p = rt_realloc(store->entries, grown * sizeof(LockEntry));
    if (p == nullptr) return nullptr;
    store->entries = static_cast<LockEntry *>(p);
    store->entry_capacity = grown;
  }
  LockEntry *entry = &store->entries[store->entry_count++];
  *entry = LockEntry{key, 0, 0, false};
  return entry;
}

void DropEntryIfIdle(Store *store, LockEntry *entry) {
  if (entry->readers > 0 || entry->writers > 0 || entry->acquiring) return;
  *entry = store->entries[--store->entry_count];
}

// One attempt: CC_NOERROR, CC_LOCKED (held elsewhere), CC_IO, CC_NOMEM.  A conflicting holder in this process
// answers at once; another process's lock is waited for, in turn, for up to `wait_ms`.  Meanwhile the table is
// free for other keys, and the entry is marked, so this process's other threads see a conflict.
cc_result TryLockOnce(Store *store, uint64_t key, LockMode mode, uint32_t wait_ms) {
  bool exclusive = mode == LockMode::kWrite;
  store->mutex.lock();
  LockEntry *entry = FindEntry(store, key, true);
  if (entry == nullptr) {
    store->mutex.unlock();
    return CC_NOMEM;
  }
  cc_result result = CC_NOERROR;
  if (entry->acquiring || entry->writers > 0 || (exclusive && entry->readers > 0)) {
    result = CC_LOCKED;
  } else if (entry->readers > 0) {
    ++entry->readers;
  } else {
    entry->acquiring = true;
    store->mutex.unlock();
    fs::Status status = fs::WaitLock(store->lock_file, key, exclusive, wait_ms);
    store->mutex.lock();
    // The table may have moved meanwhile; a marked entry stays in it.
    entry = FindEntry(store, key, false);
    entry->acquiring = false;
    if (status != fs::Status::kOk) {
      result = status == fs::Status::kBusy ? CC_LOCKED : CC_IO;
    } else if (exclusive) {
      entry->writers = 1;
    } else {
      entry->readers = 1;
    }
  }
  DropEntryIfIdle(store, entry);
  store->mutex.unlock();
  return result;
}

cc_result BumpChangeTime(Store *store) {
  cc_result result = LockCache(store, kChangeTimeKey, LockMode::kWrite);
  if (result != CC_NOERROR) return result;
  Bytes path;
  fs::File file = fs::kNoFile;
  result = AppendPath(&path, store->path, "change-time") ? CC_NOERROR : CC_NOMEM;
  if (result == CC_NOERROR && fs::OpenLockFile(path.c_str(), &file) != fs::Status::kOk) result = CC_WRITE;
  if (result == CC_NOERROR) {
    // The record is the time and its complement, written in place: one small write either lands or does not.
    uint8_t record[16] = {};
    int64_t last = 0;
    if (fs::ReadAt(file, 0, record, sizeof record) == fs::Status::kOk) {
      uint64_t value, check;
      memcpy(&value, record, 8);
      memcpy(&check, record + 8, 8);
      if (value == ~check) last = static_cast<int64_t>(value);
    }
    int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t next = now > last ? now : last + 1;
    uint64_t value = static_cast<uint64_t>(next), check = ~value;
    memcpy(record, &value, 8);
    memcpy(record + 8, &check, 8);
    if (fs::WriteAt(file, 0, record, sizeof record) != fs::Status::kOk || fs::Flush(file) != fs::Status::kOk) {
      result = CC_WRITE;
    }
    fs::Close(file);
  }
  UnlockCache(store, kChangeTimeKey, LockMode::kWrite);
  return result;
}

bool TempPathFor(const Bytes &path, Bytes *out) {
  char suffix[48];
  snprintf(suffix, sizeof suffix, ".t%lu.%lu", static_cast<unsigned long>(fs::ProcessId()),
           static_cast<unsigned long>(temp_counter.fetch_add(1)));
  return out->Append(path.data(), path.size()) && out->AppendCString(suffix);
}

struct NameList {
  Store *store;
  char **names = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  bool failed = false;
};

bool AddName(NameList *list, const char *name, size_t length) {
  if (list->count == list->capacity) {
    size_t grown = list->capacity == 0 ? 16 : list->capacity * 2;
    void *p = rt_realloc(list->names, grown * sizeof(char *));
    if (p == nullptr) return false;
    list->names = static_cast<char **>(p);
    list->capacity = grown;
  }
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (copy == nullptr) return false;
  memcpy(copy, name, length);
  copy[length] = '\0';
  list->names[list->count++] = copy;
  return true;
}

void VisitEntry(void *state, const char *file) {
  NameList *list = static_cast<NameList *>(state);
  if (list->failed) return;
  size_t length = strlen(file);
  if (length < 4 || strcmp(file + length - 3, ".cc") != 0) return;
  size_t digits = length - 4;
  for (size_t i = 1; i <= digits; ++i) {
    if (HexValue(file[i]) < 0) return;
  }
  if (file[0] == 'c' && digits % 2 == 0 && digits / 2 <= kShortName) {
    char name[kShortName];
    for (size_t i = 0; i < digits / 2; ++i) {
      name[i] = static_cast<char>(HexValue(file[1 + 2 * i]) << 4 | HexValue(file[2 + 2 * i]));
    }
    // A name with a terminator inside cannot come from a caller's text.
    if (memchr(name, 0, digits / 2) != nullptr) return;
    if (!AddName(list, name, digits / 2)) list->failed = true;
  } else if (file[0] == 'h' && digits == 32) {
    CacheId id;
    if (!AppendPath(&id.path, list->store->path, file)) {
      list->failed = true;
      return;
    }
    id.hashed = true;
    Bytes buffer;
    ParsedCache info;
    if (ReadCacheInfo(id, &buffer, &info) != CC_NOERROR) return;
    // Only a long name belongs in a hash-named file, and only under the file name it hashes to.
    CacheId expected;
    if (info.name_length > kShortName &&
        LocateCache(list->store, info.name, info.name_length, &expected) == CC_NOERROR &&
        expected.path.size() == id.path.size() && memcmp(expected.path.data(), id.path.data(), id.path.size()) == 0) {
      if (!AddName(list, info.name, info.name_length)) list->failed = true;
    }
  }
}

// A temporary file that a killed writer left behind: "<cache file>.t<pid>.<n>" (or, on Windows, a removed
// file moved aside as "<cache file>.<pid>.<n>.gone"), untouched for longer than any write takes.
constexpr uint64_t kAbandonedSeconds = 600;

struct Sweep {
  const Bytes *folder;
};

void SweepEntry(void *state, const char *file) {
  const Sweep *sweep = static_cast<const Sweep *>(state);
  const char *cc = strstr(file, ".cc.");
  if (cc == nullptr || (file[0] != 'c' && file[0] != 'h')) return;
  Bytes path;
  uint64_t age = 0;
  if (AppendPath(&path, *sweep->folder, file) &&
      fs::SecondsSinceChange(path.c_str(), &age) == fs::Status::kOk && age > kAbandonedSeconds) {
    fs::Remove(path.c_str());
  }
}

int CompareNames(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

}  // namespace

cc_result AcquireStore(Store **out) noexcept {
  char folder[1024];
  const char *chosen = folder;
  fs::Status setting = fs::EnvironmentPath("KRBCC_STORE", folder, sizeof folder);
  if (setting == fs::Status::kError) return CC_IO;
  if (setting == fs::Status::kMissing && fs::DefaultStoreFolder(folder, sizeof folder) != fs::Status::kOk) {
    return CC_IO;
  }
  size_t length = strlen(chosen);
  // A trailing separator would give the same folder a second record.
  while (length > 1 && (chosen[length - 1] == '/' || chosen[length - 1] == fs::Separator())) --length;
  std::lock_guard<SpinLock> guard(stores_mutex);
  for (Store *s = stores; s != nullptr; s = s->next) {
    if (s->path.size() == length && memcmp(s->path.data(), chosen, length) == 0) {
      ++s->refs;
      *out = s;
      return CC_NOERROR;
    }
  }
  void *memory = rt_malloc(sizeof(Store));
  if (memory == nullptr) return CC_NOMEM;
  Store *store = new (memory) Store();
  Bytes lock_path;
  cc_result result = store->path.Append(chosen, length) && AppendPath(&lock_path, store->path, "locks")
                         ? CC_NOERROR
                         : CC_NOMEM;
  if (result == CC_NOERROR && (fs::MakePrivateDir(store->path.c_str()) != fs::Status::kOk ||
                               fs::CheckPrivateDir(store->path.c_str()) != fs::Status::kOk)) {
    result = CC_IO;
  }
  if (result == CC_NOERROR && fs::OpenLockFile(lock_path.c_str(), &store->lock_file) != fs::Status::kOk) {
    result = CC_IO;
  }
  if (result != CC_NOERROR) {
    store->~Store();
    rt_free(store);
    return result;
  }
  store->lock_wait_ms = LockWaitFromEnvironment();
  // Once per process and folder, clear away what writers killed long ago left behind.
  Sweep sweep{&store->path};
  fs::ListDir(store->path.c_str(), SweepEntry, &sweep);
  store->refs = 1;
  store->next = stores;
  stores = store;
  *out = store;
  return CC_NOERROR;
}

void AddStoreRef(Store *store) noexcept {
  std::lock_guard<SpinLock> guard(stores_mutex);
  ++store->refs;
}

void ReleaseStore(Store *store) noexcept {
  std::lock_guard<SpinLock> guard(stores_mutex);
  if (--store->refs > 0) return;
  for (Store **link = &stores; *link != nullptr; link = &(*link)->next) {
    if (*link == store) {
      *link = store->next;
      break;
    }
  }
  fs::Close(store->lock_file);
  rt_free(store->entries);
  store->~Store();
  rt_free(store);
}

cc_result LocateCache(Store *store, const char *name, size_t length, CacheId *id) noexcept {
  if (length > kMaxText) return CC_BADNAME;
  id->path.Clear();
  id->key = (Hash64(name, length, 1) & ((uint64_t{1} << 40) - 1)) + 1;
  id->hashed = length > kShortName;
  Bytes file;
  bool ok;
  if (!id->hashed) {
    ok = file.AppendCString("c") && AppendHex(&file, name, length) && file.AppendCString(".cc");
  } else {
    uint64_t hashes[2] = {Hash64(name, length, 2), Hash64(name, length, 3)};
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(hashes[i / 8] >> (8 * (7 - i % 8)));
    ok = file.AppendCString("h") && AppendHex(&file, bytes, 16) && file.AppendCString(".cc");
  }
  if (!ok || !AppendPath(&id->path, store->path, file.c_str())) return CC_NOMEM;
  return CC_NOERROR;
}

cc_result LockCache(Store *store, uint64_t key, LockMode mode, bool wait) noexcept {
  uint64_t start = fs::MonotonicMs();
  uint32_t pause = 1;
  for (;;) {
    uint64_t waited = fs::MonotonicMs() - start;
    uint32_t left = wait && waited < store->lock_wait_ms ? store->lock_wait_ms - static_cast<uint32_t>(waited) : 0;
    cc_result result = TryLockOnce(store, key, mode, left);
    if (result != CC_LOCKED || !wait) return result;
    if (fs::MonotonicMs() - start >= store->lock_wait_ms) return CC_LOCKED;
    fs::SleepMs(pause);
    if (pause < 16) pause *= 2;
  }
}

void UnlockCache(Store *store, uint64_t key, LockMode mode) noexcept {
  std::lock_guard<SpinLock> guard(store->mutex);
  LockEntry *entry = FindEntry(store, key, false);
  if (entry == nullptr) return;
  if (mode == LockMode::kRead && entry->readers > 0) {
    if (--entry->readers == 0) fs::Unlock(store->lock_file, key);
  } else if (mode == LockMode::kWrite && entry->writers > 0) {
    entry->writers = 0;
    fs::Unlock(store->lock_file, key);
  }
  DropEntryIfIdle(store, entry);
}

cc_result ReadCacheInfo(const CacheId &id, Bytes *buffer, ParsedCache *info) noexcept {
  *info = ParsedCache();
  // The cache record follows the header at once, so its length bounds what has to be read.
  fs::File file;
  fs::Status status = fs::OpenRead(id.path.c_str(), &file);
  if (status == fs::Status::kMissing) return CC_NO_EXIST;
  if (status != fs::Status::kOk) return CC_IO;
  uint64_t size = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_IO;
  uint8_t head[kHeaderSize + 8];
  if (result == CC_NOERROR) {
    status = size >= sizeof head ? fs::ReadAt(file, 0, head, sizeof head) : fs::Status::kMissing;
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  uint64_t committed = 0;
  if (result == CC_NOERROR) result = ParseHeader(head, static_cast<size_t>(size), &committed);
  size_t record = 0;
  if (result == CC_NOERROR) {
    uint32_t body = static_cast<uint32_t>(head[kHeaderSize + 4]) | static_cast<uint32_t>(head[kHeaderSize + 5]) << 8 |
                    static_cast<uint32_t>(head[kHeaderSize + 6]) << 16 |
                    static_cast<uint32_t>(head[kHeaderSize + 7]) << 24;
    if (body > 2 * (kMaxText + 4) + 4) result = CC_FORMAT;
    record = kHeaderSize + 12 + body;
    if (result == CC_NOERROR && record > committed) result = CC_FORMAT;
  }
  buffer->Clear();
  if (result == CC_NOERROR && !buffer->Reserve(record + 1)) result = CC_NOMEM;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, buffer->data(), record);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  fs::Close(file);
  if (result != CC_NOERROR) return result;
  // Parse the prefix as a file of its own: the header, its committed length lowered to the prefix, and the
  // cache record.
  buffer->Resize(record);
  SetCommitted(buffer->data(), record);
  result = ParseCache(buffer->data(), record, info);
  if (result == CC_NOERROR && info->count != 0) result = CC_FORMAT;
  return result;
}

cc_result ReadWholeCache(const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept {
  *parsed = ParsedCache();
  fs::File file;
  fs::Status status = fs::OpenRead(id.path.c_str(), &file);
  if (status == fs::Status::kMissing) return CC_NO_EXIST;
  if (status != fs::Status::kOk) return CC_IO;
  uint64_t size = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_IO;
  if (result == CC_NOERROR && size > (SIZE_MAX >> 2)) result = CC_NOMEM;
  buffer->Clear();
  if (result == CC_NOERROR && !buffer->Reserve(static_cast<size_t>(size) + 1)) result = CC_NOMEM;
  if (result == CC_NOERROR && size > 0) {
    status = fs::ReadAt(file, 0, buffer->data(), static_cast<size_t>(size));
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  fs::Close(file);
  if (result != CC_NOERROR) return result;
  buffer->Resize(static_cast<size_t>(size));
  return ParseCache(buffer->data(), buffer->size(), parsed);
}

cc_result ReplaceCacheFile(Store *store, const CacheId &id, const Bytes &file) noexcept {
  Bytes temp;
  if (!TempPathFor(id.path, &temp)) return CC_NOMEM;
  fs::Status status = fs::WriteNewFile(temp.c_str(), id.path.c_str(), file.data(), file.size());
  if (status != fs::Status::kOk) {
    // The temporary name carries this process's id and a number it never reuses, so a file already there was
    // left by a killed process that had the same id (Windows reuses ids soon): it goes, and the write is tried
    // once more.
    fs::Remove(temp.c_str());
    status = fs::WriteNewFile(temp.c_str(), id.path.c_str(), file.data(), file.size());
  }
  if (status != fs::Status::kOk) return CC_WRITE;
  return BumpChangeTime(store);
}

cc_result AppendCacheRecord(Store *store, const CacheId &id, const Bytes &record) noexcept {
  fs::File file;
  fs::Status status = fs::OpenUpdate(id.path.c_str(), &file);
  if (status == fs::Status::kMissing) return CC_NO_EXIST;
  if (status != fs::Status::kOk) return CC_WRITE;
  uint64_t size = 0;
  uint8_t header[kHeaderSize];
  uint64_t committed = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_WRITE;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, header, sizeof header);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_WRITE;
  }
  if (result == CC_NOERROR && size > UINT32_MAX * uint64_t{16}) result = CC_WRITE;
  if (result == CC_NOERROR) {
    result = ParseHeader(header, static_cast<size_t>(size), &committed);
  }
  // An append that a killed process left unfinished lies beyond the committed length; cut it off first.  The
  // record goes to the device before the header that counts it.
  if (result == CC_NOERROR && size > committed && fs::Truncate(file, committed) != fs::Status::kOk) result = CC_WRITE;
  if (result == CC_NOERROR && (fs::WriteAt(file, committed, record.data(), record.size()) != fs::Status::kOk ||
                               fs::Flush(file) != fs::Status::kOk)) {
    result = CC_WRITE;
  }
  if (result == CC_NOERROR) {
    SetCommitted(header, committed + record.size());
    if (fs::WriteAt(file, 16, header + 16, 12) != fs::Status::kOk || fs::Flush(file) != fs::Status::kOk) {
      result = CC_WRITE;
    }
  }
  fs::Close(file);
  return result == CC_NOERROR ? BumpChangeTime(store) : result;
}

cc_result RemoveCacheFile(Store *store, const CacheId &id) noexcept {
  fs::Status status = fs::Remove(id.path.c_str());
  if (status == fs::Status::kMissing) return CC_NO_EXIST;
  if (status != fs::Status::kOk) return CC_WRITE;
  return BumpChangeTime(store);
}

cc_result ChangeTime(Store *store, cc_time_t *out) noexcept {
  Bytes path;
  if (!AppendPath(&path, store->path, "change-time")) return CC_NOMEM;
  cc_result result = LockCache(store, kChangeTimeKey, LockMode::kRead);
  if (result != CC_NOERROR) return result;
  fs::File file;
  fs::Status status = fs::OpenRead(path.c_str(), &file);
  *out = 0;
  if (status == fs::Status::kOk) {
    uint8_t record[16];
    if (fs::ReadAt(file, 0, record, sizeof record) == fs::Status::kOk) {
      uint64_t value, check;
      memcpy(&value, record, 8);
      memcpy(&check, record + 8, 8);
      if (value == ~check) *out = static_cast<cc_time_t>(value);
    }
    fs::Close(file);
  } else if (status != fs::Status::kMissing) {
    result = CC_IO;
  }
  UnlockCache(store, kChangeTimeKey, LockMode::kRead);
  return result;
}

cc_result ListCaches(Store *store, char ***names, size_t *count) noexcept {
  NameList list;
  list.store = store;
  fs::Status status = fs::ListDir(store->path.c_str(), VisitEntry, &list);
  if (status != fs::Status::kOk || list.failed) {
    FreeNames(list.names, list.count);
    return list.failed ? CC_NOMEM : CC_IO;
  }
  if (list.count > 1) qsort(list.names, list.count, sizeof(char *), CompareNames);
  *names = list.names;
  *count = list.count;
  return CC_NOERROR;
}

void FreeNames(char **names, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) rt_free(names[i]);
  rt_free(names);
}

}  // namespace krbcc
