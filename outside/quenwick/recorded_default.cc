// Reading the default cache recorded in the user's registry.
#include "outside/quenwick/internal/recorded_default.h"

#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

constexpr char kValueName[] = "ccname";
constexpr wchar_t kWideValueName[] = L"ccname";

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

// ToUtf8()
//
// The `count` wide characters at `wide`, up to the first NUL, as UTF-8 in *text: exactly, never a character
// bent to a look-alike, as the narrow registry call of a program in a legacy code page would do.  0,
// KRB5_ENOMEM, or KRB5_CC_BADNAME (with a message) for a text that is not Unicode (an unpaired surrogate): no
// cache has that name, and taking another in its place would act on the wrong cache.
krb5_error_code ToUtf8(krb5_context context, const wchar_t *wide, size_t count, Text *text) {
  size_t length = 0;
  while (length < count && wide[length] != L'\0') ++length;
  if (length == 0) return 0;
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) {
    SetMessage(context, KRB5_CC_BADNAME,
               Format("The default cache recorded in the registry (HKEY_CURRENT_USER\\SOFTWARE\\MIT\\Kerberos5, "
                      "value %s) is not a valid Unicode text",
                      kValueName));
    return KRB5_CC_BADNAME;
  }
  char *bytes = static_cast<char *>(rt_malloc(static_cast<size_t>(size)));
  if (bytes == nullptr) return KRB5_ENOMEM;
  bool made = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(length), bytes, size,
                                  nullptr, nullptr) == size &&
              text->Assign(bytes, static_cast<size_t>(size));
  rt_free(bytes);
  return made ? 0 : KRB5_ENOMEM;
}

// ReadText()
//
// The value `kValueName` of the open key `key`, read as wide text and up to its first NUL, in *text as UTF-8
// (left empty when the value is missing or not a REG_SZ text).  The value may grow between asking for its size
// and reading it, so a read that finds it larger asks again.  0, KRB5_ENOMEM, the error of Unreadable, or that
// of ToUtf8.
krb5_error_code ReadText(krb5_context context, HKEY key, Text *text) {
  for (;;) {
    DWORD type = REG_NONE, size = 0;
    LSTATUS status = RegQueryValueExW(key, kWideValueName, nullptr, &type, nullptr, &size);
    if (Absent(status)) return 0;
    if (status != ERROR_SUCCESS) return Unreadable(context, status);
    if (type != REG_SZ) return 0;
    // One more than the value holds, so that an empty value gets a block too.
    size_t count = size / sizeof(wchar_t);
    wchar_t *wide = static_cast<wchar_t *>(rt_malloc((count + 1) * sizeof(wchar_t)));
    if (wide == nullptr) return KRB5_ENOMEM;
    DWORD got = static_cast<DWORD>(count * sizeof(wchar_t));
    status = RegQueryValueExW(key, kWideValueName, nullptr, &type, reinterpret_cast<BYTE *>(wide), &got);
    krb5_error_code rc = 0;
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      rc = ToUtf8(context, wide, got / sizeof(wchar_t), text);
    } else if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && !Absent(status)) {
      rc = Unreadable(context, status);
    }
    rt_free(wide);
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
