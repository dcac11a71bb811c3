// What differs between the host systems for the core library: where configuration and plug-ins live, how the
// list of configuration files is written and the program's name.  host_posix.cc and host_windows.cc implement
// it; CMake picks one.
#ifndef OUTSIDE_QUENWICK_INTERNAL_HOST_H_
#define OUTSIDE_QUENWICK_INTERNAL_HOST_H_

#include <string>
#include <vector>

namespace quenwick::host {

// The character that separates the files of the KRB5_CONFIG list.
extern const char kConfigListSeparator;

// DefaultConfigFiles()
//
// The configuration files read when KRB5_CONFIG is not set, in search order.
std::vector<std::string> DefaultConfigFiles();

// DefaultPluginFiles()
//
// The cache-type plug-in modules that are loaded without any configuration: on Linux every shared object in
// the `plugins` folder beside the library, on Windows the known plug-in modules present in the library's own
// folder. An empty list when the library's own file cannot be found.
std::vector<std::string> DefaultPluginFiles();

// ProgramName()
//
// The running program's name for diagnostics, spelled as a program records its own name for its messages and
// usage text: the base name of the first argument it was started with, in lower case, without a final
// ".exe".  "krb5" when unknown.
std::string ProgramName();

// NameFromInvocation()
//
// The program name made from `invocation`, the first argument a program was started with: the text after the
// last '/' or '\', with the letters A to Z in lower case, and cut before a final ".exe".  Empty for an empty
// base name.
inline std::string NameFromInvocation(const char *invocation) {
  std::string name = invocation != nullptr ? invocation : "";
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char &c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.compare(dot, std::string::npos, ".exe") == 0) name.resize(dot);
  return name;
}

}  // namespace quenwick::host

#endif  // OUTSIDE_QUENWICK_INTERNAL_HOST_H_
