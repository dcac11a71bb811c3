// Host choices for Windows: ';'-separated configuration lists, the configuration under %ProgramData%, and the
// known plug-in modules in the library's own folder.
#include <stdlib.h>

#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"

namespace quenwick::host {
namespace {

// The plug-in modules shipped with the distribution.  Other modules in the folder are never loaded by
// themselves: a folder of programs holds many DLLs, and loading one runs its code.  Further plug-ins are
// named in the configuration.
constexpr const char *kKnownPlugins[] = {"vaultlink.dll"};

std::string ModuleFolder(HMODULE module) {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return std::string();
  std::string file(path, length);
  size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string LibraryFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&LibraryFolder), &module))
    return std::string();
  return ModuleFolder(module);
}

}  // namespace

const char kConfigListSeparator = ';';

std::vector<std::string> DefaultConfigFiles() {
  const char *data = getenv("ProgramData");
  std::string folder = data != nullptr && *data != '\0' ? data : "C:\\ProgramData";
  return {folder + "\\Quenwick\\krb5.conf"};
}

std::vector<std::string> DefaultPluginFiles() {
  std::vector<std::string> files;
  std::string folder = LibraryFolder();
  if (folder.empty()) return files;
  for (const char *name : kKnownPlugins) {
    std::string path = folder + "\\" + name;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) files.push_back(path);
  }
  return files;
}

std::string ProgramName() {
  // The C runtime's copy of the program's arguments, shared by every module of the process; a program whose
  // start-up made none is named after its file.
  std::string name = __argv != nullptr && __argv[0] != nullptr ? NameFromInvocation(__argv[0]) : std::string();
  if (name.empty()) {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length != 0 && length < sizeof path - 1) name = NameFromInvocation(std::string(path, length).c_str());
  }
  return name.empty() ? std::string("krb5") : name;
}

}  // namespace quenwick::host
