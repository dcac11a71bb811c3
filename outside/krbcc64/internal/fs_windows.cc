// The store's file calls on Windows: wide calls on full "\\?\" paths, files opened with full sharing and never
// through a reparse point, renames that work while readers have the old file open, LockFileEx record locks.
// The store folder itself (its place, its ACL) is fs_windows_folder.cc's.
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <atomic>

#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/fs_windows_support.h"
#include "outside/krbcc64/internal/report.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace krbcc {
namespace fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long a rename keeps trying while another process has the file it replaces open (see RenameOver).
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

bool Absent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool WriteRefused(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT; }

// The path turned into its wide form, or the problem told and the failure to answer.
bool Widen(const char *path, WideText *out, Status *failure) {
  PathProblem problem = FullPath(path, out);
  if (problem == PathProblem::kNone) return true;
  if (problem == PathProblem::kTooLong) Report("cannot use %s: the path is too long", path);
  if (problem == PathProblem::kNotUtf8) Report("cannot use a path that is not valid UTF-8");
  *failure = Status::kError;
  return false;
}

Status Refuse(const char *path, const char *why) {
  Report("not using %s: %s", path, why);
  return Status::kRefused;
}

// Tells that the folder holding `path` refuses to be written.
Status FolderReadOnly(const char *path, DWORD error) {
  const char *slash = strrchr(path, '\\');
  int folder = slash == nullptr ? static_cast<int>(strlen(path)) : static_cast<int>(slash - path);
  char why[160];
  Report("cannot write in the store folder %.*s: %s", folder, path, ErrorText(error, why, sizeof why));
  return Status::kReadOnly;
}

// What Unusable says of a file that has lost its last name since it was opened (removed, or renamed over): not a
// fault of the file, which is opened again by its name, or taken for gone.
constexpr char kRemovedMeanwhile[] = "it was removed while it was looked at";

// Why an open file is not one the store could have made, or null when it could be: a plain file on a disk with
// one name.  A symbolic link or junction is opened as itself (never followed) and refused, as are a folder, a
// device or a pipe, and a file with a second name (a hard link could be another user's file).
const char *Unusable(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  FILE_STANDARD_INFO standard;
  if (GetFileType(handle) != FILE_TYPE_DISK)
    return "it is not a file on a disk (a pipe or device), not a file the store made";
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    return "it cannot be looked at";
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return "it is a reparse point (a symbolic link or junction), which the store never follows";
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder, not a file the store made";
  if (standard.NumberOfLinks == 0) return kRemovedMeanwhile;
  if (standard.NumberOfLinks != 1) return "it has other names (hard links), which the store's files never have";
  return nullptr;
}

// Whether the open file lies where `wide` (the full form of `path`) names it (WhereItLies; WhereItLiesSince for
// a file opened after `opened_at`, where this process may have checked it before): a file that a link the system
// did not show led the open to is refused, and a place the system cannot tell is told; the failure to answer
// then goes to *failure.
bool WhereNamed(HANDLE handle, const char *path, const WideText &wide, Status *failure, uint64_t opened_at = 0) {
  switch (opened_at != 0 ? WhereItLiesSince(handle, wide, opened_at) : WhereItLies(handle, wide)) {
    case Place::kNamed:
      return true;
    case Place::kElsewhere:
      *failure = Refuse(path, kLeadsElsewhere);
      return false;
    case Place::kUnknown:
      Report("cannot use %s: the system cannot tell where it lies", path);
      break;
    case Place::kNoMemory:
      break;
  }
  *failure = Status::kError;
  return false;
}

