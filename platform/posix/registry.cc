// The registry calls on POSIX hosts: HKEY_CURRENT_USER and its keys, kept in the per-user store file of
// registry_store.h.
#include <new>
#include <string>

#include "platform/posix/registry_store.h"
#include "platform/win32.h"

// An open key: the path below HKEY_CURRENT_USER and the access it was opened with.
struct QwRegistryKey {
  uint32_t magic;
  REGSAM access;
  std::string path;
};

namespace {

using qw::registry::Key;
using qw::registry::Status;
using qw::registry::Store;
using qw::registry::Value;

constexpr uint32_t kKeyMagic = 0x4B657951;  // Marks a live key; cleared when it is closed.

LSTATUS ToWindows(Status status) {
  switch (status) {
    case Status::kOk:
      return ERROR_SUCCESS;
    case Status::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case Status::kCorrupt:
      return ERROR_BADDB;
    case Status::kNoLocation:
      return ERROR_FILE_NOT_FOUND;
    case Status::kIoError:
      break;
  }
  return ERROR_WRITE_FAULT;
}

// OpenKey()
//
// The open key behind `key`, or null for HKEY_CURRENT_USER and for a handle that names no open key (`valid`
// tells them apart).
QwRegistryKey *OpenKey(HKEY key, bool *valid) {
  *valid = key == HKEY_CURRENT_USER;
  if (key == nullptr || key == HKEY_CURRENT_USER) return nullptr;
  // The other predefined keys (HKEY_LOCAL_MACHINE and its kind) are values, not records: none is kept here.
  uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value >= 0x80000000u && value < 0x80000100u) return nullptr;
  QwRegistryKey *open = reinterpret_cast<QwRegistryKey *>(key);
  *valid = open->magic == kKeyMagic;
  return *valid ? open : nullptr;
}

// AppendUtf8()
//
// Appends the UTF-8 form of the code point; false for a value that is not one.
bool AppendUtf8(uint32_t c, std::string *out) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x110000) {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    return false;
  }
  return true;
}

// SubKeyPath()
//
// Joins `base` and the wide `sub_key`, as UTF-8 with backslashes between the parts.  Empty parts (a leading,
// trailing or doubled backslash) are dropped.  False for text that is not Unicode.
bool SubKeyPath(const std::string &base, LPCWSTR sub_key, std::string *path) {
  *path = base;
  std::string part;
  for (const WCHAR *c = sub_key;; ++c) {
    if (*c == L'\\' || *c == L'\0') {
      if (!part.empty()) {
        if (!path->empty()) path->push_back('\\');
        *path += part;
        part.clear();
      }
      if (*c == L'\0') return true;
    } else if (!AppendUtf8(static_cast<uint32_t>(*c), &part)) {
      return false;
    }
  }
}

struct CreateRequest {
  const std::string *path;
  bool existed;
};

bool CreateKey(Store *store, void *context) {
  CreateRequest *request = static_cast<CreateRequest *>(context);
  request->existed = store->FindKey(*request->path) != nullptr;
  if (request->existed) return false;
  store->AddKey(*request->path);
  return true;
}

struct SetRequest {
  const std::string *path;
  Value value;
};

bool SetValue(Store *store, void *context) {
  SetRequest *request = static_cast<SetRequest *>(context);
  Key *key = store->AddKey(*request->path);  // A key removed from the file behind our back comes back.
  for (Value &existing : key->values) {
    if (qw::registry::SameName(existing.name, request->value.name)) {
      // Windows keeps the case of the name the value was first created with.
      existing.type = request->value.type;
      existing.data = request->value.data;
      return true;
    }
  }
  key->values.push_back(request->value);
  return true;
}

}  // namespace

extern "C" {

// RegCreateKeyExW()
//
// Opens the key `sub_key` below `key` (HKEY_CURRENT_USER or a key opened by this call), creating it and each
// missing key above it in the store.  Stores the new handle through `result` (release with RegCloseKey) and,
// when `disposition` is given, REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.  Failures:
// ERROR_INVALID_HANDLE for an unknown `key`; ERROR_INVALID_PARAMETER for a null `sub_key` or `result` or a
// sub-key that is not Unicode; ERROR_NOT_ENOUGH_MEMORY; the store's errors (ERROR_ACCESS_DENIED,
// ERROR_WRITE_FAULT, ERROR_BADDB for a store file that cannot be read as one, ERROR_FILE_NOT_FOUND when the
// user has no folder for it). The class, options and security attributes have no meaning here.
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM desired,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  bool valid = false;
  QwRegistryKey *parent = OpenKey(key, &valid);
  if (!valid) return ERROR_INVALID_HANDLE;
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  QwRegistryKey *opened = new (std::nothrow) QwRegistryKey{kKeyMagic, desired, {}};
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (!SubKeyPath(parent != nullptr ? parent->path : std::string(), sub_key, &opened->path)) {
    delete opened;
    return ERROR_INVALID_PARAMETER;
  }
  CreateRequest request{&opened->path, false};
  LSTATUS status = ToWindows(qw::registry::ChangeStore(CreateKey, &request));
  if (status != ERROR_SUCCESS) {
    delete opened;
    return status;
  }
  if (disposition != nullptr) *disposition = request.existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = reinterpret_cast<HKEY>(opened);
  return ERROR_SUCCESS;
}

// RegSetValueExA()
//
// Stores the value `value_name` (the key's unnamed value for null or "") of `key` with `type` and exactly the
// `size` bytes at `data`, replacing the value of that name.  Failures: ERROR_INVALID_HANDLE;
// ERROR_ACCESS_DENIED for a key opened without KEY_SET_VALUE or a store that may not be written;
// ERROR_INVALID_PARAMETER for null data of a non-zero size; the store's errors as for RegCreateKeyExW.
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE *data, DWORD size) {
  bool valid = false;
  QwRegistryKey *open = OpenKey(key, &valid);
  if (!valid) return ERROR_INVALID_HANDLE;
  if (open != nullptr && (open->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  std::string root;
  SetRequest request{open != nullptr ? &open->path : &root,
                     Value{value_name != nullptr ? value_name : "", type, {}}};
  if (size > 0) request.value.data.assign(data, data + size);
  return ToWindows(qw::registry::ChangeStore(SetValue, &request));
}

// RegCloseKey()
//
// Releases a key of RegCreateKeyExW.  HKEY_CURRENT_USER needs no closing and gives ERROR_SUCCESS; any other
// handle gives ERROR_INVALID_HANDLE.
LSTATUS WINAPI RegCloseKey(HKEY key) {
  bool valid = false;
  QwRegistryKey *open = OpenKey(key, &valid);
  if (!valid) return ERROR_INVALID_HANDLE;
  if (open != nullptr) {
    open->magic = 0;
    delete open;
  }
  return ERROR_SUCCESS;
}

}  // extern "C"
