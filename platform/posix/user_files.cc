// The current user's own files of the POSIX stand-ins: their location, and opening and making them safely.
#include "platform/posix/user_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace qw::user_files {

int UserFile(const char *variable, const char *leaf, Bytes *file) {
  Bytes name;
  bool appended;
  const char *explicit_file = secure_getenv(variable);
  const char *config = secure_getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset. A name given here is taken whole, even a relative one, and
  // `leaf` is not added.
  if (explicit_file != nullptr && explicit_file[0] != '\0') {
    appended = name.Append(explicit_file);
  } else if (config != nullptr && config[0] == '/') {
    appended = name.Append(config) && name.Append("/quenwick/") && name.Append(leaf);
  } else {
    const char *home = secure_getenv("HOME");
    passwd entry;
    passwd *found = nullptr;
    // `pw_dir` points into this buffer, so it must live until the name is appended below.
    char buffer[4096];
    if (home == nullptr || home[0] != '/') {
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
          found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return ENOENT;
      home = found->pw_dir;
    }
    appended = name.Append(home) && name.Append("/.config/quenwick/") && name.Append(leaf);
  }
  if (!appended) return ENOMEM;
  *file = std::move(name);
  return 0;
}

int OpenOwnFile(const char *path, int flags, int *fd) {
  *fd = -1;
  int opened = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (opened < 0) {
    if (errno == ENOENT && (flags & O_CREAT) == 0) return 0;
    // ELOOP comes from a link at the end of the path, EISDIR from a folder opened for writing,
    // ENXIO from a FIFO opened for writing with no reader.
    return errno == ELOOP || errno == EISDIR || errno == ENXIO ? EPERM : errno;
  }
  struct stat status;
  if (fstat(opened, &status) != 0) {
    int error = errno;
    close(opened);
    return error;
  }
  // The check is made on the descriptor, not the path, so it holds for the very file opened even
  // if the name is replaced meanwhile.
  if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(opened);
    return EPERM;
  }
  int file_flags = fcntl(opened, F_GETFL);
  if (file_flags == -1 || fcntl(opened, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
    // Saved first, since close() may change errno.
    int error = errno;
    close(opened);
    return error;
  }
  *fd = opened;
  return 0;
}

int MakeFolders(Bytes *file) {
  char *path = file->data();
  // Starting at 1 skips the root's slash: "/a/b/f" makes "/a", then "/a/b", and never "f", which
  // no slash follows.
  for (size_t i = 1; i < file->size(); ++i) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    // EEXIST counts as made, so another process may create the same folder at the same time.
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    int error = errno;
    path[i] = '/';
    if (!made) return error;
  }
  return 0;
}

bool WriteAll(int fd, const void *data, size_t length) {
  const char *at = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t written = write(fd, at, length);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, or the loop might never end.
    if (written <= 0) return false;
    at += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

void FlushFolder(Bytes *file) {
  char *path = file->data();
  char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
  // "f" gives ".", "/f" gives "/", and "/a/f" gives "/a" once the cut below shortens the shared
  // buffer.
  const char *folder = slash == nullptr ? "." : slash == path ? "/" : path;
  if (slash != nullptr && slash != path) *slash = '\0';
  int folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (slash != nullptr && slash != path) *slash = '/';
  if (folder_fd >= 0) {
    fsync(folder_fd);
    close(folder_fd);
  }
}

}  // namespace qw::user_files
