// The store's file-system calls on POSIX hosts: open/pread/pwrite, fsync of files and of the folder, rename,
// fcntl record locks on the lock file, shared mappings, and open-file-description locks by which writers hold
// their temporary files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/report.h"

namespace krbcc {
namespace fs {
namespace {

// File is wide enough for a Windows HANDLE; here it carries a descriptor that came from an int, so
// narrowing it back loses nothing.
int Fd(File file) { return static_cast<int>(file); }

// These three errors become kReadOnly in the callers that test for them; others, such as a full
// disk (ENOSPC), end as kError.
bool WriteRefused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// Why an entry is not one the store could have made, or null when it could be: a regular file of the effective
// user, closed to group and others, with one name (a second name could be a link to another user's file, or
// let someone else read what is written here).
const char *Unusable(const struct stat &info) {
  // Links and folders would fail the regular-file test too; they are tested first so that the
  // message can name them. A link shows up only in what lstat filled in, since OpenChecked opens
  // with O_NOFOLLOW.
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link, which the store never follows";
  if (S_ISDIR(info.st_mode)) return "it is a folder, not a file the store made";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file (a FIFO, socket or device), not a file the store made";
  if (info.st_uid != geteuid()) return "it belongs to another user";
  // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
  // leaves 0. Unlike a folder in CheckPrivateDir, a file is not narrowed.
  if ((info.st_mode & 077) != 0) return "it is open to other users";
  if (info.st_nlink != 1) return "it has other names (hard links), which the store's files never have";
  return nullptr;
}

Status Refuse(const char *path, const char *why) {
  Report("not using %s: %s", path, why);
  return Status::kRefused;
}

// Tells that the folder holding `path` refuses to be written.
Status FolderReadOnly(const char *path, int error) {
  const char *slash = strrchr(path, '/');
  // The length cuts the file name off in the message: for /a/b/c the last slash is at 4, so /a/b
  // is printed. A path without a slash is printed whole.
  int folder = slash == nullptr ? static_cast<int>(strlen(path)) : static_cast<int>(slash - path);
  Report("cannot write in the store folder %.*s: %s", folder, path, strerror(error));
  return Status::kReadOnly;
}

// After an open failed with `error`: what is there instead of a file the store could use.
Status FailedOpen(const char *path, int error, int flags) {
  struct stat info;
  // The caller passes in the errno of the open, because this lstat can overwrite it. It looks at
  // the name itself, so a link that O_NOFOLLOW turned away is reported as a link and not as a bare
  // error.
  bool there = lstat(path, &info) == 0;
  if (there) {
    if (const char *why = Unusable(info)) return Refuse(path, why);
  }
  // Comes after the look at the entry, so kMissing is given only when nothing unusable stands
  // under the name. With O_CREAT it means that a folder above the file is missing.
  if (error == ENOENT) return Status::kMissing;
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (writing && WriteRefused(error)) {
    // With no entry there, it was the creation that failed, so the folder is to blame; EROFS
    // concerns the whole file system. Otherwise the file itself refuses, and the message names it.
    if (!there || error == EROFS) return FolderReadOnly(path, error);
    Report("cannot write %s: %s", path, strerror(error));
    return Status::kReadOnly;
  }
  if (error == EACCES) Report("cannot read %s: %s", path, strerror(error));
  return Status::kError;
}

// Opens without following a link and without waiting for a FIFO's other end, then checks what was opened.  A
// file that has no name left by then was removed, or replaced by a rename, after the open: the name is opened
// again, for whatever it names now.
Status OpenChecked(const char *path, int flags, File *out) {
  for (int attempt = 0;; ++attempt) {
    int fd;
    do {
      // The mode 0600 matters only with O_CREAT. O_NONBLOCK keeps a FIFO from blocking the open,
      // and O_CLOEXEC keeps the descriptor out of programs this process starts.
      fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FailedOpen(path, errno, flags);
    // Stands between the open and the fstat, so that a pause here gives another process time to
    // rename over or remove the file just opened.
    PauseIfAsked(PausePoint::kOpen);
    struct stat info;
    // Checks the open descriptor and not the path, so the answer is about the very file that will
    // be read or written, even if the name changes meanwhile.
    if (fstat(fd, &info) != 0) {
      close(fd);
      return Status::kError;
    }
    // A link count of 0 is what a reader sees when a writer's Rename replaced the file just after
    // the open. Attempts 0 to 7 try again, so at most nine opens are made and a file replaced
    // constantly cannot hold the caller here for ever.
    if (info.st_nlink == 0 && S_ISREG(info.st_mode) && attempt < 8) {
      close(fd);
      continue;
    }
    if (const char *why = Unusable(info)) {
      close(fd);
      return Refuse(path, why);
    }
    *out = fd;
    return Status::kOk;
  }
}

// An exclusive open-file-description lock on the whole file, never waiting.  Unlike a process's record locks
// it conflicts with every other open of the file, in this process too, and closing another descriptor of the
// file does not drop it.
bool HoldWhole(int fd) {
  // The zeroed fields matter: l_start and l_len of 0 cover the file from its start to whatever end
  // it grows to, and F_OFD_SETLK demands an l_pid of 0. A write lock needs a descriptor open for
  // writing, hence O_RDWR in both callers. On false, errno is left for RemoveAbandoned to read.
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A record lock of `type` on the one byte at `offset`.
struct flock ByteLock(short type, uint64_t offset) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 would mean "to the end of the file" and would collide with the locks on later
  // bytes. The byte need not exist in the file.
  lock.l_len = 1;
  return lock;
}

// Whether `path` still names the open file.
bool StillNamed(int fd, const char *path) {
  // Device and inode together identify a file. A name that is gone makes lstat fail and so counts
  // as no longer naming it.
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && lstat(path, &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

}  // namespace

char Separator() noexcept { return '/'; }

Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0') return Status::kMissing;
  int n = snprintf(buffer, size, "%s", value);
  // snprintf returns the length the whole text needs, without its terminator, so a result equal to
  // `size` is already cut: with a size of 8, seven characters fit and eight do not.
  if (n > 0 && static_cast<size_t>(n) < size) return Status::kOk;
  Report("cannot use the folder %s names: the path is too long", name);
  return Status::kError;
}

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  int n;
  // Only an absolute path counts; a relative or empty value falls through to HOME. With
  // /run/user/1000 the result is /run/user/1000/krbcc64, and no folder is created on this branch.
  if (runtime != nullptr && runtime[0] == '/') {
    n = snprintf(buffer, size, "%s/krbcc64", runtime);
    if (n > 0 && static_cast<size_t>(n) < size) return Status::kOk;
    Report("cannot use the store folder under %s: the path is too long", runtime);
    return Status::kError;
  }
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    Report("no store folder: neither XDG_RUNTIME_DIR nor HOME names a folder (KRBCC_STORE can name one)");
    return Status::kError;
  }
  static constexpr const char *kParents[] = {"/.local", "/.local/share"};
  // mkdir makes one level at a time, so the parents are made from the top down. MakePrivateDir has
  // already reported its own failure, so nothing more is told here; a path that is too long is
  // reported after the loop.
  for (const char *parent : kParents) {
    n = snprintf(buffer, size, "%s%s", home, parent);
    if (n <= 0 || static_cast<size_t>(n) >= size) break;  // the store's own path is longer still
    if (MakePrivateDir(buffer) != Status::kOk) return Status::kError;
  }
  n = snprintf(buffer, size, "%s/.local/share/krbcc64", home);
  if (n > 0 && static_cast<size_t>(n) < size) return Status::kOk;
  Report("cannot use the store folder under %s: the path is too long", home);
  return Status::kError;
}

Status MakePrivateDir(const char *path) noexcept {
  // Tries to create first and looks only afterwards, so two processes starting together both
  // succeed: the loser gets EEXIST and finds the folder.
  if (mkdir(path, 0700) == 0) return Status::kOk;
  int error = errno;
  if (error != EEXIST) {
    Report("cannot create the folder %s: %s", path, strerror(error));
    return Status::kError;
  }
  struct stat info;
  // stat follows links, so a link to a folder is accepted. Owner and mode of an existing folder
  // are not looked at here; that is the work of CheckPrivateDir.
  if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
    Report("cannot use the store folder %s: it is not a folder", path);
    return Status::kError;
  }
  return Status::kOk;
}

Status CheckPrivateDir(const char *path) noexcept {
  struct stat info;
  if (stat(path, &info) != 0) {
    Report("cannot use the store folder %s: %s", path, strerror(errno));
    return Status::kError;
  }
  if (!S_ISDIR(info.st_mode)) {
    Report("cannot use the store folder %s: it is not a folder", path);
    return Status::kError;
  }
  if (info.st_uid != geteuid()) {
    Report("cannot use the store folder %s: it belongs to another user", path);
    return Status::kRefused;
  }
  // chmod runs only when group or others have some bit: 0755 & 077 is 055, so the folder becomes
  // 0700, while a folder at 0700 is left untouched. The owner was checked before, so another
  // user's folder is refused and never changed.
  if ((info.st_mode & 077) != 0 && chmod(path, 0700) != 0) {
    Report("cannot use the store folder %s: it is open to other users and cannot be closed (%s)", path,
           strerror(errno));
    return Status::kRefused;
  }
  return Status::kOk;
}

Status MakePrivateSubfolder(const char *path) noexcept {
  if (mkdir(path, 0700) == 0) return Status::kOk;
  int error = errno;
  if (error != EEXIST) {
    if (WriteRefused(error)) return FolderReadOnly(path, error);
    Report("cannot create the folder %s: %s", path, strerror(error));
    return Status::kError;
  }
  struct stat info;
  // lstat, where MakePrivateDir uses stat: a link to a folder must not pass as a folder inside the
  // store.
  if (lstat(path, &info) != 0) return Status::kError;
  if (!S_ISDIR(info.st_mode)) return Refuse(path, Unusable(info));
  if (info.st_uid != geteuid()) return Refuse(path, "it belongs to another user");
  if ((info.st_mode & 077) != 0 && chmod(path, 0700) != 0) return Refuse(path, "it is open to other users");
  return Status::kOk;
}

Status FolderId(const char *path, uint64_t *device, uint64_t *file) noexcept {
  struct stat info;
  // Following links is wanted here: two spellings of one folder, one of them through a link, must
  // give the same pair of numbers.
  if (stat(path, &info) != 0) return errno == ENOENT ? Status::kMissing : Status::kError;
  *device = static_cast<uint64_t>(info.st_dev);
  *file = static_cast<uint64_t>(info.st_ino);
  return Status::kOk;
}

Status OpenRead(const char *path, File *out) noexcept { return OpenChecked(path, O_RDONLY, out); }
Status OpenUpdate(const char *path, File *out) noexcept { return OpenChecked(path, O_RDWR, out); }
Status OpenLockFile(const char *path, File *out) noexcept { return OpenChecked(path, O_RDWR | O_CREAT, out); }
Status OpenAppendFile(const char *path, File *out) noexcept {
  return OpenChecked(path, O_WRONLY | O_APPEND | O_CREAT, out);
}

void Close(File file) noexcept {
  if (file != kNoFile) close(Fd(file));
}

Status Exists(const char *path) noexcept {
  struct stat info;
  // A link counts as present even when its target is gone, because the name is taken all the same.
  if (lstat(path, &info) == 0) return Status::kOk;
  return errno == ENOENT ? Status::kMissing : Status::kError;
}

Status Size(File file, uint64_t *size) noexcept {
  struct stat info;
  if (fstat(Fd(file), &info) != 0) return Status::kError;
  *size = static_cast<uint64_t>(info.st_size);
  return Status::kOk;
}

Status StampOf(File file, Stamp *out) noexcept {
  struct stat info;
  if (fstat(Fd(file), &info) != 0) return Status::kError;
  out->device = static_cast<uint64_t>(info.st_dev);
  out->file = static_cast<uint64_t>(info.st_ino);
  out->size = static_cast<uint64_t>(info.st_size);
  // Uses the inode change time, which moves on a write, a truncation or a change of mode and
  // which, unlike the modification time, utimes cannot set back. 5 s and 20 ns give 5000000020.
  out->changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return Status::kOk;
}

Status ReadAt(File file, uint64_t offset, void *buffer, size_t size) noexcept {
  char *at = static_cast<char *>(buffer);
  // pread may return less than was asked: if 60 of 100 bytes arrive at offset 0, the next round
  // asks for 40 at offset 60. When the file ends early, the buffer already holds the part that was
  // read. A size of 0 gives kOk without a read.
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
    // A result of 0 counts as a failure too; going round again on it could loop without end.
    if (put <= 0) return Status::kError;
    at += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return Status::kOk;
}

Status Append(File file, const void *buffer, size_t size) noexcept {
  ssize_t put;
  do {
    // O_APPEND makes the kernel place each write at the current end. A short write is therefore
    // not continued as in WriteAt: another process could append in between and split the record.
    // It gives kError, and the bytes already written stay in the file.
    put = write(Fd(file), buffer, size);
  } while (put < 0 && errno == EINTR);
  return put >= 0 && static_cast<size_t>(put) == size ? Status::kOk : Status::kError;
}

Status Truncate(File file, uint64_t size) noexcept {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0 ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return fsync(Fd(file)) == 0 ? Status::kOk : Status::kError; }

// The lock belongs to this open of the file and goes when the descriptor is closed or the process
// dies, which is how RemoveAbandoned tells a live writer from a dead one. The caller must
// therefore keep `out` open until the file is renamed or removed.
Status CreateTemporary(const char *path, File *out) noexcept {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    // O_EXCL makes an existing name fail, even a link, so two writers never share one temporary
    // file.
    if (error == EEXIST) return Status::kBusy;
    if (WriteRefused(error)) return FolderReadOnly(path, error);
    return error == ENOENT ? Status::kMissing : Status::kError;
  }
  // A sweeper that opened the new file before the lock was taken treats it as abandoned and removes it; the
  // writer then starts again under another name.
  if (!HoldWhole(fd) || !StillNamed(fd, path)) {
    close(fd);
    return Status::kBusy;
  }
  *out = fd;
  return Status::kOk;
}

