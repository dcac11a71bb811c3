// The store's file calls on Windows: wide calls on full "\\?\" paths, files opened with full sharing and never
// through a reparse point, replacements renamed through the writer's own handle, LockFileEx record locks that
// waiters take in turn.  The store folder itself (its place, its ACL) is fs_windows_folder.cc's.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <mutex>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/fs_windows_support.h"
#include "outside/krbcc64/internal/spin_lock.h"
#include "platform/win32.h"
#include "runtime/memory.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>

namespace krbcc {
namespace fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long a replacement keeps trying while another process has the old file open (see RenameOver).
constexpr uint32_t kReplaceWaitMs = 1000;

// The rename and delete records of Windows 10 (1607 and later), which the SDK declares only for builds aimed at
// it: the flags field takes the place of the older records' first member.
struct RenameRecord {
  DWORD flags;
  HANDLE root;
  DWORD length;  // of the name, in bytes
  WCHAR name[1];
};
static_assert(offsetof(RenameRecord, length) == offsetof(FILE_RENAME_INFO, FileNameLength));
static_assert(offsetof(RenameRecord, name) == offsetof(FILE_RENAME_INFO, FileName));
constexpr FILE_INFO_BY_HANDLE_CLASS kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr FILE_INFO_BY_HANDLE_CLASS kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2, kDelete = 0x1;

HANDLE H(File file) { return reinterpret_cast<HANDLE>(file); }

Status FromError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kMissing : Status::kError;
}

