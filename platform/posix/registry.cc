// The registry calls on POSIX hosts: HKEY_CURRENT_USER and its keys, kept in the per-user store file of
// registry_store.h.  Every block they use comes from the runtime's forwarders (registry_buffers.h), so a
// call that runs out of memory answers ERROR_NOT_ENOUGH_MEMORY, having changed nothing.
#include <string.h>

#include <new>
#include <utility>

#include "platform/posix/registry_store.h"
#include "platform/posix/unicode.h"
#include "platform/win32.h"

namespace {

using qw::registry::Bytes;
using qw::registry::Change;
using qw::registry::Key;
using qw::registry::Status;
using qw::registry::Store;
using qw::registry::Value;

// An open key: the path below HKEY_CURRENT_USER and the access it was opened with, under a handle number of
// its own.  Handle numbers are never used twice, so a handle that was closed stays invalid for good and can
// never reach a key opened after it.
struct OpenKeyRecord {
  uintptr_t handle = 0;
  REGSAM access = 0;
  Bytes path;
  OpenKeyRecord *next = nullptr;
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
    case Status::kNoMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case Status::kIoError:
      break;
  }
  return ERROR_WRITE_FAULT;
}

// FindOpenKey()
//
// Copies the path and access of the key behind `key` into *path and *access: "" and all access for
// HKEY_CURRENT_USER.  ERROR_INVALID_HANDLE for any handle that names no open key (never opened, closed, or
// another predefined key): a handle is only compared with those handed out, never followed.
// ERROR_NOT_ENOUGH_MEMORY when the path cannot be copied.
LSTATUS FindOpenKey(HKEY key, Bytes *path, REGSAM *access) {
  *path = Bytes();
  if (key == HKEY_CURRENT_USER) {
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  uintptr_t handle = reinterpret_cast<uintptr_t>(key);
  OpenKeysLock lock;
  for (const OpenKeyRecord *open = open_keys; open != nullptr; open = open->next) {
    if (open->handle == handle) {
      // A copy, as another thread may close the key as soon as the lock is released.
      if (!path->Assign(open->path.c_str(), open->path.size())) return ERROR_NOT_ENOUGH_MEMORY;
      *access = open->access;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

// NewOpenKey(), DropOpenKey(), PublishOpenKey()
//
// An open key is made first, taking over `path` (null without memory, with `path` left as it was;
// DropOpenKey releases one that is not needed after all) and published once the call that opens it has
// succeeded, which gives it its handle and cannot fail: a call that fails for want of memory has then
// changed nothing in the store and handed out no key.
OpenKeyRecord *NewOpenKey(Bytes *path, REGSAM access) {
  void *memory = rt_malloc(sizeof(OpenKeyRecord));
  if (memory == nullptr) return nullptr;
  OpenKeyRecord *open = ::new (memory) OpenKeyRecord;
  open->access = access;
  open->path = std::move(*path);
  return open;
}

void DropOpenKey(OpenKeyRecord *open) {
  if (open == nullptr) return;
  open->~OpenKeyRecord();
  rt_free(open);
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
// Forgets and releases the open key behind `key`; false when it names none.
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
  DropOpenKey(removed);
  return removed != nullptr;
}

// SubKeyPath()
//
// Joins `base` and the wide `sub_key` into *path, as UTF-8 with backslashes between the parts.  Empty parts
// (a leading, trailing or doubled backslash) are dropped.  ERROR_INVALID_PARAMETER for text that is not
// Unicode, ERROR_NOT_ENOUGH_MEMORY; *path is set only on success.
LSTATUS SubKeyPath(const Bytes &base, LPCWSTR sub_key, Bytes *path) {
  Bytes joined;
  if (!joined.Append(base.c_str(), base.size())) return ERROR_NOT_ENOUGH_MEMORY;
  bool in_part = false;
  for (const WCHAR *c = sub_key; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      in_part = false;
      continue;
    }
    char utf8[4];
    size_t length = qw::unicode::EncodeUtf8(static_cast<uint32_t>(*c), utf8);
    if (length == 0) return ERROR_INVALID_PARAMETER;
    if (!in_part && !joined.empty() && !joined.Append('\\')) return ERROR_NOT_ENOUGH_MEMORY;
    in_part = true;
    if (!joined.Append(utf8, length)) return ERROR_NOT_ENOUGH_MEMORY;
  }
  *path = std::move(joined);
  return ERROR_SUCCESS;
}

struct CreateRequest {
  const Bytes *path;
  bool existed;
};

Change CreateKey(Store *store, void *context) {
  CreateRequest *request = static_cast<CreateRequest *>(context);
  const Bytes &path = *request->path;
  request->existed = store->FindKey(path.c_str(), path.size()) != nullptr;
  if (request->existed) return Change::kNothing;
  return store->AddKey(path.c_str(), path.size()) != nullptr ? Change::kChanged : Change::kNoMemory;
}

struct SetRequest {
  const Bytes *path;
  const char *name;
  DWORD type;
  const BYTE *data;
  DWORD size;
};

Change SetValue(Store *store, void *context) {
  const SetRequest *request = static_cast<const SetRequest *>(context);
  // A key removed from the file behind our back comes back.
  Key *key = store->AddKey(request->path->c_str(), request->path->size());
  Bytes data;
  if (key == nullptr || !data.Append(request->data, request->size)) return Change::kNoMemory;
  size_t name_length = strlen(request->name);
  if (Value *existing = key->FindValue(request->name, name_length)) {
    // Windows keeps the case of the name the value was first created with.
    existing->type = request->type;
    existing->data = std::move(data);
    return Change::kChanged;
  }
  Value value;
  value.type = request->type;
  value.data = std::move(data);
  if (!value.name.Append(request->name, name_length) || !key->values.Push(std::move(value)))
    return Change::kNoMemory;
  return Change::kChanged;
}

// ReadCurrentStore()
//
// The store as it is now, read without its lock (a rename keeps every read whole).
Status ReadCurrentStore(Store *store) {
  Bytes file;
  Status status = qw::registry::StoreFile(&file);
  return status == Status::kOk ? qw::registry::ReadStore(file.c_str(), store) : status;
}

// IsText(): whether values of `type` are texts, which Windows keeps as wide text.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// LookUpValue()
//
// The type and a copy of the bytes of the value `name` of the open `key`, as the store holds them.
// ERROR_FILE_NOT_FOUND when there is no such value (or key); ERROR_INVALID_HANDLE; ERROR_ACCESS_DENIED for a
// key opened without KEY_QUERY_VALUE; ERROR_NOT_ENOUGH_MEMORY; the store's errors.
LSTATUS LookUpValue(HKEY key, const char *name, DWORD *type, Bytes *bytes) {
  Bytes path;
  REGSAM access = 0;
  LSTATUS status = FindOpenKey(key, &path, &access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Store store;
  status = ToWindows(ReadCurrentStore(&store));
  if (status != ERROR_SUCCESS) return status;
  Key *found = store.FindKey(path.c_str(), path.size());
  const Value *value = found != nullptr ? found->FindValue(name, strlen(name)) : nullptr;
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (!bytes->Assign(reinterpret_cast<const char *>(value->data.bytes()), value->data.size()))
    return ERROR_NOT_ENOUGH_MEMORY;
  *type = value->type;
  return ERROR_SUCCESS;
}

// Deliver()
//
// What both query calls hand back: the type through `type`, the bytes into `data` when there is room for all
// of them (ERROR_MORE_DATA otherwise), and their size through `size`.
LSTATUS Deliver(DWORD found_type, const Bytes &bytes, LPDWORD type, LPBYTE data, LPDWORD size) {
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (type != nullptr) *type = found_type;
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) memcpy(data, bytes.bytes(), needed);
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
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
  Bytes parent;
  REGSAM parent_access = 0;
  LSTATUS status = FindOpenKey(key, &parent, &parent_access);
  if (status != ERROR_SUCCESS) return status;
  if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  Bytes path;
  status = SubKeyPath(parent, sub_key, &path);
  if (status != ERROR_SUCCESS) return status;
  OpenKeyRecord *opened = NewOpenKey(&path, desired);
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  CreateRequest request{&opened->path, false};
  status = ToWindows(qw::registry::ChangeStore(CreateKey, &request));
  if (status != ERROR_SUCCESS) {
    DropOpenKey(opened);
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
  Bytes parent;
  REGSAM parent_access = 0;
  LSTATUS status = FindOpenKey(key, &parent, &parent_access);
  if (status != ERROR_SUCCESS) return status;
  Bytes path;
  status = SubKeyPath(parent, sub_key != nullptr ? sub_key : L"", &path);
  if (status != ERROR_SUCCESS) return status;
  if (!path.empty()) {
    Store store;
    status = ToWindows(ReadCurrentStore(&store));
    if (status != ERROR_SUCCESS) return status;
    if (store.FindKey(path.c_str(), path.size()) == nullptr) return ERROR_FILE_NOT_FOUND;
  }
  OpenKeyRecord *opened = NewOpenKey(&path, desired);
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = PublishOpenKey(opened);
  return ERROR_SUCCESS;
}

// RegSetValueExA()
//
// Stores the value `value_name` (the key's unnamed value for null or "") of `key` with `type` and exactly the
// `size` bytes at `data`, replacing the value of that name.  Failures: ERROR_INVALID_HANDLE;
// ERROR_ACCESS_DENIED for a key opened without KEY_SET_VALUE or a store that may not be written;
// ERROR_INVALID_PARAMETER for null data of a non-zero size; ERROR_NOT_ENOUGH_MEMORY; the store's errors as
// for RegCreateKeyExW.
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE *data, DWORD size) {
  Bytes path;
  REGSAM access = 0;
  LSTATUS status = FindOpenKey(key, &path, &access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  SetRequest request{&path, value_name != nullptr ? value_name : "", type, data, size};
  return ToWindows(qw::registry::ChangeStore(SetValue, &request));
}

// RegQueryValueExA()
//
// Reads the value `value_name` (the unnamed value for null or "") of `key`: its type through `type` and,
// when `data` is given, its exact bytes into the `*size` bytes there, with *size set to the value's size.
// With a null `data` only the size is stored.  Failures: ERROR_FILE_NOT_FOUND when there is no such value
// (or key); ERROR_MORE_DATA when the value does not fit, with *size set to what it needs;
// ERROR_INVALID_HANDLE; ERROR_ACCESS_DENIED for a key opened without KEY_QUERY_VALUE; ERROR_INVALID_PARAMETER
// for a `reserved` that is not null or `data` without `size`; ERROR_NOT_ENOUGH_MEMORY, with nothing stored;
// the store's errors as for RegCreateKeyExW.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  DWORD found_type = REG_NONE;
  Bytes bytes;
  LSTATUS status = LookUpValue(key, value_name != nullptr ? value_name : "", &found_type, &bytes);
  if (status != ERROR_SUCCESS) return status;
  return Deliver(found_type, bytes, type, data, size);
}

// RegSetValueExW()
//
// RegSetValueExA for a wide value name; the data of a text value (REG_SZ, REG_EXPAND_SZ) is wide text, `size`
// bytes of it, kept as UTF-8 in the store (a value that is no character becomes U+FFFD).  The other types'
// bytes are kept as they are.  Failures as for RegSetValueExA, and ERROR_INVALID_PARAMETER for a name that is
// not Unicode.
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE *data,
                              DWORD size) {
  Bytes name, text;
  LSTATUS status = SubKeyPath(Bytes(), value_name != nullptr ? value_name : L"", &name);
  if (status != ERROR_SUCCESS) return status;
  if (data == nullptr && size > 0) return ERROR_INVALID_PARAMETER;
  if (IsText(type) && size >= sizeof(WCHAR)) {
    const WCHAR *wide = reinterpret_cast<const WCHAR *>(data);
    int count = static_cast<int>(size / sizeof(WCHAR));
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    char *utf8 = needed > 0 ? static_cast<char *>(rt_malloc(static_cast<size_t>(needed))) : nullptr;
    bool kept = utf8 != nullptr && WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8, needed, nullptr, nullptr) == needed &&
                text.Assign(utf8, static_cast<size_t>(needed));
    rt_free(utf8);
    if (!kept) return ERROR_NOT_ENOUGH_MEMORY;
    data = text.bytes();
    size = static_cast<DWORD>(needed);
  } else if (IsText(type)) {
    size = 0;
  }
  return RegSetValueExA(key, name.c_str(), reserved, type, data, size);
}

// RegQueryValueExW()
//
// RegQueryValueExA for a wide value name; a text value comes back as wide text (`*size` counts its bytes),
// the stored UTF-8 read as Windows reads text another program stored (bytes that are not UTF-8 become U+FFFD).
// Failures as for RegQueryValueExA, and ERROR_INVALID_PARAMETER for a name that is not Unicode.
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  Bytes name;
  LSTATUS status = SubKeyPath(Bytes(), value_name != nullptr ? value_name : L"", &name);
  if (status != ERROR_SUCCESS) return status;
  DWORD found_type = REG_NONE;
  Bytes bytes;
  status = LookUpValue(key, name.c_str(), &found_type, &bytes);
  if (status != ERROR_SUCCESS || !IsText(found_type) || bytes.empty()) {
    return status != ERROR_SUCCESS ? status : Deliver(found_type, bytes, type, data, size);
  }
  int count = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), nullptr, 0);
  WCHAR *text = count > 0 ? static_cast<WCHAR *>(rt_malloc(static_cast<size_t>(count) * sizeof(WCHAR))) : nullptr;
  Bytes wide;
  bool made = text != nullptr &&
              MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), text, count) == count &&
              wide.Assign(text, static_cast<size_t>(count) * sizeof(WCHAR));
  rt_free(text);
  if (!made) return ERROR_NOT_ENOUGH_MEMORY;
  return Deliver(found_type, wide, type, data, size);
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
