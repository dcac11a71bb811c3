// Reading values back from the registry store, for tests.
#include "platform/posix/registry_read.h"

#include "platform/posix/registry_store.h"

namespace qw::registry {
namespace {

// ReadCurrentStore(): the store where the calls keep it now; false when it cannot be read.
bool ReadCurrentStore(Store *store) {
  Bytes file;
  return StoreFile(&file) == Status::kOk && ReadStore(file.c_str(), store) == Status::kOk;
}

}  // namespace

bool ReadValue(const std::string &key_path, const std::string &name, uint32_t *type,
               std::vector<unsigned char> *data) {
  Store store;
  if (!ReadCurrentStore(&store)) return false;
  Key *key = store.FindKey(key_path.data(), key_path.size());
  Value *value = key != nullptr ? key->FindValue(name.data(), name.size()) : nullptr;
  if (value == nullptr) return false;
  *type = value->type;
  data->assign(value->data.bytes(), value->data.bytes() + value->data.size());
  return true;
}

bool KeyExists(const std::string &key_path) {
  Store store;
  return ReadCurrentStore(&store) && store.FindKey(key_path.data(), key_path.size()) != nullptr;
}

}  // namespace qw::registry
