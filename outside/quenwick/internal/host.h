// What differs between the host systems for the core library: where configuration and plug-ins live, how the
// list of configuration files is written and the program's name.  host_posix.cc and host_windows.cc implement
// it; CMake picks one.
#ifndef OUTSIDE_QUENWICK_INTERNAL_HOST_H_
#define OUTSIDE_QUENWICK_INTERNAL_HOST_H_

#include <string.h>

#include "outside/quenwick/internal/text.h"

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
