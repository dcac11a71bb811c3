// The store's file-system calls on POSIX hosts: open/pread/pwrite, fsync, rename, fcntl record locks.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "outside/krbcc64/internal/fs.h"

namespace krbcc {
namespace fs {
namespace {

Status FromErrno() { return errno == ENOENT ? Status::kMissing : Status::kError; }

int Fd(File file) { return static_cast<int>(file); }

// No store file is ever a symbolic link: one planted in the folder would make a write land in the file it
// names, so every open refuses to follow one.
Status OpenWith(const char *path, int flags, File *out) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FromErrno();
  *out = fd;
  return Status::kOk;
}

}  // namespace

char Separator() noexcept { return '/'; }

Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0') return Status::kMissing;
  int n = snprintf(buffer, size, "%s", value);
  return n > 0 && static_cast<size_t>(n) < size ? Status::kOk : Status::kError;
}

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  int n;
  if (runtime != nullptr && runtime[0] == '/') {
    n = snprintf(buffer, size, "%s/krbcc64", runtime);
    return n > 0 && static_cast<size_t>(n) < size ? Status::kOk : Status::kError;
  }
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return Status::kError;
  n = snprintf(buffer, size, "%s/.local", home);
  if (n <= 0 || static_cast<size_t>(n) >= size || MakePrivateDir(buffer) != Status::kOk) return Status::kError;
  n = snprintf(buffer, size, "%s/.local/share", home);
  if (n <= 0 || static_cast<size_t>(n) >= size || MakePrivateDir(buffer) != Status::kOk) return Status::kError;
  n = snprintf(buffer, size, "%s/.local/share/krbcc64", home);
  return n > 0 && static_cast<size_t>(n) < size ? Status::kOk : Status::kError;
}

Status MakePrivateDir(const char *path) noexcept {
  if (mkdir(path, 0700) == 0) return Status::kOk;
  if (errno != EEXIST) return Status::kError;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return Status::kError;
  return Status::kOk;
}

Status CheckPrivateDir(const char *path) noexcept {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return Status::kError;
  if ((info.st_mode & 077) != 0 && chmod(path, 0700) != 0) return Status::kError;
  return Status::kOk;
}

Status OpenRead(const char *path, File *out) noexcept { return OpenWith(path, O_RDONLY, out); }
Status OpenUpdate(const char *path, File *out) noexcept { return OpenWith(path, O_RDWR, out); }
Status OpenLockFile(const char *path, File *out) noexcept { return OpenWith(path, O_RDWR | O_CREAT, out); }

void Close(File file) noexcept {
  if (file != kNoFile) close(Fd(file));
}

Status Size(File file, uint64_t *size) noexcept {
  struct stat info;
  if (fstat(Fd(file), &info) != 0) return Status::kError;
  *size = static_cast<uint64_t>(info.st_size);
  return Status::kOk;
}

Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept {
  char *at = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t got = pread(Fd(file), at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::kError;
    if (got == 0) return Status::kMissing;
    at += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return Status::kOk;
}

Status WriteAt(File file, uint64_t offset, const void *buffer, size_t size) noexcept {
  const char *at = static_cast<const char *>(buffer);
  while (size > 0) {
    ssize_t put = pwrite(Fd(file), at, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::kError;
    at += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return Status::kOk;
}

Status Truncate(File file, uint64_t size) noexcept {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0 ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return fsync(Fd(file)) == 0 ? Status::kOk : Status::kError; }

Status WriteNewFile(const char *temp_path, const char *path, const void *data, size_t size) noexcept {
  File file;
  Status status = OpenWith(temp_path, O_RDWR | O_CREAT | O_EXCL, &file);
  if (status != Status::kOk) return Status::kError;
  status = WriteAt(file, 0, data, size);
  if (status == Status::kOk) status = Flush(file);
  Close(file);
  if (status == Status::kOk && rename(temp_path, path) != 0) status = Status::kError;
  if (status != Status::kOk) unlink(temp_path);
  return status;
}

Status Remove(const char *path) noexcept { return unlink(path) == 0 ? Status::kOk : FromErrno(); }

Status SecondsSinceChange(const char *path, uint64_t *seconds) noexcept {
  struct stat info;
  if (stat(path, &info) != 0) return FromErrno();
  time_t now = time(nullptr);
  *seconds = now > info.st_mtime ? static_cast<uint64_t>(now - info.st_mtime) : 0;
  return Status::kOk;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  DIR *dir = opendir(path);
  if (dir == nullptr) return FromErrno();
  while (struct dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    visit(state, entry->d_name);
  }
  closedir(dir);
  return Status::kOk;
}

Status TryLock(File file, uint64_t offset, bool exclusive) noexcept {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  for (;;) {
    if (fcntl(Fd(file), F_SETLK, &lock) == 0) return Status::kOk;
    if (errno == EINTR) continue;
    return errno == EACCES || errno == EAGAIN ? Status::kBusy : Status::kError;
  }
}

// fcntl can wait for a lock but not with a time limit, so the wait polls.
Status WaitLock(File file, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept {
  uint64_t start = MonotonicMs();
  uint32_t pause = 1;
  for (;;) {
    Status status = TryLock(file, offset, exclusive);
    if (status != Status::kBusy || MonotonicMs() - start >= wait_ms) return status;
    SleepMs(pause);
    if (pause < 16) pause *= 2;
  }
}

void Unlock(File file, uint64_t offset) noexcept {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  fcntl(Fd(file), F_SETLK, &lock);
}

uint32_t ProcessId() noexcept { return static_cast<uint32_t>(getpid()); }

void SleepMs(uint32_t ms) noexcept {
  struct timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() noexcept {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace fs
}  // namespace krbcc