// Whether another program has the file open without letting it be removed (so neither replaced).
bool HeldOpenElsewhere(const WideText &path) {
  HANDLE file = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

// After an open failed with `error`: what is there instead of a file the store could use.
Status FailedOpen(const char *path, const WideText &wide, DWORD error, bool writing) {
  DWORD attributes = GetFileAttributesW(wide.c_str());
  bool there = attributes != INVALID_FILE_ATTRIBUTES;
  if (there && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Refuse(path, "it is a folder, not a file the store made");
  if (Absent(error)) return Status::kMissing;
  char why[160];
  if (writing && WriteRefused(error)) {
    if (!there || error == ERROR_WRITE_PROTECT) return FolderReadOnly(path, error);
    Report("cannot write %s: %s", path, ErrorText(error, why, sizeof why));
    return Status::kReadOnly;
  }
  if (error == ERROR_ACCESS_DENIED) Report("cannot read %s: %s", path, ErrorText(error, why, sizeof why));
  return Status::kError;
}

Status OpenChecked(const char *path, DWORD access, DWORD disposition, File *out) {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  HANDLE handle = INVALID_HANDLE_VALUE;
  const char *why = nullptr;
  uint64_t opened_at = 0;
  // A file that has no name left by then was removed, or replaced by a rename, after the open: the name is
  // opened again, for whatever it names now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    why = nullptr;
    opened_at = PlaceClock();
    handle = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) break;
    why = Unusable(handle);
    if (why != kRemovedMeanwhile) break;
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (why == kRemovedMeanwhile) return Status::kError;  // replaced again and again while opened
  if (handle == INVALID_HANDLE_VALUE) {
    return FailedOpen(path, wide, GetLastError(), (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0);
  }
  if (why != nullptr) {
    CloseHandle(handle);
    return Refuse(path, why);
  }
  if (!WhereNamed(handle, path, wide, &failure, opened_at)) {
    CloseHandle(handle);
    return failure;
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

// A rename record for `target` (a full wide path) on the shared heap, released with rt_free; null when memory
// runs out.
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

// Renames the open file over `target` in one step; false with the last error set.  Where the file system
// offers POSIX semantics (NTFS on Windows 10 1607 and later) the old file's name goes at once even while other
// processes have it open (they all share deletion).  Elsewhere a rename over an open file is refused; the
// store's readers keep a cache file open only for a moment, so the rename is tried again for a while.
bool RenameOver(HANDLE file, const WideText &target) {
  RenameRecord *record = NewRenameRecord(target, kReplaceIfExists | kPosixSemantics);
  if (record == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool renamed = SetFileInformationByHandle(file, kRenameInfoEx, record, RecordSize(record)) != 0;
  // The older record: ReplaceIfExists is the first byte of what was the flags field.
  record->flags = 0;
  reinterpret_cast<FILE_RENAME_INFO *>(record)->ReplaceIfExists = TRUE;
  uint64_t start = GetTickCount64();
  uint32_t pause = 1;
  DWORD error = ERROR_SUCCESS;
  while (!renamed) {
    renamed = SetFileInformationByHandle(file, FileRenameInfo, record, RecordSize(record)) != 0;
    error = GetLastError();
    if (renamed || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        GetTickCount64() - start >= kReplaceWaitMs) {
      break;
    }
    Sleep(pause);
    if (pause < 16) pause *= 2;
  }
  rt_free(record);
  SetLastError(error);
  return renamed;
}

bool DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

constinit std::atomic<uint32_t> removal_counter{0};

// Removes the open file (opened with DELETE access).  With POSIX semantics the name goes at once, even while
// other processes still read the file.  Otherwise a file that another process has open stays in the folder
// until that handle closes; moving it aside first frees its name at once, so the cache can be made again
// right away.  False with the last error set, the file and its name kept.
bool RemoveOpen(HANDLE file, const WideText &wide) {
  DWORD flags = kDelete | kPosixSemantics;
  if (SetFileInformationByHandle(file, kDispositionInfoEx, &flags, sizeof flags)) return true;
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
  if (DeleteOnClose(file)) return true;
  DWORD error = GetLastError();
  if (moved) {
    if (RenameRecord *record = NewRenameRecord(wide, 0)) {
      SetFileInformationByHandle(file, FileRenameInfo, record, RecordSize(record));
      rt_free(record);
    }
  }
  SetLastError(error);
  return false;
}

}  // namespace

char Separator() noexcept { return '\\'; }

// Every open shares everything: another process may read, write, rename over or remove the file meanwhile.
Status OpenRead(const char *path, File *out) noexcept { return OpenChecked(path, GENERIC_READ, OPEN_EXISTING, out); }
Status OpenUpdate(const char *path, File *out) noexcept {
  return OpenChecked(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, out);
}
Status OpenLockFile(const char *path, File *out) noexcept {
  return OpenChecked(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, out);
}
Status OpenAppendFile(const char *path, File *out) noexcept {
  // Without the right to write anywhere else, every write goes to the end of the file in one piece.
  return OpenChecked(path, FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS, out);
}

void Close(File file) noexcept {
  if (file != kNoFile) CloseHandle(H(file));
}

Status Exists(const char *path) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // The attributes of a link are its own: nothing is followed.
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return Status::kOk;
  return Absent(GetLastError()) ? Status::kMissing : Status::kError;
}

Status Size(File file, uint64_t *size) noexcept {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(H(file), &value)) return Status::kError;
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::kOk;
}

// The size and the change time, which moves with every write, cut, rename or change of attributes
// (100-nanosecond units).  A file renamed into the place of another carries the change time of its own writes,
// which a writer makes under the cache's lock after the stamp it replaces was taken.  The volume and file
// index stay 0: asking for them (GetFileInformationByHandle, FileIdInfo) takes a query of the volume, which
// under Wine is a round trip through another process and cost more than all the rest of an append.
Status StampOf(File file, Stamp *out) noexcept {
  FILE_STANDARD_INFO standard;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(H(file), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(H(file), FileBasicInfo, &basic, sizeof basic)) {
    return Status::kError;
  }
  out->device = 0;
  out->file = 0;
  out->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  out->changed_ns = basic.ChangeTime.QuadPart * 100;
  return Status::kOk;
}

// Reads and writes go through the handle's own file position, set first: with an OVERLAPPED offset instead,
// Wine tells the handle's completion port of every transfer, a call to its server each, even on a handle
// opened for synchronous I/O.  Every handle the store reads or writes through is its call's own.
bool Seek(HANDLE file, uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept {
  char *at = static_cast<char *>(buffer);
  if (size > 0 && !Seek(H(file), offset)) return Status::kError;
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(H(file), at, chunk, &got, nullptr)) {
      return GetLastError() == ERROR_HANDLE_EOF ? Status::kMissing : Status::kError;
    }
    if (got == 0) return Status::kMissing;
    at += got;
    size -= got;
  }
  return Status::kOk;
}

Status WriteAt(File file, uint64_t offset, const void *buffer, size_t size) noexcept {
  const char *at = static_cast<const char *>(buffer);
  if (size > 0 && !Seek(H(file), offset)) return Status::kError;
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(H(file), at, chunk, &put, nullptr) || put == 0) return Status::kError;
    at += put;
    size -= put;
  }
  return Status::kOk;
}

