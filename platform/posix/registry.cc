// The registry calls on POSIX hosts: HKEY_CURRENT_USER and its keys, kept in the per-user store file of
// registry_store.h.
#include <string.h>

#include <new>
#include <string>

#include "platform/posix/registry_store.h"
#include "platform/win32.h"

namespace {

using qw::registry::Key;
using qw::registry::Status;
using qw::registry::Store;
using qw::registry::Value;

// An open key: the path below HKEY_CURRENT_USER and the access it was opened with, under a handle number of
// its own.  Handle numbers are never used twice, so a handle that was closed stays invalid for good and can
// never reach a key opened after it.
struct OpenKeyRecord {
  uintptr_t handle;
  REGSAM access;
  std::string path;
  OpenKeyRecord *next;
};

constinit pthread_mutex_t open_keys_lock = PTHREAD_MUTEX_INITIALIZER;
constinit OpenKeyRecord *open_keys = nullptr;    // Guarded by open_keys_lock.
constinit uintptr_t next_handle = 0x100000000u;  // Above every predefined key; guarded by open_keys_lock.

class OpenKeysLock {
 public:
  OpenKeysLock() { pthread_mutex_lock(&open_keys_lock); }
  ~OpenKeysLock() { pthread_mutex_unlock(&open_keys_lock); }
  OpenKeysLock(const OpenKeysLock &) = delete;
  OpenKeysLock &operator=(const OpenKeysLock &) = delete;
};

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

// FindOpenKey()
//
// Copies the path and access of the key behind `key` into *path and *access: "" and all access for
// HKEY_CURRENT_USER.  False for any handle that names no open key (never opened, closed, or another
// predefined key); a handle is only compared with those handed out, never followed.
bool FindOpenKey(HKEY key, std::string *path, REGSAM *access) {
  if (key == HKEY_CURRENT_USER) {
    path->clear();
    *access = KEY_ALL_ACCESS;
    return true;
  }
  uintptr_t handle = reinterpret_cast<uintptr_t>(key);
  OpenKeysLock lock;
  for (const OpenKeyRecord *open = open_keys; open != nullptr; open = open->next) {
    if (open->handle == handle) {
      *path = open->path;
      *access = open->access;
      return true;
    }
  }
  return false;
}

// NewOpenKey(), PublishOpenKey()
//
// An open key is made first (null without memory; `delete` it when it is not needed after all) and published
// once the call that opens it has succeeded, which gives it its handle: a call that fails for want of memory
// has then changed nothing in the store.
OpenKeyRecord *NewOpenKey(const std::string &path, REGSAM access) {
  return new (std::nothrow) OpenKeyRecord{0, access, path, nullptr};
}

HKEY PublishOpenKey(OpenKeyRecord *open) {
  OpenKeysLock lock;
  open->handle = next_handle;
  next_handle += 4;
  open->next = open_keys;
  open_keys = open;
  return reinterpret_cast<HKEY>(open->handle);
}

// RemoveOpenKey()
//
// Forgets the open key behind `key`; false when it names none.
bool RemoveOpenKey(HKEY key) {
  uintptr_t handle = reinterpret_cast<uintptr_t>(key);
  OpenKeyRecord *removed = nullptr;
  {
    OpenKeysLock lock;
    for (OpenKeyRecord **link = &open_keys; *link != nullptr; link = &(*link)->next) {
      if ((*link)->handle == handle) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  delete removed;
  return removed != nullptr;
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

// FindValue()
//
// The value `name` of the key `path` in `store`; null when the key or the value is not there.
const Value *FindValue(Store *store, const std::string &path, const std::string &name) {
  Key *key = store->FindKey(path);
  if (key == nullptr) return nullptr;
  for (const Value &value : key->values) {
    if (qw::registry::SameName(value.name, name)) return &value;
  }
  return nullptr;
}

// ReadCurrentStore()
//
// The store as it is now, read without its lock (a rename keeps every read whole).
Status ReadCurrentStore(Store *store) {
  std::string file;
  Status status = qw::registry::StoreFile(&file);
  return status == Status::kOk ? qw::registry::ReadStore(file, store) : status;
}

}  // namespace

extern "C" {

// RegCreateKeyExW()
//
// Opens the key `sub_key` below `key` (HKEY_CURRENT_USER or a key opened by these calls), creating it and
// each missing key above it in the store.  Stores the new handle through `result` (release with RegCloseKey)
// and, when `disposition` is given, REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.  Failures:
// ERROR_INVALID_HANDLE for a `key` that is not open; ERROR_INVALID_PARAMETER for a null `sub_key` or
// `result` or a sub-key that is not Unicode; ERROR_NOT_ENOUGH_MEMORY; the store's errors
// (ERROR_ACCESS_DENIED, also for a store path that holds no file of this user's; ERROR_WRITE_FAULT;
// ERROR_BADDB for a store file that cannot be read as one; ERROR_FILE_NOT_FOUND when the user has no folder
// for it).  The class, options and security attributes have no meaning here.
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM desired,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string parent;
  REGSAM parent_access = 0;
  if (!FindOpenKey(key, &parent, &parent_access)) return ERROR_INVALID_HANDLE;
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!SubKeyPath(parent, sub_key, &path)) return ERROR_INVALID_PARAMETER;
  OpenKeyRecord *opened = NewOpenKey(path, desired);
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  CreateRequest request{&path, false};
  LSTATUS status = ToWindows(qw::registry::ChangeStore(CreateKey, &request));
  if (status != ERROR_SUCCESS) {
    delete opened;
    return status;
  }
  if (disposition != nullptr) *disposition = request.existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = PublishOpenKey(opened);
  return ERROR_SUCCESS;
}

// RegOpenKeyExW()
//
// Opens the existing key `sub_key` below `key` (the same key again for a null or empty `sub_key`) with the
// access `desired` and stores its new handle through `result` (release with RegCloseKey).  Failures:
// ERROR_FILE_NOT_FOUND when the key does not exist; ERROR_INVALID_HANDLE; ERROR_INVALID_PARAMETER for a null
// `result` or a sub-key that is not Unicode; ERROR_NOT_ENOUGH_MEMORY; the store's errors as for
// RegCreateKeyExW.  Nothing is written.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string parent;
  REGSAM parent_access = 0;
  if (!FindOpenKey(key, &parent, &parent_access)) return ERROR_INVALID_HANDLE;
  std::string path;
  if (!SubKeyPath(parent, sub_key != nullptr ? sub_key : L"", &path)) return ERROR_INVALID_PARAMETER;
  if (!path.empty()) {
    Store store;
    LSTATUS status = ToWindows(ReadCurrentStore(&store));
    if (status != ERROR_SUCCESS) return status;
    if (store.FindKey(path) == nullptr) return ERROR_FILE_NOT_FOUND;
  }
  OpenKeyRecord *opened = NewOpenKey(path, desired);
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = PublishOpenKey(opened);
  return ERROR_SUCCESS;
}

// RegSetValueExA()
//
// Stores the value `value_name` (the key's unnamed value for null or "") of `key` with `type` and exactly the
// `size` bytes at `data`, replacing the value of that name.  Failures: ERROR_INVALID_HANDLE;
// ERROR_ACCESS_DENIED for a key opened without KEY_SET_VALUE or a store that may not be written;
// ERROR_INVALID_PARAMETER for null data of a non-zero size; the store's errors as for RegCreateKeyExW.
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE *data, DWORD size) {
  std::string path;
  REGSAM access = 0;
  if (!FindOpenKey(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  SetRequest request{&path, Value{value_name != nullptr ? value_name : "", type, {}}};
  if (size > 0) request.value.data.assign(data, data + size);
  return ToWindows(qw::registry::ChangeStore(SetValue, &request));
}

// RegQueryValueExA()
//
// Reads the value `value_name` (the unnamed value for null or "") of `key`: its type through `type` and,
// when `data` is given, its exact bytes into the `*size` bytes there, with *size set to the value's size.
// With a null `data` only the size is stored.  Failures: ERROR_FILE_NOT_FOUND when there is no such value
// (or key); ERROR_MORE_DATA when the value does not fit, with *size set to what it needs;
// ERROR_INVALID_HANDLE; ERROR_ACCESS_DENIED for a key opened without KEY_QUERY_VALUE; ERROR_INVALID_PARAMETER
// for a `reserved` that is not null or `data` without `size`; the store's errors as for RegCreateKeyExW.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  std::string path;
  REGSAM access = 0;
  if (!FindOpenKey(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Store store;
  LSTATUS status = ToWindows(ReadCurrentStore(&store));
  if (status != ERROR_SUCCESS) return status;
  const Value *value = FindValue(&store, path, value_name != nullptr ? value_name : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  DWORD needed = static_cast<DWORD>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) memcpy(data, value->data.data(), needed);
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

// RegCloseKey()
//
// Releases a key of RegCreateKeyExW or RegOpenKeyExW.  HKEY_CURRENT_USER needs no closing and gives
// ERROR_SUCCESS; any other handle that is not open (never opened, or closed before) gives
// ERROR_INVALID_HANDLE and changes nothing.
LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return RemoveOpenKey(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
