// Host choices for POSIX systems: ':'-separated configuration lists, /etc/krb5.conf, every shared object in
// the library's own plug-in folder, `quenwick/plugins` below the folder that holds the library, and
// configuration files judged by their owner and mode.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"

namespace quenwick::host {
namespace {

// The folder of the module that holds this library, with no trailing '/', into `folder` (whose ok() tells
// whether memory sufficed); false when it is unknown.
bool LibraryFolder(Text *folder) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&LibraryFolder), &module))
    return false;
  char path[4096];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return false;
  const char *slash = static_cast<const char *>(memrchr(path, '/', length));
  if (slash == nullptr) {
    folder->Assign(".");
  } else {
    folder->Assign(path, static_cast<size_t>(slash - path));
  }
  return true;
}

bool Earlier(const Text &a, const Text &b) { return strcmp(a.c_str(), b.c_str()) < 0; }

// Judge()
//
// Why someone but root and this process's user could change the file or folder `status` describes, into *why
// (left empty when no one else can); `what` names it.  The group and others may not write to it: a shared
// folder's sticky bit does not make up for that.
void Judge(const struct stat &status, const char *what, Text *why) {
  uid_t user = geteuid();
  if (status.st_uid != 0 && status.st_uid != user) {
    why->AppendFormat("%s belongs to user %lu, not to root or this user", what,
                      static_cast<unsigned long>(status.st_uid));
  } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why->AppendFormat("%s can be changed by %s (mode %04o)", what,
                      (status.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                      static_cast<unsigned>(status.st_mode & 07777));
  }
}

// Judges the file that `status` describes (read through `path`) and the folder it really lies in, into *why;
// false when memory runs out.
bool JudgeFile(const struct stat &status, const Text &path, Text *why) {
  Judge(status, "the file", why);
  if (!why->empty()) return why->ok();
  // The folder of the file itself, after every link: the real path must still lead to the file that was read.
  char *real = realpath(path.c_str(), nullptr);
  struct stat again;
  if (real == nullptr || stat(real, &again) != 0 || again.st_dev != status.st_dev ||
      again.st_ino != status.st_ino) {
    free(real);
    return why->Append(
        "the folder of the file cannot be found: the file was moved or replaced while it was read");
  }
  const char *slash = strrchr(real, '/');
  Text folder;
  folder.Assign(real, slash == real ? 1 : static_cast<size_t>(slash - real));
  free(real);
  Text what;
  what.AppendFormat("its folder %s", folder.c_str());
  if (!folder.ok() || !what.ok()) return false;
  struct stat folder_status;
  if (stat(folder.c_str(), &folder_status) != 0) {
    return why->AppendFormat("%s cannot be examined: %s", what.c_str(), strerror(errno));
  }
  Judge(folder_status, what.c_str(), why);
  return why->ok();
}

}  // namespace

const char kConfigListSeparator = ':';

bool DefaultConfigFiles(List<Text> *files) {
  Text file;
  return file.Assign("/etc/krb5.conf") && files->Push(std::move(file));
}

bool DefaultPluginFiles(List<Text> *files) {
  Text folder;
  if (!LibraryFolder(&folder)) return true;
  if (!folder.ok() || !folder.Append("/quenwick/plugins")) return false;
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return true;
  size_t first = files->size();
  bool ok = true;
  while (struct dirent *entry = readdir(dir)) {
    size_t length = strlen(entry->d_name);
    if (entry->d_name[0] == '.' || length < 4 || strcmp(entry->d_name + length - 3, ".so") != 0) continue;
    Text path;
    path.Append(folder);
    path.Append('/');
    path.Append(entry->d_name, length);
    if (!path.ok() || !files->Push(std::move(path))) {
      ok = false;
      break;
    }
  }
  closedir(dir);
  // A stable order, so the first type to propose a default is known.
  std::sort(files->begin() + first, files->end(), Earlier);
  return ok;
}

bool IsFullPath(const char *path) { return path[0] == '/'; }

HMODULE OpenModule(const Text &path, Text *why) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module != nullptr) return module;
  // The loader's text names the path first; the caller names it already.
  const char *text = dlerror();
  if (text == nullptr) text = "the loader gives no reason";
  if (strncmp(text, path.c_str(), path.size()) == 0 && strncmp(text + path.size(), ": ", 2) == 0)
    text += path.size() + 2;
  why->Append(text);
  return nullptr;
}

ConfigRead ReadConfig(const Text &path, size_t limit, Text *text, Text *distrust) {
  text->Clear();
  distrust->Clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that does not exist or cannot be opened is not read.
  if (fd < 0) return ConfigRead::kLeftOut;
  struct stat status;
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    close(fd);
    return ConfigRead::kLeftOut;
  }
  ConfigRead result = ConfigRead::kRead;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = ConfigRead::kFailed;
      break;
    }
    if (got == 0) break;
    if (!text->Append(buffer, static_cast<size_t>(got))) {
      result = ConfigRead::kNoMemory;
      break;
    }
    if (text->size() > limit) {
      result = ConfigRead::kFailed;
      break;
    }
  }
  if (result == ConfigRead::kRead && !JudgeFile(status, path, distrust)) result = ConfigRead::kNoMemory;
  close(fd);
  return result;
}

void ProgramName(Text *name) {
  NameFromInvocation(program_invocation_name, name);
  if (name->empty()) name->Assign("krb5");
}

}  // namespace quenwick::host
