// Reading values back from the registry store, for tests.
#include "platform/posix/registry_read.h"

#include "platform/posix/registry_store.h"

namespace qw::registry {

bool ReadValue(const std::string &key_path, const std::string &name, uint32_t *type,
               std::vector<unsigned char> *data) {
  std::string file;
  Store store;
  if (StoreFile(&file) != Status::kOk || ReadStore(file, &store) != Status::kOk) return false;
  Key *key = store.FindKey(key_path);
  if (key == nullptr) return false;
  for (const Value &value : key->values) {
    if (SameName(value.name, name)) {
      *type = value.type;
      *data = value.data;
      return true;
    }
  }
  return false;
}

bool KeyExists(const std::string &key_path) {
  std::string file;
  Store store;
  return StoreFile(&file) == Status::kOk && ReadStore(file, &store) == Status::kOk &&
         store.FindKey(key_path) != nullptr;
}

}  // namespace qw::registry
