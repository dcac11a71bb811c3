// For tests on POSIX hosts: reading a value back from the current user's registry store, which the shipping
// calls only ever write, and counting the keys held open.
#ifndef PLATFORM_POSIX_REGISTRY_READ_H_
#define PLATFORM_POSIX_REGISTRY_READ_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qw::registry {

// ReadValue()
//
// Reads the value `name` ("" for the unnamed value) of the key `key_path` below HKEY_CURRENT_USER (parts
// joined by backslashes, e.g. "SOFTWARE\\MIT\\Kerberos5") from the store where RegSetValueExA writes it now
// (QW_REGISTRY_FILE, else the user's configuration folder).  Stores its type and bytes and returns true;
// false when the store, the key or the value does not exist or the store cannot be read.
bool ReadValue(const std::string &key_path, const std::string &name, uint32_t *type,
               std::vector<unsigned char> *data);

// KeyExists()
//
// Whether the key `key_path` exists in the store.
bool KeyExists(const std::string &key_path);

// OpenKeyCount()
//
// How many keys RegCreateKeyExW and RegOpenKeyExW have handed out in this program (or module) and RegCloseKey
// has not yet released.
size_t OpenKeyCount();

}  // namespace qw::registry

#endif  // PLATFORM_POSIX_REGISTRY_READ_H_
