// Reading the registry back in tests on Windows: the real registry.
#include "platform/win32.h"
#include "tests/support/registry_value.h"

namespace qwtest {

// Leaves every member at its default, so file() returns an empty string here.
ScopedUserRegistry::ScopedUserRegistry() {}

ScopedUserRegistry::~ScopedUserRegistry() {}

// On failure *type is left alone, but *data may already have been changed.
bool ReadUserRegistryValue(const std::string &key_path, const std::string &name, uint32_t *type,
                           std::vector<unsigned char> *data) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  DWORD value_type = 0, size = 0;
  // The first query passes no buffer and only learns the size; the second fetches the bytes. A
  // REG_SZ "API:krb5cc" stored with its terminator gives 11.
  LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &value_type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    data->assign(size, 0);
    status = RegQueryValueExA(key, name.c_str(), nullptr, &value_type, data->data(), &size);
    // The second query updates size, so this trims the buffer to what was really delivered.
    data->resize(size);
  }
  // Closed before status is examined, so the failure path releases the key too.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  *type = value_type;
  return true;
}

bool UserRegistryKeyExists(const std::string &key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

uintptr_t RegistryKeysInUse() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return reinterpret_cast<uintptr_t>(key);
}

void RemoveUserRegistryKey(const std::string &key_path) {
  RegDeleteTreeA(HKEY_CURRENT_USER, key_path.c_str());  // Everything below the key...
  RegDeleteKeyA(HKEY_CURRENT_USER, key_path.c_str());   // ...and the key itself.
}

}  // namespace qwtest
