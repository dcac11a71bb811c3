// Reading the current user's registry back in tests, on POSIX hosts (the platform layer's store) and on
// Windows (the real registry, under Wine the build tree's private prefix) alike.
//
//   qwtest::ScopedUserRegistry registry;  // A store of this test's own on POSIX hosts.
//   ... code under test calls RegCreateKeyExW / RegSetValueExA ...
//   uint32_t type; std::vector<unsigned char> data;
//   ASSERT_TRUE(qwtest::ReadUserRegistryValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
#ifndef TESTS_SUPPORT_REGISTRY_VALUE_H_
#define TESTS_SUPPORT_REGISTRY_VALUE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace qwtest {

// ScopedUserRegistry
//
// On POSIX hosts: points QW_REGISTRY_FILE at a new file in a temporary folder for the object's lifetime
// (child processes started meanwhile inherit it) and removes the folder afterwards.  On Windows: nothing, as
// the registry of the test prefix is the real one; give keys names of the test's own and remove them with
// RemoveUserRegistryKey.
class ScopedUserRegistry {
 public:
  ScopedUserRegistry();
  ~ScopedUserRegistry();
  ScopedUserRegistry(const ScopedUserRegistry &) = delete;
  ScopedUserRegistry &operator=(const ScopedUserRegistry &) = delete;

  // The store file on POSIX hosts; empty on Windows.
  const std::string &file() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
  bool had_previous_ = false;
  std::string previous_;
};

// ReadUserRegistryValue()
//
// Reads the value `name` ("" for the unnamed value) of the key `key_path` below HKEY_CURRENT_USER (parts
// joined by backslashes).  Stores its type and exact bytes and returns true; false when the key or the value
// does not exist.
bool ReadUserRegistryValue(const std::string &key_path, const std::string &name, uint32_t *type,
                           std::vector<unsigned char> *data);

// UserRegistryKeyExists()
//
// Whether the key `key_path` exists below HKEY_CURRENT_USER.
bool UserRegistryKeyExists(const std::string &key_path);

// RegistryKeysInUse()
//
// A number that stays the same while every registry key the process opens is closed again.  On POSIX hosts
// the number of keys the stand-in holds open; on Windows, where Wine counts no handles, the handle a key opened
// now is given: handles are handed out again as they are closed, so a key left open moves it on.
uintptr_t RegistryKeysInUse();

// RemoveUserRegistryKey()
//
// Removes the key `key_path` below HKEY_CURRENT_USER with everything below it (Windows); on POSIX hosts the
// ScopedUserRegistry's folder goes as a whole, so this does nothing.
void RemoveUserRegistryKey(const std::string &key_path);

}  // namespace qwtest

#endif  // TESTS_SUPPORT_REGISTRY_VALUE_H_
