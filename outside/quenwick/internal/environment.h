// The environment variables that name caches and files, as the core library reads them: on Windows as wide
// text turned into UTF-8 exactly, so that the process's code page never changes a name (a program whose system
// ignores the UTF-8 code page of its manifest gets its narrow environment in the legacy code page).
// environment_posix.cc and environment_windows.cc implement it; CMake picks one.
#ifndef OUTSIDE_QUENWICK_INTERNAL_ENVIRONMENT_H_
#define OUTSIDE_QUENWICK_INTERNAL_ENVIRONMENT_H_

#include "outside/quenwick/internal/text.h"

namespace quenwick {

enum class Variable {
  kSet,         // *value holds it (perhaps empty)
  kUnset,       // there is no such variable
  kNotUnicode,  // on Windows: it holds an unpaired surrogate, which names nothing exactly
  kNoMemory,
};

// EnvironmentText()
//
// The value of the environment variable `name` (plain ASCII) into *value: the bytes as they are on POSIX hosts,
// the wide value in UTF-8 on Windows.
Variable EnvironmentText(const char *name, Text *value);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_ENVIRONMENT_H_
