// What differs between the host systems for the core library: where configuration and plug-ins live, how the
// list of configuration files is written and the program's name.  host_posix.cc and host_windows.cc implement
// it; CMake picks one.
#ifndef OUTSIDE_QUENWICK_INTERNAL_HOST_H_
#define OUTSIDE_QUENWICK_INTERNAL_HOST_H_

#include <string>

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
// object in the `plugins` folder beside the library, on Windows the known plug-in modules present in the
// library's own folder; none when the library's own file cannot be found.  False when memory runs out.
bool DefaultPluginFiles(List<Text> *files);

// ProgramName()
//
// The running program's name without folder (and without ".exe"), for diagnostics; "krb5" when unknown.
std::string ProgramName();

}  // namespace quenwick::host

#endif  // OUTSIDE_QUENWICK_INTERNAL_HOST_H_
