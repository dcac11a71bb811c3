// The store's file-system calls on Windows: CreateFile with full sharing, FlushFileBuffers, MoveFileEx over the
// old file, LockFileEx record locks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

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

Status OpenWith(const char *path, DWORD access, DWORD disposition, File *out) {
  HANDLE handle = CreateFileA(path, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FromLastError();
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

Status OpenRead(const char *path, File *out) noexcept { return OpenWith(path, GENERIC_READ, OPEN_EXISTING, out); }
Status OpenUpdate(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, out);
}
Status OpenLockFile(const char *path, File *out) noexcept {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, out);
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
  LARGE_INTEGER where;
  where.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(H(file), where, nullptr, FILE_BEGIN)) return Status::kError;
  return SetEndOfFile(H(file)) ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return FlushFileBuffers(H(file)) ? Status::kOk : Status::kError; }

Status WriteNewFile(const char *temp_path, const char *path, const void *data, size_t size) noexcept {
  File file;
  if (OpenWith(temp_path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &file) != Status::kOk) return Status::kError;
  Status status = WriteAt(file, 0, data, size);
  if (status == Status::kOk) status = Flush(file);
  Close(file);
  if (status == Status::kOk && !MoveFileExA(temp_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    status = Status::kError;
  }
  if (status != Status::kOk) DeleteFileA(temp_path);
  return status;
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
  return FromLastError();
}

Status SecondsSinceChange(const char *path, uint64_t *seconds) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &info)) return FromLastError();
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  uint64_t written = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  uint64_t now = static_cast<uint64_t>(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime;
  *seconds = now > written ? (now - written) / 10000000u : 0;  // 100-nanosecond units
  return Status::kOk;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  char pattern[MAX_PATH + 8];
  int n = snprintf(pattern, sizeof pattern, "%s\\*", path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof pattern) return Status::kError;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return FromLastError();
  do {
    if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
    visit(state, entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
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

uint32_t ProcessId() noexcept { return GetCurrentProcessId(); }

void SleepMs(uint32_t ms) noexcept { Sleep(ms); }

uint64_t MonotonicMs() noexcept { return GetTickCount64(); }

}  // namespace fs
}  // namespace krbcc