Status Rename(const char *from, const char *to) noexcept {
  if (rename(from, to) == 0) return Status::kOk;
  int error = errno;
  if (error == ENOENT) return Status::kMissing;
  if (WriteRefused(error)) return FolderReadOnly(to, error);
  return Status::kError;
}

Status Remove(const char *path) noexcept {
  if (unlink(path) == 0) return Status::kOk;
  int error = errno;
  if (error == ENOENT) return Status::kMissing;
  if (WriteRefused(error)) return FolderReadOnly(path, error);
  return Status::kError;
}

Status RemoveChecked(const char *path) noexcept {
  File file;
  // The open serves only for its checks; the descriptor is closed at once and the file is then
  // removed by name. Any status but kOk goes back to the caller with nothing removed.
  Status status = OpenChecked(path, O_RDONLY, &file);
  if (status != Status::kOk) return status;
  close(Fd(file));
  return Remove(path);
}

Status FlushFolder(const char *path) noexcept {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kMissing : Status::kError;
  // Some file systems have nothing to flush for a folder and say so.
  Status status = fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? Status::kOk : Status::kError;
  close(fd);
  return status;
}

// The lock is held across the name check and the removal. A writer still inside CreateTemporary
// thus either fails to get the lock or finds its name gone, and both make it answer kBusy and take
// another name.
Status RemoveAbandoned(const char *path) noexcept {
  File file;
  Status status = OpenChecked(path, O_RDWR, &file);
  if (status != Status::kOk) return status;
  int fd = Fd(file);
  if (!HoldWhole(fd)) {
    // These two errors mean that another open of the file holds the lock, so its writer lives.
    // Anything else says nothing about the writer, and the file stays.
    status = errno == EAGAIN || errno == EACCES ? Status::kBusy : Status::kError;
  } else if (!StillNamed(fd, path)) {
    status = Status::kMissing;  // renamed into place by its writer meanwhile
  } else {
    status = Remove(path);
  }
  close(fd);
  return status;
}

