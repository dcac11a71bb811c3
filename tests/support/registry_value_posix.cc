// Reading the registry back in tests on POSIX hosts: the platform layer's store file.
#include <stdlib.h>

#include <filesystem>

#include "platform/posix/registry_read.h"
#include "tests/support/process.h"
#include "tests/support/registry_value.h"

namespace qwtest {

// file_ is built from folder_, which works because the class declares folder_ first. Neither path
// is created here.
ScopedUserRegistry::ScopedUserRegistry()
    : folder_(TemporaryPath("qw-registry")), file_(folder_ + "/registry") {
  const char *previous = getenv("QW_REGISTRY_FILE");
  // Kept apart from the text so that a variable that was set but empty is restored as empty, not
  // removed. The text is copied before setenv can invalidate the pointer.
  had_previous_ = previous != nullptr;
  if (had_previous_) previous_ = previous;
  setenv("QW_REGISTRY_FILE", file_.c_str(), 1);
}

ScopedUserRegistry::~ScopedUserRegistry() {
  if (had_previous_) {
    setenv("QW_REGISTRY_FILE", previous_.c_str(), 1);
  } else {
    unsetenv("QW_REGISTRY_FILE");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool ReadUserRegistryValue(const std::string &key_path, const std::string &name, uint32_t *type,
                           std::vector<unsigned char> *data) {
  return qw::registry::ReadValue(key_path, name, type, data);
}

bool UserRegistryKeyExists(const std::string &key_path) { return qw::registry::KeyExists(key_path); }

uintptr_t RegistryKeysInUse() { return qw::registry::OpenKeyCount(); }

void RemoveUserRegistryKey(const std::string &) {}

}  // namespace qwtest
