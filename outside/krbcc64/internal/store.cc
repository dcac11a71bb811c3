// The store folder: file names from cache names, the two-level cache locks, how a cache file changes, the
// change time, the cache list, and clearing away what killed writers left.
//
// File names.  A name of up to kShortName bytes is written as "c", its bytes in lower-case hex, ".cc"; a longer
// one as "h", 32 hex digits of two independent 64-bit hashes, ".cc", and the full name inside the file is
// compared on every open.  Either way no name can reach the file system as a path of its own, so "..", "a/b" or
// "C:\x" stay inside the store, and no file name outgrows the limits of either host.  A writer's temporary file
// is "<cache file>.t<process id>.<n>" in the store's "temporary" folder, which is renamed into the store: a
// cache's leftovers are found without reading the whole store, and a listing of the store never meets them.
//
// Locks.  Each cache has a 64-bit lock number (a hash of its name); the store's "locks" file carries one
// byte-range record lock per number, taken once per process (fcntl locks belong to a process, LockFileEx locks
// to a handle, so the process holds the lock file open exactly once, which is why a folder has one record per
// process whatever its path's spelling).  Within the process a table counts the holders of each number, so two
// handles or threads of one process conflict with each other just as two processes do.  Number 0 guards the
// change-time record; kFolderLock keeps renames out of the folder while a listing reads it.
//
// The change time.  The record "change-time" holds a time and the number of marks it has taken in; the file
// "change-marks" grows by one byte for each change made while the record's lock was busy.  The store's time is
// the record's time plus the marks not yet taken in, so it moves on with every change, never goes back, and is
// read without any lock; a change that finds the lock free writes the record anew, at least the wall-clock time,
// taking in the marks.  Neither file is flushed to the device: the time serves the processes that are running,
// and after a power cut it goes on from the wall clock.
#include "outside/krbcc64/internal/store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>

#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/spin_lock.h"
#include "runtime/memory.h"