Status Append(File file, const void *buffer, size_t size) noexcept {
  DWORD put = 0;
  if (size > 0x40000000u) return Status::kError;
  if (!WriteFile(H(file), buffer, static_cast<DWORD>(size), &put, nullptr)) return Status::kError;
  return put == size ? Status::kOk : Status::kError;
}

Status Truncate(File file, uint64_t size) noexcept {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(H(file), FileEndOfFileInfo, &end, sizeof end) ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return FlushFileBuffers(H(file)) ? Status::kOk : Status::kError; }

Status CreateTemporary(const char *path, File *out) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // The writer holds the file open from its creation on (CREATE_NEW makes and opens it in one step) until it is
  // renamed into place or removed; RemoveAbandoned's exclusive open fails while it does.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION) {
      return Status::kBusy;
    }
    if (Absent(error)) return Status::kMissing;
    // A name that a sweeper is removing is still taken.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return Status::kBusy;
    }
    if (WriteRefused(error)) return FolderReadOnly(path, error);
    return Status::kError;
  }
  *out = reinterpret_cast<File>(handle);
  return Status::kOk;
}

Status Rename(const char *from, const char *to) noexcept {
  WideText source, target;
  Status failure;
  if (!Widen(from, &source, &failure) || !Widen(to, &target, &failure)) return failure;
  HANDLE file = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (Absent(error)) return Status::kMissing;
    return WriteRefused(error) ? FolderReadOnly(to, error) : Status::kError;
  }
  // Only the file that was named is moved, never one that a link led the open to.
  if (!WhereNamed(file, from, source, &failure)) {
    CloseHandle(file);
    return failure;
  }
  bool renamed = RenameOver(file, target);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (renamed) return Status::kOk;
  if (error == ERROR_WRITE_PROTECT) return FolderReadOnly(to, error);
  char why[160];
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    // Either another program held the old file open all along, or the folder refuses changes; nothing changed.
    if (!HeldOpenElsewhere(target)) return FolderReadOnly(to, error);
    Report("cannot replace %s: another program holds it open", to);
  } else {
    Report("cannot replace %s: %s", to, ErrorText(error, why, sizeof why));
  }
  return Status::kError;
}

