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

// The folder of the module, with no trailing separator, into `folder` (whose ok() tells whether memory
// sufficed); false when it is unknown.
bool ModuleFolder(HMODULE module, Text *folder) {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return false;
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/') --slash;
  if (slash == 0) {
    folder->Assign(".");
  } else {
    folder->Assign(path, slash - 1);
  }
  return true;
}

bool LibraryFolder(Text *folder) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&LibraryFolder), &module))
    return false;
  return ModuleFolder(module, folder);
}

}  // namespace

const char kConfigListSeparator = ';';

bool DefaultConfigFiles(List<Text> *files) {
  const char *data = getenv("ProgramData");
  Text file;
  file.Append(data != nullptr && *data != '\0' ? data : "C:\\ProgramData");
  file.Append("\\Quenwick\\krb5.conf");
  return file.ok() && files->Push(std::move(file));
}

bool DefaultPluginFiles(List<Text> *files) {
  Text folder;
  if (!LibraryFolder(&folder)) return true;
  if (!folder.ok()) return false;
  for (const char *name : kKnownPlugins) {
    Text path;
    path.Append(folder);
    path.Append('\\');
    path.Append(name);
    if (!path.ok()) return false;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !files->Push(std::move(path))) return false;
  }
  return true;
}

void ProgramName(Text *name) {
  // The C runtime's copy of the program's arguments, shared by every module of the process; a program whose
  // start-up made none is named after its file.
  NameFromInvocation(__argv != nullptr ? __argv[0] : nullptr, name);
  if (name->empty()) {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length != 0 && length < sizeof path - 1) NameFromInvocation(path, name);
  }
  if (name->empty()) name->Assign("krb5");
}

}  // namespace quenwick::host
