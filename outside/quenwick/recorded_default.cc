// Reading the default cache recorded in the user's registry.
#include "outside/quenwick/internal/recorded_default.h"

#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "platform/win32.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

// ReadText()
//
// The bytes of the REG_SZ value `name` of the open key `key`, up to its first NUL, in *text; false when the
// value is missing, of another type or cannot be read.  The value may grow between asking for its size and
// reading it, so a read that finds it larger asks again.
bool ReadText(HKEY key, const char *name, std::string *text) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
      return false;
    BYTE *bytes = static_cast<BYTE *>(rt_malloc(size + 1));
    if (bytes == nullptr) return false;
    DWORD got = size;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, bytes, &got);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      bytes[got < size ? got : size] = '\0';  // Stored texts need not carry their terminator.
      text->assign(reinterpret_cast<const char *>(bytes));
    }
    rt_free(bytes);
    if (status != ERROR_MORE_DATA) return status == ERROR_SUCCESS && type == REG_SZ;
  }
  return false;
}

// KnownType()
//
// Whether `name` starts with the prefix of one of the context's cache types and a ':'.
bool KnownType(krb5_context context, const std::string &name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  for (const cache_ops_table *type : context->types) {
    if (name.compare(0, colon, type->prefix) == 0 && strlen(type->prefix) == colon) return true;
  }
  return false;
}

}  // namespace

bool RecordedDefaultName(krb5_context context, std::string *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\MIT\\Kerberos5", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  std::string text;
  bool found = ReadText(key, "ccname", &text);
  RegCloseKey(key);
  if (!found || text.empty() || !KnownType(context, text)) return false;
  *name = text;
  return true;
}

}  // namespace quenwick
