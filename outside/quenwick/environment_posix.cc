// The environment on POSIX hosts: a name is the bytes it was given.
#include <stdlib.h>

#include "outside/quenwick/internal/environment.h"

namespace quenwick {

Variable EnvironmentText(const char *name, Text *value) {
  value->Clear();
  const char *text = getenv(name);
  if (text == nullptr) return Variable::kUnset;
  return value->Assign(text) ? Variable::kSet : Variable::kNoMemory;
}

}  // namespace quenwick