// Only plain files belong in the store: a symbolic link or junction (opened as itself, never followed), a
// folder, a device or a pipe is refused.
bool PlainFile(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  return (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

Status OpenWith(const char *path, DWORD access, DWORD share, DWORD disposition, File *out) {
  WideText wide;
  if (FullPath(path, &wide) != PathProblem::kNone) return Status::kError;
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FromError(GetLastError());
  if (!PlainFile(handle)) {
    CloseHandle(handle);
    return Status::kError;
  }
  *out = reinterpret_cast<File>(handle);
  return Status::kOk;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where;
  memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// A rename record for `target` (a full wide path) on the shared heap; null when memory runs out.
RenameRecord *NewRenameRecord(const WideText &target, DWORD flags) {
  size_t bytes = target.size() * sizeof(wchar_t);
  RenameRecord *record = static_cast<RenameRecord *>(rt_calloc(1, sizeof(RenameRecord) + bytes));
  if (record == nullptr) return nullptr;
  record->flags = flags;
  record->length = static_cast<DWORD>(bytes);
  memcpy(record->name, target.c_str(), bytes);
  return record;
}

DWORD RecordSize(const RenameRecord *record) { return sizeof(RenameRecord) + record->length; }

// Renames the open file over `target` in one step.  Where the file system offers POSIX semantics (NTFS on
// Windows 10 1607 and later) the old file's name goes at once even while other processes have it open (they
// all share deletion).  Elsewhere a rename over an open file is refused; the store's readers keep a cache
// file open only for a moment, so the rename is tried again for a while before it gives up.
bool RenameOver(HANDLE file, const WideText &target) {
  RenameRecord *record = NewRenameRecord(target, kReplaceIfExists | kPosixSemantics);
  if (record == nullptr) return false;
  bool renamed = SetFileInformationByHandle(file, kRenameInfoEx, record, RecordSize(record)) != 0;
  // The older record: ReplaceIfExists is the first byte of what was the flags field.
  record->flags = 0;
  reinterpret_cast<FILE_RENAME_INFO *>(record)->ReplaceIfExists = TRUE;
  uint64_t start = GetTickCount64();
  uint32_t pause = 1;
  while (!renamed) {
    renamed = SetFileInformationByHandle(file, FileRenameInfo, record, RecordSize(record)) != 0;
    DWORD error = GetLastError();
    if (renamed || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        GetTickCount64() - start >= kReplaceWaitMs) {
      break;
    }
    Sleep(pause);
    if (pause < 16) pause *= 2;
  }
  rt_free(record);
  return renamed;
}

bool DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

constinit std::atomic<uint32_t> removal_counter{0};

// Waiting in turn.  LockFileEx can itself wait for a lock, but without a time limit on a synchronous handle,
// and on an overlapped one Wine never completes the wait.  So the processes waiting for one lock line up on a
// named mutex of their session, the turnstile, whose waiters Windows serves in the order they came: only its
// holder tries the record lock, and a process that has just let go of the record lock queues behind the others.
// Unlock sets a named event that wakes the turnstile's holder at once.  These objects only order and wake the
// waiters; the record lock alone decides who holds the cache.
//
// A process keeps the objects of the locks it used open for as long as their lock file is open (Close drops
// them), so that after the first time a lock costs one wait and one event more than the record lock alone.
constexpr uint32_t kWakeSliceMs = 16;  // a holder that ends without Unlock sets no event

struct LockObjects {
  File lock_file;
  uint64_t offset;
  HANDLE turnstile;  // null when none could be had: the wait then polls, unordered but correct
  HANDLE released;   // null likewise
};

// The objects' names begin with the lock file's identity (volume and file index), so that every spelling of
// the store's path finds the same objects; finding it takes long, so it is kept too.
struct LockFileName {
  File lock_file;
  wchar_t prefix[40];
};

constexpr size_t kKeptLocks = 64, kKeptLockFiles = 8;
constinit SpinLock kept_mutex;
constinit LockObjects kept_locks[kKeptLocks] = {};
constinit size_t kept_lock_count = 0;
constinit LockFileName kept_names[kKeptLockFiles] = {};
constinit size_t kept_name_count = 0;

bool LockFilePrefix(File lock_file, wchar_t *prefix, size_t size) {
  {
    std::lock_guard<SpinLock> guard(kept_mutex);
    for (size_t i = 0; i < kept_name_count; ++i) {
      if (kept_names[i].lock_file == lock_file) {
        wcscpy(prefix, kept_names[i].prefix);
        return true;
      }
    }
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(H(lock_file), &info)) return false;
  int n = swprintf(prefix, size, L"Local\\krbcc64-%08lx-%08lx%08lx",
                   static_cast<unsigned long>(info.dwVolumeSerialNumber),
                   static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  std::lock_guard<SpinLock> guard(kept_mutex);
  if (kept_name_count < kKeptLockFiles && size <= sizeof kept_names[0].prefix / sizeof(wchar_t)) {
    kept_names[kept_name_count].lock_file = lock_file;
    wcscpy(kept_names[kept_name_count++].prefix, prefix);
  }
  return true;
}

// A turnstile that another user made first could be held to keep this user's writers waiting: not used.  (Wine
// names no owner of its objects; it keeps no users apart either.)
HANDLE OpenTurnstile(const wchar_t *name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return mutex;
  const Identity *identity = ProcessIdentity();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool ours = identity != nullptr &&
              GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor) == ERROR_SUCCESS &&
              (owner == nullptr || identity->Owns(owner));
  LocalFree(descriptor);
  if (!ours) {
    CloseHandle(mutex);
    mutex = nullptr;
  }
  return mutex;
}

void CloseObjects(const LockObjects &objects) {
  if (objects.turnstile != nullptr) CloseHandle(objects.turnstile);
  if (objects.released != nullptr) CloseHandle(objects.released);
}

// The objects of one lock, kept (`*kept`) or, when the table is full, made for this one use only (to be closed
// with CloseObjects).
LockObjects GetLockObjects(File lock_file, uint64_t offset, bool *kept) {
  {
    std::lock_guard<SpinLock> guard(kept_mutex);
    for (size_t i = 0; i < kept_lock_count; ++i) {
      if (kept_locks[i].lock_file == lock_file && kept_locks[i].offset == offset) {
        *kept = true;
        return kept_locks[i];
      }
    }
  }
  LockObjects made = {lock_file, offset, nullptr, nullptr};
  wchar_t prefix[40], name[80];
  if (LockFilePrefix(lock_file, prefix, 40)) {
    swprintf(name, 80, L"%ls-%08lx%08lx-turn", prefix, static_cast<unsigned long>(offset >> 32),
             static_cast<unsigned long>(offset & 0xffffffffu));
    made.turnstile = OpenTurnstile(name);
    swprintf(name, 80, L"%ls-%08lx%08lx-free", prefix, static_cast<unsigned long>(offset >> 32),
             static_cast<unsigned long>(offset & 0xffffffffu));
    made.released = CreateEventW(nullptr, FALSE, FALSE, name);
  }
  std::lock_guard<SpinLock> guard(kept_mutex);
  *kept = kept_lock_count < kKeptLocks;
  if (*kept) kept_locks[kept_lock_count++] = made;
  return made;
}

// Drops what this process kept for a lock file that it closes.
void DropLockObjects(File lock_file) {
  std::lock_guard<SpinLock> guard(kept_mutex);
  for (size_t i = kept_lock_count; i-- > 0;) {
    if (kept_locks[i].lock_file != lock_file) continue;
    CloseObjects(kept_locks[i]);
    kept_locks[i] = kept_locks[--kept_lock_count];
  }
  for (size_t i = kept_name_count; i-- > 0;) {
    if (kept_names[i].lock_file == lock_file) kept_names[i] = kept_names[--kept_name_count];
  }
}

}  // namespace

char Separator() noexcept { return '\\'; }

// Readers and the lock file share everything: another process may read, write, rename over or remove the
// file meanwhile.
Status OpenRead(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ, kShareAll, OPEN_EXISTING, out);
}
Status OpenUpdate(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, out);
}
Status OpenLockFile(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, out);
}

