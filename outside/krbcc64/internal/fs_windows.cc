// The store's file-system calls on Windows: CreateFile with full sharing, FlushFileBuffers, MoveFileEx over the
// old file, LockFileEx record locks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/fs.h"
#include "platform/win32.h"

namespace krbcc {
namespace fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE H(File file) { return reinterpret_cast<HANDLE>(file); }

Status FromLastError() {
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kMissing : Status::kError;
}

// A folder or a reparse point (a link) in place of a file is not one the store made.
bool NotAPlainFile(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

Status OpenWith(const char *path, DWORD access, DWORD disposition, File *out) {
  if (NotAPlainFile(path)) return Status::kRefused;
  HANDLE handle = CreateFileA(path, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_WRITE_PROTECT || (error == ERROR_ACCESS_DENIED && (access & GENERIC_WRITE) != 0)) {
      return Status::kReadOnly;
    }
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kMissing : Status::kError;
  }
  *out = reinterpret_cast<File>(handle);
  return Status::kOk;
}

Status FromWriteError() {
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::kMissing;
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? Status::kReadOnly : Status::kError;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where;
  memset(&where, 0, sizeof where);
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

constinit std::atomic<uint32_t> removal_counter{0};

}  // namespace

char Separator() noexcept { return '\\'; }

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  const char *base = getenv("LOCALAPPDATA");
  if (base == nullptr || base[0] == '\0') return Status::kError;
  int n = snprintf(buffer, size, "%s\\krbcc64", base);
  return n > 0 && static_cast<size_t>(n) < size ? Status::kOk : Status::kError;
}

Status MakePrivateDir(const char *path) noexcept {
  if (CreateDirectoryA(path, nullptr)) return Status::kOk;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return Status::kError;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Status::kError;
  return Status::kOk;
}

Status CheckPrivateDir(const char *) noexcept { return Status::kOk; }

Status MakePrivateSubfolder(const char *path) noexcept {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::kRefused;
  }
  return MakePrivateDir(path);
}

Status FolderId(const char *path, uint64_t *device, uint64_t *file) noexcept {
  HANDLE handle = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FromLastError();
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!ok) return Status::kError;
  *device = info.dwVolumeSerialNumber;
  *file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return Status::kOk;
}

Status OpenRead(const char *path, File *out) noexcept { return OpenWith(path, GENERIC_READ, OPEN_EXISTING, out); }
Status OpenUpdate(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, out);
}
Status OpenLockFile(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, out);
}
Status OpenAppendFile(const char *path, File *out) noexcept {
  // Without the right to write anywhere else, every write goes to the end of the file in one piece.
  return OpenWith(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS, out);
}

Status Exists(const char *path) noexcept {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return Status::kOk;
  return FromLastError();
}

void Close(File file) noexcept {
  if (file != kNoFile) CloseHandle(H(file));
}

Status Size(File file, uint64_t *size) noexcept {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(H(file), &value)) return Status::kError;
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::kOk;
}

Status StampOf(File file, Stamp *out) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(H(file), &info)) return Status::kError;
  out->device = info.dwVolumeSerialNumber;
  out->file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  out->size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  uint64_t written =
      static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  out->changed_ns = static_cast<int64_t>(written) * 100;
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

Status Append(File file, const void *buffer, size_t size) noexcept {
  DWORD put = 0;
  if (size > 0x40000000u) return Status::kError;
  if (!WriteFile(H(file), buffer, static_cast<DWORD>(size), &put, nullptr)) return Status::kError;
  return put == size ? Status::kOk : Status::kError;
}

Status Truncate(File file, uint64_t size) noexcept {
  LARGE_INTEGER where;
  where.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(H(file), where, nullptr, FILE_BEGIN)) return Status::kError;
  return SetEndOfFile(H(file)) ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return FlushFileBuffers(H(file)) ? Status::kOk : Status::kError; }

Status CreateTemporary(const char *path, File *out) noexcept {
  // The writer keeps the file open until it has been renamed; a sweeper's exclusive open fails meanwhile.
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION) {
      return Status::kBusy;
    }
    return FromWriteError();
  }
  *out = reinterpret_cast<File>(handle);
  return Status::kOk;
}

Status Rename(const char *from, const char *to) noexcept {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Status::kOk;
  return FromWriteError();
}

Status Remove(const char *path) noexcept {
  // A file that another process still has open stays in the folder until that handle closes; moving it aside
  // first frees its name at once, so the cache can be created again right away.
  char aside[MAX_PATH + 64];
  int n = snprintf(aside, sizeof aside, "%s.%lu.%lu.gone", path, static_cast<unsigned long>(GetCurrentProcessId()),
                   static_cast<unsigned long>(removal_counter.fetch_add(1)));
  if (n > 0 && static_cast<size_t>(n) < sizeof aside && MoveFileExA(path, aside, 0)) {
    DeleteFileA(aside);
    return Status::kOk;
  }
  if (DeleteFileA(path)) return Status::kOk;
  return FromWriteError();
}

// Renames and removals are written through to the device as they are made.
Status FlushFolder(const char *) noexcept { return Status::kOk; }

Status RemoveAbandoned(const char *path) noexcept {
  if (NotAPlainFile(path)) return Status::kRefused;
  // Opened by nobody else (a writer keeps its file open), the file goes when this handle closes.
  HANDLE handle = CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Status::kBusy;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kMissing : Status::kError;
  }
  CloseHandle(handle);
  return Status::kOk;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  char pattern[MAX_PATH + 8];
  int n = snprintf(pattern, sizeof pattern, "%s\\*", path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof pattern) return Status::kError;
  WIN32_FIND_DATAA entry;
  if (ListingEntryFails(1)) return Status::kError;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return FromLastError();
  Status status = Status::kOk;
  for (uint32_t read = 2;; ++read) {
    if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0) visit(state, entry.cFileName);
    if (ListingEntryFails(read)) {
      status = Status::kError;
      break;
    }
    if (!FindNextFileA(find, &entry)) {
      // Only "no more files" ends a listing; anything else leaves it incomplete.
      if (GetLastError() != ERROR_NO_MORE_FILES) status = Status::kError;
      break;
    }
  }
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

void Unlock(File file, uint64_t offset) noexcept {
  OVERLAPPED where = At(offset);
  UnlockFileEx(H(file), 0, 1, 0, &where);
}

uint32_t ProcessId() noexcept { return GetCurrentProcessId(); }

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

uint64_t MonotonicMs() noexcept { return GetTickCount64(); }

}  // namespace fs
}  // namespace krbcc
