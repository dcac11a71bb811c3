// Host choices for POSIX systems: ':'-separated configuration lists, /etc/krb5.conf, and every shared object
// in the library's own plug-in folder, `quenwick/plugins` below the folder that holds the library.
#include <dirent.h>
#include <errno.h>
#include <string.h>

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

void ProgramName(Text *name) {
  NameFromInvocation(program_invocation_name, name);
  if (name->empty()) name->Assign("krb5");
}

}  // namespace quenwick::host