void Close(File file) noexcept {
  if (file == kNoFile) return;
  DropLockObjects(file);
  CloseHandle(H(file));
}

Status Size(File file, uint64_t *size) noexcept {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(H(file), &value)) return Status::kError;
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::kOk;
}

Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept {
  char *at = static_cast<char *>(buffer);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    OVERLAPPED where = At(offset);
    if (!ReadFile(H(file), at, chunk, &got, &where)) {
      return GetLastError() == ERROR_HANDLE_EOF ? Status::kMissing : Status::kError;
    }
    if (got == 0) return Status::kMissing;
    at += got;
    offset += got;
    size -= got;
  }
  return Status::kOk;
}

Status WriteAt(File file, uint64_t offset, const void *buffer, size_t size) noexcept {
  const char *at = static_cast<const char *>(buffer);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    OVERLAPPED where = At(offset);
    if (!WriteFile(H(file), at, chunk, &put, &where) || put == 0) return Status::kError;
    at += put;
    offset += put;
    size -= put;
  }
  return Status::kOk;
}

Status Truncate(File file, uint64_t size) noexcept {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(H(file), FileEndOfFileInfo, &end, sizeof end) ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return FlushFileBuffers(H(file)) ? Status::kOk : Status::kError; }

Status WriteNewFile(const char *temp_path, const char *path, const void *data, size_t size) noexcept {
  WideText temp, target;
  if (FullPath(temp_path, &temp) != PathProblem::kNone || FullPath(path, &target) != PathProblem::kNone) {
    return Status::kError;
  }
  // The writer holds its temporary file without sharing deletion from creation to rename, so a sweeper that
  // cannot delete it knows its writer is alive; the rename goes through the same handle.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Status::kError;
  Status status = WriteAt(reinterpret_cast<File>(file), 0, data, size);
  if (status == Status::kOk) status = Flush(reinterpret_cast<File>(file));
  if (status == Status::kOk && !RenameOver(file, target)) status = Status::kError;
  if (status == Status::kOk) {
    // The rename is done and stays done; flushing the file once more asks NTFS to commit its journal, which
    // holds the rename, and its failure cannot undo it.
    FlushFileBuffers(file);
  } else {
    DeleteOnClose(file);
  }
  CloseHandle(file);
  return status;
}

Status Remove(const char *path) noexcept {
  WideText wide;
  if (FullPath(path, &wide) != PathProblem::kNone) return Status::kError;
  // Opened as itself: a planted link goes, never what it points to; a folder cannot be opened this way.
  HANDLE file =
      CreateFileW(wide.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromError(GetLastError());
  // With POSIX semantics the name goes at once, even while other processes still read the file.
  DWORD flags = kDelete | kPosixSemantics;
  if (SetFileInformationByHandle(file, kDispositionInfoEx, &flags, sizeof flags)) {
    CloseHandle(file);
    return Status::kOk;
  }
  // Otherwise a file that another process has open stays in the folder until that handle closes; moving it
  // aside first frees its name at once, so the cache can be created again right away.
  wchar_t suffix[48];
  swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lu.%lu.gone",
           static_cast<unsigned long>(GetCurrentProcessId()),
           static_cast<unsigned long>(removal_counter.fetch_add(1)));
  WideText aside;
  bool moved = false;
  if (aside.Reserve(wide.size() + wcslen(suffix)) && aside.Append(wide.c_str(), wide.size()) &&
      aside.Append(suffix, wcslen(suffix))) {
    if (RenameRecord *record = NewRenameRecord(aside, 0)) {
      moved = SetFileInformationByHandle(file, FileRenameInfo, record, RecordSize(record)) != 0;
      rt_free(record);
    }
  }
  bool removed = DeleteOnClose(file);
  if (!removed && moved) {
    // The file stays; so does its name.
    if (RenameRecord *record = NewRenameRecord(wide, 0)) {
      SetFileInformationByHandle(file, FileRenameInfo, record, RecordSize(record));
      rt_free(record);
    }
  }
  CloseHandle(file);
  return removed ? Status::kOk : Status::kError;
}