Status ListDir(const char *path, void (*visit)(void *state, const char *name), void *state) noexcept {
  DIR *dir = opendir(path);
  if (dir == nullptr) {
    int error = errno;
    if (error == ENOENT) return Status::kMissing;
    Report("cannot read the store folder %s: %s", path, strerror(error));
    return Status::kError;
  }
  struct stat info;
  // Asks about the folder that was opened, through its descriptor, so a change of the name after
  // opendir does not matter.
  if (fstat(dirfd(dir), &info) != 0 || info.st_uid != geteuid()) {
    closedir(dir);
    Report("cannot use the store folder %s: it belongs to another user", path);
    return Status::kRefused;
  }
  int error = 0;
  for (uint32_t read = 1;; ++read) {
    // readdir returns null both at the end and on failure, and sets errno only on failure. A value
    // left over from `visit` or an earlier call would make a complete listing look broken.
    errno = 0;
    bool failing = ListingEntryFails(read);
    struct dirent *entry = failing ? nullptr : readdir(dir);
    if (entry == nullptr) {
      // Kept in a local because closedir may change errno before the test below. `read` counts "."
      // and ".." too, as they are skipped only after being read.
      error = failing ? EIO : errno;
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    visit(state, entry->d_name);
  }
  closedir(dir);
  if (error != 0) {
    Report("cannot read the store folder %s: %s", path, strerror(error));
    return Status::kError;
  }
  return Status::kOk;
}

// Record locks belong to the process: its own locks never conflict with each other, and a new lock
// on the byte replaces the old one, which is how shared becomes exclusive. Closing any descriptor
// of the lock file drops all the locks this process holds on it, so it must not be opened and
// closed a second time while locks are held.
Status TryLock(File file, uint64_t offset, bool exclusive) noexcept {
  struct flock lock = ByteLock(exclusive ? F_WRLCK : F_RDLCK, offset);
  for (;;) {
    if (fcntl(Fd(file), F_SETLK, &lock) == 0) return Status::kOk;
    if (errno == EINTR) continue;
    return errno == EACCES || errno == EAGAIN ? Status::kBusy : Status::kError;
  }
}

bool LockHeldElsewhere(File file, uint64_t offset) noexcept {
  // Asks about a write lock, since that conflicts with shared and exclusive locks alike. The
  // kernel overwrites `probe` with a lock in the way, or sets its type to F_UNLCK when there is
  // none; locks of this process are not reported.
  struct flock probe = ByteLock(F_WRLCK, offset);
  if (fcntl(Fd(file), F_GETLK, &probe) != 0) return true;  // cannot tell
  return probe.l_type != F_UNLCK;
}

void Unlock(File file, uint64_t offset) noexcept {
  // Frees this one byte only; locks on other bytes of the file stay held.
  struct flock lock = ByteLock(F_UNLCK, offset);
  fcntl(Fd(file), F_SETLK, &lock);
}

Status MapShared(File file, size_t size, void **view) noexcept {
  struct stat info;
  if (fstat(Fd(file), &info) != 0) return Status::kError;
  // Memory mapped beyond the last page of the file raises SIGBUS when touched, so the file is
  // grown first; the added bytes read as zero. A size of 0 makes mmap fail and gives kError.
  if (static_cast<uint64_t>(info.st_size) < size && ftruncate(Fd(file), static_cast<off_t>(size)) != 0) {
    return Status::kError;
  }
  void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd(file), 0);
  if (mapped == MAP_FAILED) return Status::kError;
  *view = mapped;
  return Status::kOk;
}

void Unmap(void *view, size_t size) noexcept {
  if (view != nullptr) munmap(view, size);
}

uint32_t ProcessId() noexcept { return static_cast<uint32_t>(getpid()); }

void SleepMs(uint32_t ms) noexcept {
  struct timespec wait = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into its second argument, so after a signal only the rest
  // is slept and not the whole wait again. 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() noexcept {
  struct timespec now;
  // This clock is not moved by changes to the system time, so differences between two readings are
  // fit for timeouts. 2 s and 345678901 ns give 2345.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t ClockSeconds() noexcept { return static_cast<uint64_t>(time(nullptr)); }

}  // namespace fs
}  // namespace krbcc