namespace krbcc {
namespace {

constexpr size_t kShortName = 48;
constexpr uint64_t kChangeTimeKey = 0;
constexpr uint64_t kFolderLock = uint64_t{1} << 41;  // above every cache's number (at most 2^40)
constexpr uint32_t kDefaultLockWaitMs = 5000;
constexpr int kTemporaryNameTries = 16;
constexpr size_t kInfoRead = 256;  // bytes of a cache file read at once for its name and principal

struct LockEntry {
  uint64_t key;
  int readers;
  int writers;
  bool acquiring;  // a thread of this process is waiting for the lock file's lock
};

}  // namespace

struct Store {
  Bytes path;
  Bytes temporary;      // the folder of writers' temporary files
  Bytes record_path;    // the change-time record
  Bytes marks_path;     // its marks file
  uint64_t device = 0;  // the folder's identity
  uint64_t file = 0;
  int refs = 0;
  fs::File lock_file = fs::kNoFile;
  // The change-time record and its marks file, opened by the first change and kept, as the lock file is.
  fs::File change_record = fs::kNoFile;
  fs::File change_marks = fs::kNoFile;
  // Set when the folder's file system refuses every write: no change can be made, so no lock is needed either.
  bool read_only = false;
  uint32_t lock_wait_ms = kDefaultLockWaitMs;
  SpinLock mutex;  // guards the lock table and the opening of the change files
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

// The length of a cache file name at the start of `file` ("c" or "h", hex digits, ".cc"), or 0.
size_t CacheFilePrefix(const char *file) {
  if (file[0] != 'c' && file[0] != 'h') return 0;
  size_t at = 1;
  while (HexValue(file[at]) >= 0) ++at;
  return strncmp(file + at, ".cc", 3) == 0 ? at + 3 : 0;
}

// Digits, then what follows them.
const char *SkipDigits(const char *at) {
  const char *start = at;
  while (*at >= '0' && *at <= '9') ++at;
  return at == start ? nullptr : at;
}

// Whether the entry is what a writer leaves of a cache file when it is killed: its temporary file
// "<cache file>.t<pid>.<n>", or a removed file moved aside, "<cache file>.<pid>.<n>.gone" (Windows).
// `cache_file`, when given, is the file name of the one cache asked about.
bool IsLeftover(const char *file, const char *cache_file) {
  size_t prefix = CacheFilePrefix(file);
  if (prefix == 0 || file[prefix] != '.') return false;
  if (cache_file != nullptr && (strlen(cache_file) != prefix || memcmp(file, cache_file, prefix) != 0)) return false;
  const char *rest = file + prefix + 1;
  bool temporary = rest[0] == 't';
  const char *at = SkipDigits(temporary ? rest + 1 : rest);
  if (at == nullptr || *at != '.') return false;
  at = SkipDigits(at + 1);
  if (at == nullptr) return false;
  return temporary ? *at == '\0' : strcmp(at, ".gone") == 0;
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

// The lock of the operating system for a number, waited for in turn for up to `wait_ms`, or none in a read-only
// store.
fs::Status SystemLock(Store *store, uint64_t key, bool exclusive, uint32_t wait_ms) {
  if (store->read_only) return fs::Status::kOk;
  return fs::WaitLock(store->lock_file, key, exclusive, wait_ms);
}

// One attempt: CC_NOERROR, CC_LOCKED (held elsewhere), CC_WRITE (a write lock in a read-only store), CC_IO,
// CC_NOMEM.  A conflicting holder in this process answers at once; another process's lock is waited for, in
// turn, for up to `wait_ms`.  Meanwhile the table is free for other keys, and the entry is marked, so this
// process's other threads see a conflict.
cc_result TryLockOnce(Store *store, uint64_t key, LockMode mode, uint32_t wait_ms) {
  if (mode == LockMode::kWrite && store->read_only) return CC_WRITE;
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
    fs::Status status = SystemLock(store, key, exclusive, wait_ms);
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

// The last component of a path.
const char *FileName(const Bytes &path) {
  const char *text = path.c_str();
  const char *slash = strrchr(text, fs::Separator());
  if (fs::Separator() != '/') {
    const char *other = strrchr(text, '/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
  }
  return slash == nullptr ? text : slash + 1;
}

// A new temporary file name for a writer of the cache file at `path`.
bool TempPathFor(const Store &store, const Bytes &path, Bytes *out) {
  char suffix[48];
  snprintf(suffix, sizeof suffix, ".t%lu.%lu", static_cast<unsigned long>(fs::ProcessId()),
           static_cast<unsigned long>(temp_counter.fetch_add(1)));
  out->Clear();
  return AppendPath(out, store.temporary, FileName(path)) && out->AppendCString(suffix);
}

struct Sweep {
  const Bytes *folder;
  const char *cache_file;  // only this cache's leftovers; null for every cache's
};

void SweepEntry(void *state, const char *file) {
  const Sweep *sweep = static_cast<const Sweep *>(state);
  if (!IsLeftover(file, sweep->cache_file)) return;
  Bytes path;
  if (AppendPath(&path, *sweep->folder, file)) fs::RemoveAbandoned(path.c_str());
}

// Removes from `folder` the temporary files of writers that are gone: every cache's, or one cache's.
void SweepLeftovers(Store *store, const Bytes &folder, const char *cache_file) {
  if (store->read_only) return;
  Sweep sweep{&folder, cache_file};
  fs::ListDir(folder.c_str(), SweepEntry, &sweep);
}

// Tells that the store folder vanished, when it did; for calls that found a cache file missing.
void ReportIfFolderGone(Store *store) {
  if (fs::Exists(store->path.c_str()) == fs::Status::kMissing) {
    Report("the store folder %s no longer exists", store->path.c_str());
  }
}

// The result of a failed open of a cache file (or a file the store keeps) for the given need.
cc_result OpenFailure(fs::Status status, cc_result otherwise) {
  switch (status) {
    case fs::Status::kMissing:
      return CC_NO_EXIST;
    case fs::Status::kRefused:
      return CC_IO;
    case fs::Status::kReadOnly:
      return CC_WRITE;
    default:
      return otherwise;
  }
}

// Checks the file as fs::OpenRead does without keeping it open: kOk for a file the store could have made,
// kMissing, kRefused (told), kError.
fs::Status Inspect(const char *path) {
  fs::File file;
  fs::Status status = fs::OpenRead(path, &file);
  if (status == fs::Status::kOk) fs::Close(file);
  return status;
}

// Closes a file at the end of a scope.
class FileCloser {
 public:
  explicit FileCloser(fs::File *file) : file_(file) {}
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;
  ~FileCloser() {
    fs::Close(*file_);
    *file_ = fs::kNoFile;
  }

 private:
  fs::File *file_;
};

// The change-time record (time, ~time, marks taken in, check) and the marks file, had before a change is
// made, so that a change whose time cannot be recorded is not made.  The store owns both.
struct ChangeFiles {
  fs::File record = fs::kNoFile;
  fs::File marks = fs::kNoFile;
};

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

// Opened once per store and kept, so that a change makes no opens of its own for its time; until both are open
// every change tries again (and fails while they cannot be).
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

struct NameList {
  char **names = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  // Hash-named files met during the pass; their names are read after it.
  char **hashed = nullptr;
  size_t hashed_count = 0;
  size_t hashed_capacity = 0;
  bool failed = false;
};

bool AddText(char ***texts, size_t *count, size_t *capacity, const char *text, size_t length) {
  if (*count == *capacity) {
    size_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void *p = rt_realloc(*texts, grown * sizeof(char *));
    if (p == nullptr) return false;
    *texts = static_cast<char **>(p);
    *capacity = grown;
  }
  char *copy = nullptr;
  if (text != nullptr) {
    copy = static_cast<char *>(rt_malloc(length + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  (*texts)[(*count)++] = copy;
  return true;
}

bool AddName(NameList *list, const char *name, size_t length) {
  return AddText(&list->names, &list->count, &list->capacity, name, length);
}

void VisitEntry(void *state, const char *file) {
  NameList *list = static_cast<NameList *>(state);
  if (list->failed) return;
  size_t length = strlen(file);
  if (length < 4 || CacheFilePrefix(file) != length) return;
  size_t digits = length - 4;
  if (file[0] == 'c' && digits % 2 == 0 && digits / 2 <= kShortName) {
    char name[kShortName];
    for (size_t i = 0; i < digits / 2; ++i) {
      name[i] = static_cast<char>(HexValue(file[1 + 2 * i]) << 4 | HexValue(file[2 + 2 * i]));
    }
    // A name with a terminator inside cannot come from a caller's text.
    if (memchr(name, 0, digits / 2) != nullptr) return;
    if (!AddName(list, name, digits / 2)) list->failed = true;
  } else if (file[0] == 'h' && digits == 32) {
    if (!AddText(&list->hashed, &list->hashed_count, &list->hashed_capacity, file, length)) list->failed = true;
  }
}

// Learns the name of each hash-named file: a cache's name, a null for one whose name cannot be learnt, or
// nothing for one gone since.
bool NameHashedFiles(Store *store, NameList *list) {
  for (size_t i = 0; i < list->hashed_count; ++i) {
    CacheId id;
    if (!AppendPath(&id.path, store->path, list->hashed[i])) return false;
    id.hashed = true;
    Bytes buffer;
    ParsedCache info;
    cc_result result = ReadCacheInfo(id, &buffer, &info);
    if (result == CC_NO_EXIST) continue;
    if (result == CC_NOMEM) return false;
    // Only a long name belongs in a hash-named file, and only under the file name it hashes to.
    CacheId expected;
    bool named = result == CC_NOERROR && info.name_length > kShortName &&
                 LocateCache(store, info.name, info.name_length, &expected) == CC_NOERROR &&
                 expected.path.size() == id.path.size() &&
                 memcmp(expected.path.data(), id.path.data(), id.path.size()) == 0;
    if (result == CC_NOERROR && !named) {
      Report("not using %s: the cache inside belongs under another file name", id.path.c_str());
    }
    if (!(named ? AddName(list, info.name, info.name_length) : AddName(list, nullptr, 0))) return false;
  }
  return true;
}

// Named entries first, sorted bytewise; the nulls of unnamed ones after them.
int CompareNames(const void *a, const void *b) {
  const char *x = *static_cast<char *const *>(a);
  const char *y = *static_cast<char *const *>(b);
  if (x == nullptr || y == nullptr) return (x == nullptr) - (y == nullptr);
  return strcmp(x, y);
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
  while (length > 1 && (chosen[length - 1] == '/' || chosen[length - 1] == fs::Separator())) --length;
  Bytes path;
  if (!path.Append(chosen, length)) return CC_NOMEM;
  std::lock_guard<SpinLock> guard(stores_mutex);
  if (fs::MakePrivateDir(path.c_str()) != fs::Status::kOk || fs::CheckPrivateDir(path.c_str()) != fs::Status::kOk) {
    return CC_IO;
  }
  uint64_t device = 0, file = 0;
  if (fs::FolderId(path.c_str(), &device, &file) != fs::Status::kOk) {
    Report("cannot use the store folder %s: it cannot be looked at", path.c_str());
    return CC_IO;
  }
  for (Store *s = stores; s != nullptr; s = s->next) {
    if (s->device == device && s->file == file) {
      ++s->refs;
      *out = s;
      return CC_NOERROR;
    }
  }
  void *memory = rt_malloc(sizeof(Store));
  if (memory == nullptr) return CC_NOMEM;
  Store *store = new (memory) Store();
  store->device = device;
  store->file = file;
  Bytes lock_path;
  cc_result result = store->path.Append(path.data(), path.size()) && AppendPath(&lock_path, store->path, "locks") &&
                             AppendPath(&store->temporary, store->path, "temporary") &&
                             AppendPath(&store->record_path, store->path, "change-time") &&
                             AppendPath(&store->marks_path, store->path, "change-marks")
                         ? CC_NOERROR
                         : CC_NOMEM;
  if (result == CC_NOERROR) {
    fs::Status status = fs::OpenLockFile(lock_path.c_str(), &store->lock_file);
    if (status == fs::Status::kReadOnly) {
      // Nothing can be changed in this store, so nothing needs locking: it can still be read.
      store->read_only = true;
    } else if (status != fs::Status::kOk) {
      // A refusal was told already.
      if (status != fs::Status::kRefused) {
        Report("cannot use the store folder %s: its lock file cannot be opened", store->path.c_str());
      }
      result = CC_IO;
    }
  }
  if (result != CC_NOERROR) {
    store->~Store();
    rt_free(store);
    return result;
  }
  store->lock_wait_ms = LockWaitFromEnvironment();
  // Without the folder of temporary files the store can still be read; a rewrite tries to make it again.
  if (!store->read_only) fs::MakePrivateSubfolder(store->temporary.c_str());
  // Once per process and folder, clear away what writers that are gone left behind (the store folder itself
  // holds those of older versions).
  SweepLeftovers(store, store->path, nullptr);
  SweepLeftovers(store, store->temporary, nullptr);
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
  fs::Close(store->change_record);
  fs::Close(store->change_marks);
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
    if (--entry->readers == 0 && !store->read_only) fs::Unlock(store->lock_file, key);
  } else if (mode == LockMode::kWrite && entry->writers > 0) {
    entry->writers = 0;
    if (!store->read_only) fs::Unlock(store->lock_file, key);
  }
  DropEntryIfIdle(store, entry);
}

cc_result CacheExists(const CacheId &id) noexcept {
  fs::Status status = fs::Exists(id.path.c_str());
  if (status == fs::Status::kOk) return CC_NOERROR;
  return status == fs::Status::kMissing ? CC_NO_EXIST : CC_IO;
}

cc_result ReadCacheInfo(const CacheId &id, Bytes *buffer, ParsedCache *info) noexcept {
  *info = ParsedCache();
  // The cache record follows the header at once, so its length bounds what has to be read.  The first read
  // takes in as much as most cache records need, so that one read is enough.
  fs::File file;
  fs::Status status = fs::OpenRead(id.path.c_str(), &file);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_IO);
  uint64_t size = 0;
  cc_result result = fs::Size(file, &size) == fs::Status::kOk ? CC_NOERROR : CC_IO;
  size_t first = size < kInfoRead ? static_cast<size_t>(size) : kInfoRead;
  buffer->Clear();
  if (result == CC_NOERROR && first < kHeaderSize + 8) result = CC_FORMAT;
  if (result == CC_NOERROR && !buffer->Reserve(first + 1)) result = CC_NOMEM;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, buffer->data(), first);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
  }
  uint64_t committed = 0;
  if (result == CC_NOERROR) result = ParseHeader(buffer->data(), static_cast<size_t>(size), &committed);
  size_t record = 0;
  if (result == CC_NOERROR) {
    const uint8_t *length = buffer->data() + kHeaderSize + 4;
    uint32_t body = static_cast<uint32_t>(length[0]) | static_cast<uint32_t>(length[1]) << 8 |
                    static_cast<uint32_t>(length[2]) << 16 | static_cast<uint32_t>(length[3]) << 24;
    if (body > 2 * (kMaxText + 4) + 4) result = CC_FORMAT;
    record = kHeaderSize + 12 + body;
    if (result == CC_NOERROR && record > committed) result = CC_FORMAT;
  }
  if (result == CC_NOERROR && record > first) {
    // A long name or principal: the rest of the record.
    buffer->Resize(first);
    if (!buffer->Reserve(record + 1)) result = CC_NOMEM;
    if (result == CC_NOERROR) {
      status = fs::ReadAt(file, first, buffer->data() + first, record - first);
      if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_IO;
    }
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
  if (status != fs::Status::kOk) return OpenFailure(status, CC_IO);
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
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  Bytes temp;
  fs::File out = fs::kNoFile;
  fs::Status status = fs::Status::kBusy;
  for (int attempt = 0; attempt < kTemporaryNameTries && status == fs::Status::kBusy; ++attempt) {
    if (!TempPathFor(*store, id.path, &temp)) return CC_NOMEM;
    status = fs::CreateTemporary(temp.c_str(), &out);
    // The folder of temporary files was removed under the running process: it is made again, once.
    if (status == fs::Status::kMissing && attempt == 0 &&
        fs::MakePrivateSubfolder(store->temporary.c_str()) == fs::Status::kOk) {
      status = fs::Status::kBusy;
      continue;
    }
    // The name carries this process's id and a number it never uses twice, so a file already there is a
    // killed process's that had the same id (and goes now), or a live writer's of another process namespace.
    if (status == fs::Status::kBusy) fs::RemoveAbandoned(temp.c_str());
  }
  if (status != fs::Status::kOk) return CC_WRITE;
  FileCloser closer(&out);
  status = fs::WriteAt(out, 0, file.data(), file.size());
  if (status == fs::Status::kOk) status = fs::Flush(out);
  if (status == fs::Status::kOk) {
    // A listing reads the folder with no rename under way.  A listing that holds the folder for longer than the
    // lock wait (a stopped process) delays the rename, but never fails it.
    bool folder_held = LockCache(store, kFolderLock, LockMode::kRead) == CC_NOERROR;
    status = fs::Rename(temp.c_str(), id.path.c_str());
    if (folder_held) UnlockCache(store, kFolderLock, LockMode::kRead);
  }
  if (status != fs::Status::kOk) {
    fs::Remove(temp.c_str());
    return CC_WRITE;
  }
  // Both folders changed; once both are on the device a power cut leaves the new file and no second name of it.
  fs::FlushFolder(store->path.c_str());
  fs::FlushFolder(store->temporary.c_str());
  RecordChange(store, &change);
  return CC_NOERROR;
}

cc_result AppendCacheRecord(Store *store, const CacheId &id, const Bytes &record, Verified *verified) noexcept {
  fs::File file;
  fs::Status status = fs::OpenUpdate(id.path.c_str(), &file);
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_WRITE);
  FileCloser closer(&file);
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  // The file's stamp gives its size too; while it stays the same, nothing but this handle touched the file.
  fs::Stamp before;
  result = fs::StampOf(file, &before) == fs::Status::kOk ? CC_NOERROR : CC_WRITE;
  uint64_t size = before.size;
  uint8_t header[kHeaderSize];
  uint64_t committed = 0;
  if (result == CC_NOERROR) {
    status = fs::ReadAt(file, 0, header, sizeof header);
    if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_WRITE;
  }
  if (result == CC_NOERROR && size > UINT32_MAX * uint64_t{16}) result = CC_WRITE;
  if (result == CC_NOERROR) result = ParseHeader(header, static_cast<size_t>(size), &committed);
  // A record appended to a damaged file could never be read back: the committed part is checked whole, once
  // per handle, and again whenever anything but this handle's own appends touched the file.
  if (result == CC_NOERROR && !(verified->valid && verified->stamp == before)) {
    Bytes whole;
    ParsedCache parsed;
    if (!whole.Reserve(static_cast<size_t>(committed) + 1)) result = CC_NOMEM;
    if (result == CC_NOERROR) {
      status = fs::ReadAt(file, 0, whole.data(), static_cast<size_t>(committed));
      if (status != fs::Status::kOk) result = status == fs::Status::kMissing ? CC_FORMAT : CC_WRITE;
    }
    if (result == CC_NOERROR) result = ParseCache(whole.data(), static_cast<size_t>(committed), &parsed);
    FreeParsed(&parsed);
  }
  verified->valid = false;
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
  if (result != CC_NOERROR) return result;
  verified->valid = fs::StampOf(file, &verified->stamp) == fs::Status::kOk;
  RecordChange(store, &change);
  return CC_NOERROR;
}

cc_result RemoveCacheFile(Store *store, const CacheId &id) noexcept {
  // Only a file the store made is removed; anything else in its place stays for its owner to look at.
  fs::Status status = Inspect(id.path.c_str());
  if (status == fs::Status::kMissing) ReportIfFolderGone(store);
  if (status != fs::Status::kOk) return OpenFailure(status, CC_IO);
  ChangeFiles change;
  cc_result result = OpenChangeFiles(store, &change);
  if (result != CC_NOERROR) return result;
  status = fs::Remove(id.path.c_str());
  if (status != fs::Status::kOk) return OpenFailure(status, CC_WRITE);
  fs::FlushFolder(store->path.c_str());
  // No session key outlives its cache: the temporary files its killed writers left go with it.
  SweepLeftovers(store, store->temporary, FileName(id.path));
  RecordChange(store, &change);
  return CC_NOERROR;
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

cc_result ListCaches(Store *store, char ***names, size_t *count) noexcept {
  NameList list;
  // The folder is read with no rename under way: a file renamed over while the listing is between two of the
  // file system's batches of entries may be passed over (tmpfs does), although the cache exists throughout.
  cc_result result = LockCache(store, kFolderLock, LockMode::kWrite);
  if (result == CC_WRITE) result = CC_NOERROR;  // a read-only store has no renames to keep out
  fs::Status status = fs::Status::kOk;
  if (result == CC_NOERROR) {
    status = fs::ListDir(store->path.c_str(), VisitEntry, &list);
    if (!store->read_only) UnlockCache(store, kFolderLock, LockMode::kWrite);
    if (status == fs::Status::kMissing) ReportIfFolderGone(store);
    if (status != fs::Status::kOk) result = CC_IO;
  }
  if (result == CC_NOERROR && (list.failed || !NameHashedFiles(store, &list))) result = CC_NOMEM;
  FreeNames(list.hashed, list.hashed_count);
  if (result != CC_NOERROR) {
    FreeNames(list.names, list.count);
    return result;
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
