// Reading the default cache recorded in the user's registry.
#include "outside/quenwick/internal/recorded_default.h"

#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

constexpr char kValueName[] = "ccname";

// Absent(): whether a registry status says that the key or the value is not there.
bool Absent(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND; }

krb5_error_code Unreadable(krb5_context context, LSTATUS status) {
  if (status == ERROR_NOT_ENOUGH_MEMORY || status == ERROR_OUTOFMEMORY) return KRB5_ENOMEM;
  SetMessage(context, KRB5_CC_IO,
             Format("Cannot read the default cache recorded in the registry (HKEY_CURRENT_USER\\SOFTWARE\\MIT\\"
                    "Kerberos5, value %s): error %ld",
                    kValueName, static_cast<long>(status)));
  return KRB5_CC_IO;
}

// ReadText()
//
// The bytes of the value `kValueName` of the open key `key`, up to its first NUL, in *text (left empty when
// the value is missing or not a REG_SZ text).  The value may grow between asking for its size and reading it,
// so a read that finds it larger asks again.  0, KRB5_ENOMEM, or the error of Unreadable.
krb5_error_code ReadText(krb5_context context, HKEY key, Text *text) {
  for (;;) {
    DWORD type = REG_NONE, size = 0;
    LSTATUS status = RegQueryValueExA(key, kValueName, nullptr, &type, nullptr, &size);
    if (Absent(status)) return 0;
    if (status != ERROR_SUCCESS) return Unreadable(context, status);
    if (type != REG_SZ) return 0;
    BYTE *bytes = static_cast<BYTE *>(rt_malloc(size + 1));
    if (bytes == nullptr) return KRB5_ENOMEM;
    DWORD got = size;
    status = RegQueryValueExA(key, kValueName, nullptr, &type, bytes, &got);
    krb5_error_code rc = 0;
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      bytes[got < size ? got : size] = '\0';  // Stored texts need not carry their terminator.
      if (!text->Assign(reinterpret_cast<const char *>(bytes))) rc = KRB5_ENOMEM;
    } else if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && !Absent(status)) {
      rc = Unreadable(context, status);
    }
    rt_free(bytes);
    if (status != ERROR_MORE_DATA) return rc;
  }
}

// KnownType()
//
// Whether `name` starts with the prefix of one of the context's cache types and a ':'.
bool KnownType(krb5_context context, const char *name) {
  const char *colon = strchr(name, ':');
  if (colon == nullptr) return false;
  size_t length = static_cast<size_t>(colon - name);
  for (const cache_ops_table *type : context->types) {
    if (strlen(type->prefix) == length && memcmp(name, type->prefix, length) == 0) return true;
  }
  return false;
}

}  // namespace

krb5_error_code RecordedDefaultName(krb5_context context, Text *name) {
  name->Clear();
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\MIT\\Kerberos5", 0, KEY_QUERY_VALUE, &key);
  if (Absent(status)) return 0;
  if (status != ERROR_SUCCESS) return Unreadable(context, status);
  krb5_error_code rc = ReadText(context, key, name);
  RegCloseKey(key);
  if (rc == 0 && !name->empty() && !KnownType(context, name->c_str())) name->Clear();
  return rc;
}

}  // namespace quenwick