Status Remove(const char *path) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // Opened as itself: a planted link goes, never what it points to; a folder cannot be opened this way.  Where
  // the system opens a link's target all the same (a Unix symbolic link under Wine), the handle leads outside
  // the folder and nothing is removed.
  HANDLE file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (Absent(error)) return Status::kMissing;
    if (error == ERROR_SHARING_VIOLATION) {
      Report("cannot remove %s: another program holds it open", path);
      return Status::kError;
    }
    return WriteRefused(error) ? FolderReadOnly(path, error) : Status::kError;
  }
  if (!WhereNamed(file, path, wide, &failure)) {
    CloseHandle(file);
    return failure;
  }
  bool removed = RemoveOpen(file, wide);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (removed) return Status::kOk;
  return WriteRefused(error) ? FolderReadOnly(path, error) : Status::kError;
}

Status RemoveChecked(const char *path) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // Opened as itself (a link is never followed) and at first shared with no one: while no other program has
  // the file open, the checked handle removes it as it closes, and no one can open or rename it in between.
  // Otherwise it is opened shared and removed as Remove does.  A file that has no name left by then was removed
  // or replaced after the open: the name is opened again, for whatever it names now.
  bool shared = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  const char *why = nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    why = nullptr;
    file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, shared ? kShareAll : 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && !shared && GetLastError() == ERROR_SHARING_VIOLATION) {
      shared = true;
      continue;
    }
    if (file == INVALID_HANDLE_VALUE) break;
    why = Unusable(file);
    if (why != kRemovedMeanwhile) break;
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (why == kRemovedMeanwhile) return Status::kError;  // replaced again and again while opened
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Refuse(path, "it is a folder, not a file the store made");
    }
    if (Absent(error)) return Status::kMissing;
    if (error == ERROR_SHARING_VIOLATION) {
      Report("cannot remove %s: another program holds it open", path);
      return Status::kError;
    }
    return WriteRefused(error) ? FolderReadOnly(path, error) : Status::kError;
  }
  if (why != nullptr) {
    CloseHandle(file);
    return Refuse(path, why);
  }
  // Where the system opens a link's target all the same (a Unix symbolic link under Wine), the handle leads
  // outside the folder and nothing is removed.
  if (!WhereNamed(file, path, wide, &failure)) {
    CloseHandle(file);
    return failure;
  }
  bool removed = shared ? RemoveOpen(file, wide) : DeleteOnClose(file);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (removed) return Status::kOk;
  return WriteRefused(error) ? FolderReadOnly(path, error) : Status::kError;
}

Status FlushFolder(const char *path) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // Windows documents no flush of a folder's entries; flushing a handle of the folder is the most it offers
  // (NTFS journals the renames and removals made in it, so none is ever left half done).  The handle is not
  // kept: under Wine, while any process holds a folder open for writing, the changes that the host's own
  // programs make in it go unseen (listings and change notifications miss them).
  HANDLE folder = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Absent(GetLastError()) ? Status::kMissing : Status::kError;
  Status status = FlushFileBuffers(folder) ? Status::kOk : Status::kError;
  CloseHandle(folder);
  return status;
}

