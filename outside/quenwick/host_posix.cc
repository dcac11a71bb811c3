// Host choices for POSIX systems: ':'-separated configuration lists, /etc/krb5.conf, and every shared object
// in the `plugins` folder beside the library.
#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <algorithm>

#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"

namespace quenwick::host {
namespace {

// The folder of the module that holds this library, with no trailing '/'; empty when unknown.
std::string LibraryFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&LibraryFolder), &module))
    return std::string();
  char path[4096];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return std::string();
  std::string file(path, length);
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

}  // namespace

const char kConfigListSeparator = ':';

std::vector<std::string> DefaultConfigFiles() { return {"/etc/krb5.conf"}; }

std::vector<std::string> DefaultPluginFiles() {
  std::vector<std::string> files;
  std::string folder = LibraryFolder();
  if (folder.empty()) return files;
  folder += "/plugins";
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (struct dirent *entry = readdir(dir)) {
    size_t length = strlen(entry->d_name);
    if (entry->d_name[0] == '.' || length < 4 || strcmp(entry->d_name + length - 3, ".so") != 0) continue;
    files.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());  // A stable order, so the first type to propose a default is known.
  return files;
}

std::string ProgramName() {
  std::string name = NameFromInvocation(program_invocation_name);
  return name.empty() ? std::string("krb5") : name;
}

}  // namespace quenwick::host
