// What differs between the host systems for the core library: where configuration and plug-ins live, how the
// list of configuration files is written, how plug-ins are loaded and configuration files read and judged,
// and the program's name.  host_posix.cc, and on Windows host_windows.cc with host_windows_config.cc,
// implement it; CMake picks the host's.
#ifndef OUTSIDE_QUENWICK_INTERNAL_HOST_H_
#define OUTSIDE_QUENWICK_INTERNAL_HOST_H_

#include <string.h>

#include "outside/quenwick/internal/text.h"
#include "platform/win32.h"

namespace quenwick::host {

// The character that separates the files of the KRB5_CONFIG list.
extern const char kConfigListSeparator;

// DefaultConfigFiles()
//
// Appends the configuration files read when KRB5_CONFIG is not set, in search order; false when memory runs
// out.
bool DefaultConfigFiles(List<Text> *files);

// DefaultPluginFiles()
//
// Appends the cache-type plug-in modules that are loaded without any configuration: on Linux every shared
// object in `quenwick/plugins` below the library's folder, on Windows the known plug-in modules present in the
// library's own folder; none when the library's own file cannot be found.  False when memory runs out.
bool DefaultPluginFiles(List<Text> *files);

// IsFullPath()
//
// Whether `path` names a file without depending on a current folder or drive: on Windows a drive letter with
// its root (C:\... or C:/...) or a UNC path (\\server\share\...), on POSIX a path from "/".  Only such paths
// name a plug-in: a relative one would be found wherever the program happens to run.
bool IsFullPath(const char *path);

// OpenModule()
//
// Loads the plug-in module at the full path `path`; the modules it links come from its own folder and the
// system's, never from the program's current folder or PATH, and the process's own search order is left as
// it is.  The module (released with FreeLibrary), or null with the reason in *why (whose ok() tells whether
// memory sufficed).
HMODULE OpenModule(const Text &path, Text *why);

// What ReadConfig() found.
enum class ConfigRead {
  kRead,      // *text holds the whole file
  kLeftOut,   // no such file, or nothing that opens as a file: it is not read, and that is no error
  kFailed,    // the file opened but cannot be read whole, or is larger than the limit
  kNoMemory,
};

// ReadConfig()
//
// Reads the configuration file `path` (up to `limit` bytes) into *text and judges whether it may name code to
// load: only when no one but its owner, the administrators (root) and SYSTEM can change the file or the
// folder it lies in, and it belongs to this process's user, an administrator or SYSTEM (root).  *distrust is
// left empty for such a file, and otherwise says why not ("its folder /tmp can be changed by others"); the
// rest of the file is read either way.
ConfigRead ReadConfig(const Text &path, size_t limit, Text *text, Text *distrust);

// ProgramName()
//
// The running program's name for diagnostics into *name, spelled as a program records its own name for its
// messages and usage text: the base name of the first argument it was started with, in lower case, without a
// final ".exe".  "krb5" when unknown or when memory runs out.
void ProgramName(Text *name);

// NameFromInvocation()
//
// The program name made from `invocation`, the first argument a program was started with, into *name: the text
// after the last '/' or '\', with the letters A to Z in lower case, and cut before a final ".exe".  Empty for an
// empty base name, and when memory runs out.
inline void NameFromInvocation(const char *invocation, Text *name) {
  name->Clear();
  if (invocation == nullptr) return;
  const char *base = invocation;
  for (const char *p = invocation; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  for (const char *p = base; *p != '\0'; ++p) name->Append(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p);
  if (!name->ok()) {
    name->Clear();
    return;
  }
  size_t length = name->size();
  if (length >= 4 && strcmp(name->c_str() + length - 4, ".exe") == 0) name->Truncate(length - 4);
}

}  // namespace quenwick::host

#endif  // OUTSIDE_QUENWICK_INTERNAL_HOST_H_