Status RemoveAbandoned(const char *path) noexcept {
  WideText wide;
  Status failure;
  if (!Widen(path, &wide, &failure)) return failure;
  // Shared with no one: the open fails while the writer (or anyone) still has the file open.
  HANDLE file = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_READ_DATA, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Status::kBusy;
    if (Absent(error)) return Status::kMissing;
    return FailedOpen(path, wide, error, false);
  }
  Status status = Status::kOk;
  if (const char *why = Unusable(file)) {
    status = why == kRemovedMeanwhile ? Status::kMissing : Refuse(path, why);
  } else if (!WhereNamed(file, path, wide, &failure)) {
    status = failure;
  } else if (!DeleteOnClose(file)) {
    status = Status::kError;
  }
  CloseHandle(file);
  return status;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  WideText pattern;
  Status failure;
  if (!Widen(path, &pattern, &failure)) return failure;
  if (!pattern.Append(L"\\*", 2)) return Status::kError;
  char why[160];
  WIN32_FIND_DATAW entry;
  bool failing = ListingEntryFails(1);
  HANDLE find = failing ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = failing ? ERROR_IO_DEVICE : GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return Status::kMissing;
    if (error == ERROR_FILE_NOT_FOUND) {
      // No entry at all (not even "." and ".."), as at the root of a drive: an empty folder, if it is one.
      pattern.SetSize(pattern.size() - 2);
      DWORD attributes = GetFileAttributesW(pattern.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Status::kOk;
      if (attributes == INVALID_FILE_ATTRIBUTES && Absent(GetLastError())) return Status::kMissing;
    }
    Report("cannot read the store folder %s: %s", path, ErrorText(error, why, sizeof why));
    return Status::kError;
  }
  DWORD error = ERROR_SUCCESS;
  for (uint32_t read = 2;; ++read) {
    // Every name the store makes is plain ASCII; a name that UTF-8 cannot spell (an unpaired surrogate) is
    // none of them.
    char name[MAX_PATH * 3 + 1];
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0 &&
        WideToUtf8(entry.cFileName, wcslen(entry.cFileName), name, sizeof name)) {
      visit(state, name);
    }
    if (ListingEntryFails(read)) {
      error = ERROR_IO_DEVICE;
      break;
    }
    if (!FindNextFileW(find, &entry)) {
      // Only the end of the listing ends it; any other failure would pass a shortened list off as whole.
      if (GetLastError() != ERROR_NO_MORE_FILES) error = GetLastError();
      break;
    }
  }
  FindClose(find);
  if (error != ERROR_SUCCESS) {
    Report("cannot read the store folder %s: %s", path, ErrorText(error, why, sizeof why));
    return Status::kError;
  }
  return Status::kOk;
}

Status TryLock(File file, uint64_t offset, bool exclusive) noexcept {
  OVERLAPPED where = At(offset);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(H(file), flags, 0, 1, 0, &where)) return Status::kOk;
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Status::kBusy : Status::kError;
}

void Unlock(File file, uint64_t offset) noexcept {
  OVERLAPPED where = At(offset);
  UnlockFileEx(H(file), 0, 1, 0, &where);
}

bool LockHeldElsewhere(File file, uint64_t offset) noexcept {
  // Windows reports no holder of a lock: the byte is free when it can be taken at once.
  Status status = TryLock(file, offset, true);
  if (status == Status::kOk) Unlock(file, offset);
  return status != Status::kOk;
}

Status MapShared(File file, size_t size, void **view) noexcept {
  // A mapping larger than the file grows the file; the view keeps the mapping for as long as it lasts.
  HANDLE mapping = CreateFileMappingW(H(file), nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return Status::kError;
  void *mapped = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  CloseHandle(mapping);
  if (mapped == nullptr) return Status::kError;
  *view = mapped;
  return Status::kOk;
}

void Unmap(void *view, size_t) noexcept {
  if (view != nullptr) UnmapViewOfFile(view);
}

uint32_t ProcessId() noexcept { return GetCurrentProcessId(); }

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

uint64_t MonotonicMs() noexcept { return GetTickCount64(); }

uint64_t ClockSeconds() noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr uint64_t kFrom1601To1970 = 116444736000000000;  // in 100-nanosecond units
  return ticks > kFrom1601To1970 ? (ticks - kFrom1601To1970) / 10000000 : 0;
}

}  // namespace fs
}  // namespace krbcc