Status SecondsSinceChange(const char *path, uint64_t *seconds) noexcept {
  WideText wide;
  if (FullPath(path, &wide) != PathProblem::kNone) return Status::kError;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info)) return FromError(GetLastError());
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  uint64_t written =
      static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  uint64_t now = static_cast<uint64_t>(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime;
  *seconds = now > written ? (now - written) / 10000000u : 0;  // 100-nanosecond units
  return Status::kOk;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  WideText pattern;
  if (FullPath(path, &pattern) != PathProblem::kNone || !pattern.Append(L"\\*", 2)) return Status::kError;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return FromError(error);
    // No entry at all (not even "." and ".."), as at the root of a drive: an empty folder, if it is one.
    pattern.SetSize(pattern.size() - 2);
    DWORD attributes = GetFileAttributesW(pattern.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FromError(GetLastError());
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? Status::kOk : Status::kError;
  }
  Status status = Status::kOk;
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
    // Every name the store makes is plain ASCII; a name that UTF-8 cannot spell (an unpaired surrogate) is
    // none of them.
    char name[MAX_PATH * 3 + 1];
    if (WideToUtf8(entry.cFileName, wcslen(entry.cFileName), name, sizeof name)) visit(state, name);
  } while (FindNextFileW(find, &entry));
  // Only the end of the listing ends it; any other failure would pass a shortened list off as whole.
  if (GetLastError() != ERROR_NO_MORE_FILES) status = Status::kError;
  FindClose(find);
  return status;
}

Status TryLock(File file, uint64_t offset, bool exclusive) noexcept {
  OVERLAPPED where = At(offset);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(H(file), flags, 0, 1, 0, &where)) return Status::kOk;
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Status::kBusy : Status::kError;
}

Status WaitLock(File file, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept {
  uint64_t start = GetTickCount64();
  bool kept = false;
  LockObjects objects = GetLockObjects(file, offset, &kept);
  bool in_turn = false;
  if (objects.turnstile != nullptr) {
    DWORD waited = WaitForSingleObject(objects.turnstile, wait_ms);
    if (waited == WAIT_TIMEOUT) {
      if (!kept) CloseObjects(objects);
      return Status::kBusy;
    }
    // An abandoned mutex is ours: its holder ended while waiting.  A failed wait leaves plain polling.
    in_turn = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  Status status;
  uint32_t pause = 1;
  for (;;) {
    status = TryLock(file, offset, exclusive);
    uint64_t waited = GetTickCount64() - start;
    if (status != Status::kBusy || waited >= wait_ms) break;
    uint32_t left = wait_ms - static_cast<uint32_t>(waited);
    if (in_turn && objects.released != nullptr) {
      WaitForSingleObject(objects.released, left < kWakeSliceMs ? left : kWakeSliceMs);
    } else {
      Sleep(pause);
      if (pause < 16) pause *= 2;
    }
  }
  if (in_turn) ReleaseMutex(objects.turnstile);
  if (!kept) CloseObjects(objects);
  return status;
}

void Unlock(File file, uint64_t offset) noexcept {
  OVERLAPPED where = At(offset);
  UnlockFileEx(H(file), 0, 1, 0, &where);
  // Wakes the process whose turn it is, if any.
  bool kept = false;
  LockObjects objects = GetLockObjects(file, offset, &kept);
  if (objects.released != nullptr) SetEvent(objects.released);
  if (!kept) CloseObjects(objects);
}

uint32_t ProcessId() noexcept { return GetCurrentProcessId(); }

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

uint64_t MonotonicMs() noexcept { return GetTickCount64(); }

}  // namespace fs
}  // namespace krbcc
