// Beyond one cache: the enumeration of the service's caches and the user's default cache.
#include <string.h>

#include "platform/win32.h"
#include "plugin/internal/cache_data.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/format.h"
#include "runtime/memory.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;
using vaultlink::ToCursor;
using vaultlink::ToIterator;
using vaultlink::attach_message;

namespace {

// Turns the message of a failed resolve of `full_name` into one that says the listing met it, keeping why (a
// cache another process holds says so): "Cannot open API:x while listing the caches: …".
void SayWhileListing(krb5_context context, krb5_error_code result, const char *full_name) {
  const char *said = krb5_get_error_message(context, result);
  static constexpr char kOpen[] = "Cannot open ";
  size_t lead = sizeof kOpen - 1, name = strlen(full_name);
  if (said != nullptr && strncmp(said, kOpen, lead) == 0 && strncmp(said + lead, full_name, name) == 0 &&
      said[lead + name] == ':') {
    krb5_set_error_message(context, result, "Cannot open %s while listing the caches%s", full_name,
                           said + lead + name);
  } else {
    attach_message(context, result, "Cannot open %s while listing the caches", full_name);
  }
  krb5_free_error_message(context, said);
}

}  // namespace

extern "C" {

// apicc_get_cache_first()
//
// Starts an enumeration of the service's caches; the cursor is the service's iterator, released by
// apicc_end_cache_get.  Returns 0, the translated service code (with a message), 0x96C73AC4 for a missing cursor
// address, or the code of get_service_context.
krb5_error_code apicc_get_cache_first(krb5_context context, krb5_cc_cursor *cursor) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return KRB5_FCC_INTERNAL;
  ccache_cit *iterator = nullptr;
  cc_result code = cc_seq_fetch_NCs_begin(service, &iterator);
  if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
    attach_message(context, result, "Cannot list the caches of the credentials store");
    return result;
  }
  *cursor = ToCursor(iterator);
  return 0;
}

// apicc_get_cache_next()
//
// A new handle of this type for the next service cache, named "API:" + its name (of any length, built on the
// heap) and opened afresh; the caller closes it.  Returns 0; 0x96C73A8E at the end and for a cursor of none;
// for an entry the service cannot hand out (its fetch fails, it has no name, or its name cannot be resolved)
// the translated or resolve code with a message naming what could not be listed, after which the next call
// goes on with the next entry; 0x96C73AC6 when the full name cannot be allocated.  The service handle and name
// of the step are always given back.
krb5_error_code apicc_get_cache_next(krb5_context context, krb5_cc_cursor cursor, krb5_ccache *cache) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return KRB5_CC_END;
  if (cache == nullptr) return KRB5_FCC_INTERNAL;

  ccache_p *found = nullptr;
  char *name = nullptr;
  cc_result code = cc_seq_fetch_NCs_next(service, &found, ToIterator(cursor));
  if (code == CC_END) {
    result = KRB5_CC_END;
  } else if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
    attach_message(context, result, "A cache of the credentials store cannot be listed");
  } else if ((code = cc_get_name(service, found, &name)) != CC_NOERROR || name == nullptr) {
    result = code != CC_NOERROR ? cc_error_to_krb5(context, code) : KRB5_FCC_INTERNAL;
    attach_message(context, result, "A cache of the credentials store cannot be listed: it has no name");
  } else {
    size_t length = strlen(name);
    char *full_name = static_cast<char *>(rt_malloc(length + sizeof "API:"));
    if (full_name == nullptr) {
      result = KRB5_CC_NOMEM;
    } else {
      memcpy(full_name, "API:", 4);
      memcpy(full_name + 4, name, length + 1);
      result = krb5_cc_resolve(context, full_name, cache);
      if (result != 0) SayWhileListing(context, result, full_name);
      rt_free(full_name);
    }
  }
  if (name != nullptr) cc_free_name(service, &name);
  if (found != nullptr) cc_close(service, &found);
  return result;
}

// apicc_end_cache_get()
//
// Ends the enumeration.  Returns 0 (also for a cursor of none), the translated service code, or the code of
// get_service_context.
krb5_error_code apicc_end_cache_get(krb5_context context, krb5_cc_cursor cursor) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return 0;
  ccache_cit *iterator = ToIterator(cursor);
  cc_result code = cc_seq_fetch_NCs_end(service, &iterator);
  return code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
}

// apicc_get_default_name()
//
// A new copy of "krb5cc", the bare residual this type proposes as the default cache, through `out`; the caller
// releases it with rt_free (the core library shares the heap).  Returns 0, 0x96C73AC4 for a missing output, or
// 0x96C73AC6 when the copy cannot be made.
krb5_error_code apicc_get_default_name(krb5_context /*context*/, char **out) noexcept {
  if (out == nullptr) return KRB5_FCC_INTERNAL;
  *out = rt_strdup("krb5cc");
  return *out != nullptr ? 0 : KRB5_CC_NOMEM;
}

// apicc_set_default()
//
// Records "API:" + the handle's residual as the user's default cache: the text value "ccname" under the current
// user's "SOFTWARE\MIT\Kerberos5" key, created when missing, its size counting the terminator.  The text is
// written as wide text, turned from UTF-8 exactly: the narrow call would take the bytes in the process's code
// page, and a program whose system ignores the UTF-8 code page of its manifest would record another name.
// Returns 0; 0x96C73AC4 for a missing handle or a failed write; 0x96C73AC2 when the key cannot be created or
// opened; 0x96C73AC6 when the text cannot be built; 0x96C73A8B (a bad name) for a residual that is not UTF-8.
// The service is not told.
krb5_error_code apicc_set_default(krb5_context /*context*/, krb5_ccache cache) noexcept {
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\MIT\\Kerberos5", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return KRB5_FCC_PERM;
  }
  char *text = nullptr;
  int length = rt_asprintf(&text, "API:%s", data->residual);
  // With its terminator; 0 when the text is not UTF-8.
  int count = length < 0 ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length + 1, nullptr, 0);
  WCHAR *wide = count > 0 ? static_cast<WCHAR *>(rt_malloc(static_cast<size_t>(count) * sizeof(WCHAR))) : nullptr;
  krb5_error_code rc = 0;
  if (length < 0 || (count > 0 && wide == nullptr)) {
    rc = KRB5_CC_NOMEM;
  } else if (count <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length + 1, wide, count) != count) {
    rc = KRB5_CC_BADNAME;
  } else if (RegSetValueExW(key, L"ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(wide),
                            static_cast<DWORD>(count * sizeof(WCHAR))) != ERROR_SUCCESS) {
    rc = KRB5_FCC_INTERNAL;
  }
  RegCloseKey(key);
  rt_free(wide);
  rt_free(text);
  return rc;
}

}  // extern "C"
