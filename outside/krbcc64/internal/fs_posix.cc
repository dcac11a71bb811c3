// The store's file-system calls on POSIX hosts: open/pread/pwrite, fsync of files and of the folder, rename,
// fcntl record locks on the lock file with a shared line of waiters, and open-file-description locks by which
// writers hold their temporary files.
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

#include <atomic>
#include <mutex>

#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/spin_lock.h"

namespace krbcc {
namespace fs {
namespace {

int Fd(File file) { return static_cast<int>(file); }

bool WriteRefused(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// Why an entry is not one the store could have made, or null when it could be: a regular file of the effective
// user, closed to group and others, with one name (a second name could be a link to another user's file, or
// let someone else read what is written here).
const char *Unusable(const struct stat &info) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link, which the store never follows";
  if (S_ISDIR(info.st_mode)) return "it is a folder, not a file the store made";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file (a FIFO, socket or device), not a file the store made";
  if (info.st_uid != geteuid()) return "it belongs to another user";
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
  int folder = slash == nullptr ? static_cast<int>(strlen(path)) : static_cast<int>(slash - path);
  Report("cannot write in the store folder %.*s: %s", folder, path, strerror(error));
  return Status::kReadOnly;
}

// After an open failed with `error`: what is there instead of a file the store could use.
Status FailedOpen(const char *path, int error, int flags) {
  struct stat info;
  bool there = lstat(path, &info) == 0;
  if (there) {
    if (const char *why = Unusable(info)) return Refuse(path, why);
  }
  if (error == ENOENT) return Status::kMissing;
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (writing && WriteRefused(error)) {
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
      fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FailedOpen(path, errno, flags);
    PauseIfAsked(PausePoint::kOpen);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      close(fd);
      return Status::kError;
    }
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
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether `path` still names the open file.
bool StillNamed(int fd, const char *path) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && lstat(path, &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

// Waiting in turn.  fcntl can wait for a lock, but with no time limit, and it serves waiters in no order: a
// process that lets go of a lock and asks for it again at once gets it back before the processes that waited.
// So the processes waiting for a lock line up.  The lock file itself, mapped into memory, holds a table of
// lines (its record locks lie far beyond the table); a waiter draws the next number of its lock's line and
// only the one whose number is served tries the record lock, while a process that has just let go of the lock
// and asks again draws a number behind the others.  Each waiter holds a record lock on a byte of its own from
// before it draws its number until it leaves, so that one that ended or gave up is passed over when its number
// comes up, and one that is merely slow never is; and every waiter tries the record lock now and then past the
// line, so that one stopped in its turn keeps no one from a free lock.  The table only orders the waiters; the
// record lock alone decides who holds the cache.  Locks whose numbers share a line wait in one line.
constexpr size_t kLines = 1024;
constexpr uint64_t kTicketBytes = uint64_t{1} << 42;  // the waiters' bytes, above every lock of the store
constexpr uint32_t kTicketsPerLine = 1u << 16;
constexpr uint32_t kTurnSliceMs = 100;  // how often a waiter in line looks whether the lock lies free

struct Bucket {
  std::atomic<uint32_t> next;     // the number the next waiter draws
  std::atomic<uint32_t> serving;  // the number whose turn it is
};
static_assert(sizeof(Bucket) == 8 && std::atomic<uint32_t>::is_always_lock_free);
constexpr size_t kTableBytes = kLines * sizeof(Bucket);

// The lock files this process has mapped, and the waiters' numbers it holds (their bytes' record locks are its
// own, which fcntl does not report to it).
struct Mapping {
  int fd;
  Bucket *table;
};
struct Held {
  Bucket *line;
  uint32_t ticket;
};
constexpr size_t kMappings = 8, kHeldTickets = 64;
constinit SpinLock lines_mutex;
constinit Mapping mappings[kMappings] = {};
constinit size_t mapping_count = 0;
constinit Held held_tickets[kHeldTickets] = {};
constinit SpinLock drawing_mutex;
constinit size_t held_count = 0;

// The line of the lock at `offset` in the lock file, mapping the file's table on first use; null when the
// table cannot be had (the wait then polls, unordered but correct).
Bucket *LineOf(File file, uint64_t offset) {
  int fd = Fd(file);
  std::lock_guard<SpinLock> guard(lines_mutex);
  Bucket *table = nullptr;
  for (size_t i = 0; i < mapping_count && table == nullptr; ++i) {
    if (mappings[i].fd == fd) table = mappings[i].table;
  }
  if (table == nullptr) {
    struct stat info;
    if (mapping_count == kMappings || fstat(fd, &info) != 0) return nullptr;
    if (static_cast<uint64_t>(info.st_size) < kTableBytes && ftruncate(fd, kTableBytes) != 0) return nullptr;
    void *mapped = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    table = static_cast<Bucket *>(mapped);
    mappings[mapping_count++] = Mapping{fd, table};
  }
  return &table[(offset * 0x9E3779B97F4A7C15u) >> 54];
}

// Drops the mapping of a lock file that is being closed.
void ForgetMapping(int fd) {
  std::lock_guard<SpinLock> guard(lines_mutex);
  for (size_t i = 0; i < mapping_count; ++i) {
    if (mappings[i].fd != fd) continue;
    munmap(mappings[i].table, kTableBytes);
    mappings[i] = mappings[--mapping_count];
    return;
  }
}

// The byte its waiter holds while `ticket` of the line at `line` waits.
uint64_t TicketByte(Bucket *line, uint32_t ticket) {
  uint64_t index = 0;
  {
    std::lock_guard<SpinLock> guard(lines_mutex);
    for (size_t i = 0; i < mapping_count; ++i) {
      if (line >= mappings[i].table && line < mappings[i].table + kLines) {
        index = static_cast<uint64_t>(line - mappings[i].table);
      }
    }
  }
  return kTicketBytes + index * kTicketsPerLine + ticket % kTicketsPerLine;
}

bool HeldHere(Bucket *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(lines_mutex);
  for (size_t i = 0; i < held_count; ++i) {
    if (held_tickets[i].line == line && held_tickets[i].ticket == ticket) return true;
  }
  return false;
}

bool Hold(Bucket *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(lines_mutex);
  if (held_count == kHeldTickets) return false;
  held_tickets[held_count++] = Held{line, ticket};
  return true;
}

void Release(Bucket *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(lines_mutex);
  for (size_t i = 0; i < held_count; ++i) {
    if (held_tickets[i].line == line && held_tickets[i].ticket == ticket) {
      held_tickets[i] = held_tickets[--held_count];
      return;
    }
  }
}

// Whether the waiter that drew `ticket` still waits: this process's, or another's that holds its byte.
bool StillWaiting(File file, Bucket *line, uint32_t ticket) {
  if (HeldHere(line, ticket)) return true;
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(TicketByte(line, ticket));
  probe.l_len = 1;
  if (fcntl(Fd(file), F_GETLK, &probe) != 0) return true;  // cannot tell: let it keep its turn
  return probe.l_type != F_UNLCK;
}

// Without a line: tries again and again for up to `wait_ms`.
Status PollLock(File file, uint64_t offset, bool exclusive, uint32_t wait_ms) {
  uint64_t start = MonotonicMs();
  uint32_t pause = 1;
  for (;;) {
    Status status = TryLock(file, offset, exclusive);
    if (status != Status::kBusy || MonotonicMs() - start >= wait_ms) return status;
    SleepMs(pause);
    if (pause < 16) pause *= 2;
  }
}

// Draws the next number of the line with its byte held already, so that no other waiter ever takes a waiter
// for gone in the moment before it holds its byte (which would let a process that lets go and asks again pass
// it once more).  False, with a number drawn all the same, when no byte could be had: the waiter then waits
// without one.
bool DrawTicket(File file, Bucket *line, uint32_t *ticket) {
  std::lock_guard<SpinLock> guard(drawing_mutex);  // this process's threads draw one at a time
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t candidate = line->next.load();
    uint64_t byte = TicketByte(line, candidate);
    if (TryLock(file, byte, true) == Status::kOk) {
      uint32_t expected = candidate;
      if (line->next.compare_exchange_strong(expected, candidate + 1)) {
        *ticket = candidate;
        if (Hold(line, candidate)) return true;
        Unlock(file, byte);
        return false;
      }
      Unlock(file, byte);
    }
    SleepMs(0);  // another process is drawing that number this moment
  }
  *ticket = line->next.fetch_add(1);
  return false;
}

Status WaitInLine(File file, Bucket *line, uint64_t offset, bool exclusive, uint32_t wait_ms) {
  uint64_t start = MonotonicMs(), looked_past = start;
  uint32_t ticket = 0;
  bool holding = DrawTicket(file, line, &ticket);
  Status status = Status::kBusy;
  uint32_t pause = 1;
  PauseIfAsked(PausePoint::kLine);
  for (;;) {
    uint32_t serving = line->serving.load();
    int32_t ahead = static_cast<int32_t>(ticket - serving);
    if (ahead <= 0) {
      // Our turn, or we were passed over (a waiter without a byte of its own): try.
      status = TryLock(file, offset, exclusive);
      if (status != Status::kBusy) break;
    } else if (static_cast<uint32_t>(ahead) > kTicketsPerLine) {
      line->serving.compare_exchange_strong(serving, ticket);  // a table left in disorder: start afresh
      continue;
    } else if (!StillWaiting(file, line, serving)) {
      line->serving.compare_exchange_strong(serving, serving + 1);
      continue;
    } else if (MonotonicMs() - looked_past >= kTurnSliceMs) {
      looked_past = MonotonicMs();
      status = TryLock(file, offset, exclusive);
      if (status != Status::kBusy) break;
    }
    if (MonotonicMs() - start >= wait_ms) break;
    SleepMs(ahead <= 0 ? 1 : pause);
    if (ahead > 0 && pause < 16) pause *= 2;
  }
  // Leaving the line gives the next one its turn when it was ours; otherwise our number is passed over later.
  uint32_t mine = ticket;
  line->serving.compare_exchange_strong(mine, ticket + 1);
  if (holding) {
    Unlock(file, TicketByte(line, ticket));
    Release(line, ticket);
  }
  return status;
}

}  // namespace

char Separator() noexcept { return '/'; }

Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept {
  const char *value = getenv(name);
  if (value == nullptr || value[0] == '\0') return Status::kMissing;
  int n = snprintf(buffer, size, "%s", value);
  if (n > 0 && static_cast<size_t>(n) < size) return Status::kOk;
  Report("cannot use the folder %s names: the path is too long", name);
  return Status::kError;
}

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  int n;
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
  if (mkdir(path, 0700) == 0) return Status::kOk;
  int error = errno;
  if (error != EEXIST) {
    Report("cannot create the folder %s: %s", path, strerror(error));
    return Status::kError;
  }
  struct stat info;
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
  if (lstat(path, &info) != 0) return Status::kError;
  if (!S_ISDIR(info.st_mode)) return Refuse(path, Unusable(info));
  if (info.st_uid != geteuid()) return Refuse(path, "it belongs to another user");
  if ((info.st_mode & 077) != 0 && chmod(path, 0700) != 0) return Refuse(path, "it is open to other users");
  return Status::kOk;
}

Status FolderId(const char *path, uint64_t *device, uint64_t *file) noexcept {
  struct stat info;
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
  if (file == kNoFile) return;
  ForgetMapping(Fd(file));
  close(Fd(file));
}

Status Exists(const char *path) noexcept {
  struct stat info;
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
  out->changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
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

Status Append(File file, const void *buffer, size_t size) noexcept {
  ssize_t put;
  do {
    put = write(Fd(file), buffer, size);
  } while (put < 0 && errno == EINTR);
  return put >= 0 && static_cast<size_t>(put) == size ? Status::kOk : Status::kError;
}

Status Truncate(File file, uint64_t size) noexcept {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0 ? Status::kOk : Status::kError;
}

Status Flush(File file) noexcept { return fsync(Fd(file)) == 0 ? Status::kOk : Status::kError; }

Status CreateTemporary(const char *path, File *out) noexcept {
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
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

Status FlushFolder(const char *path) noexcept {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Status::kMissing : Status::kError;
  // Some file systems have nothing to flush for a folder and say so.
  Status status = fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? Status::kOk : Status::kError;
  close(fd);
  return status;
}

Status RemoveAbandoned(const char *path) noexcept {
  File file;
  Status status = OpenChecked(path, O_RDWR, &file);
  if (status != Status::kOk) return status;
  int fd = Fd(file);
  if (!HoldWhole(fd)) {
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
  if (fstat(dirfd(dir), &info) != 0 || info.st_uid != geteuid()) {
    closedir(dir);
    Report("cannot use the store folder %s: it belongs to another user", path);
    return Status::kRefused;
  }
  int error = 0;
  for (uint32_t read = 1;; ++read) {
    errno = 0;
    bool failing = ListingEntryFails(read);
    struct dirent *entry = failing ? nullptr : readdir(dir);
    if (entry == nullptr) {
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

Status WaitLock(File file, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept {
  Bucket *line = LineOf(file, offset);
  // With no one in line the lock is taken at once when it is free.  With waiters, a request that may not wait
  // does not pass them.
  if (line == nullptr || line->next.load() == line->serving.load()) {
    Status status = TryLock(file, offset, exclusive);
    if (status != Status::kBusy || line == nullptr) return status == Status::kBusy && wait_ms > 0
                                                          ? PollLock(file, offset, exclusive, wait_ms)
                                                          : status;
  }
  if (wait_ms == 0) return Status::kBusy;
  return WaitInLine(file, line, offset, exclusive, wait_ms);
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
