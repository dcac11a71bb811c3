// Beyond one cache: the enumeration of the service's caches, moving a cache's content into another, and the
// user's default cache.
#include <stdint.h>
#include <string.h>

#include "platform/win32.h"
#include "plugin/internal/cache_data.h"
#include "plugin/internal/names.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/format.h"
#include "runtime/memory.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;
using vaultlink::ToCursor;
using vaultlink::ToIterator;

namespace vaultlink {
namespace {

// The source counts as lower when both handles are equal.
bool SourceIsLower(ccache_p *source, ccache_p *destination) {
  return reinterpret_cast<uintptr_t>(source) <= reinterpret_cast<uintptr_t>(destination);
}

}  // namespace

cc_result lock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  bool source_first = SourceIsLower(source, destination);
  ccache_p *first = source_first ? source : destination;
  ccache_p *second = source_first ? destination : source;
  cc_int32 first_type = source_first ? CC_LOCK_READER : CC_LOCK_WRITER;
  cc_int32 second_type = source_first ? CC_LOCK_WRITER : CC_LOCK_READER;
  cc_result code = cc_lock_request(service, first, first_type);
  if (code != CC_NOERROR) return code;
  code = cc_lock_request(service, second, second_type);
  if (code != CC_NOERROR) {
    cc_lock_request(service, first, CC_LOCK_UNLOCK);
    return code;
  }
  return CC_NOERROR;
}

void unlock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  bool source_lower = SourceIsLower(source, destination);
  cc_lock_request(service, source_lower ? destination : source, CC_LOCK_UNLOCK);
  cc_lock_request(service, source_lower ? source : destination, CC_LOCK_UNLOCK);
}

cc_result copy_all_creds(apiCB *service, ccache_p *source, ccache_p *destination) noexcept {
  cc_result code = lock_pair(service, source, destination);
  if (code != CC_NOERROR && code != CC_NOT_SUPP) return code;  // Without lock support the copy goes on.
  ccache_cit *iterator = nullptr;
  code = cc_seq_fetch_creds_begin(service, source, &iterator);
  if (code != CC_NOERROR) {
    unlock_pair(service, source, destination);
    return code;
  }
  for (;;) {
    cc_cred_union *cred = nullptr;
    code = cc_seq_fetch_creds_next(service, &cred, iterator);
    if (code != CC_NOERROR) break;
    if (cred == nullptr) continue;
    code = cc_store(service, destination, *cred);  // As the service holds it, whatever its version.
    cc_free_creds(service, &cred);
    if (code != CC_NOERROR) break;
  }
  cc_seq_fetch_creds_end(service, &iterator);
  unlock_pair(service, source, destination);
  return code == CC_END ? CC_NOERROR : code;
}

}  // namespace vaultlink

extern "C" {

// apicc_get_cache_first()
//
// Starts an enumeration of the service's caches; the cursor is the service's iterator, released by
// apicc_end_cache_get.  Returns 0, the translated service code, 0x96C73AC4 for a missing cursor address, or the
// code of get_service_context.
krb5_error_code apicc_get_cache_first(krb5_context context, krb5_cc_cursor *cursor) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return KRB5_FCC_INTERNAL;
  ccache_cit *iterator = nullptr;
  cc_result code = cc_seq_fetch_NCs_begin(service, &iterator);
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);
  *cursor = ToCursor(iterator);
  return 0;
}

// apicc_get_cache_next()
//
// A new handle of this type for the next service cache, named "API:" + its name and opened afresh; the caller
// closes it.  Returns 0; 0x96C73A8E at the end, for a cursor of none, when the service fails to fetch and for a
// cache without a name (which ends the enumeration); 0x96C73AC4 with an attached text when the full name does
// not fit 1024 bytes; the core library's code when the name cannot be resolved.  The service handle and name
// of the step are always given back.
krb5_error_code apicc_get_cache_next(krb5_context context, krb5_cc_cursor cursor, krb5_ccache *cache) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return KRB5_CC_END;
  if (cache == nullptr) return KRB5_FCC_INTERNAL;

  ccache_p *found = nullptr;
  char *name = nullptr;
  if (cc_seq_fetch_NCs_next(service, &found, ToIterator(cursor)) != CC_NOERROR) {
    result = KRB5_CC_END;
  } else {
    cc_get_name(service, found, &name);  // Its result is not needed: a missing name says enough.
    if (name == nullptr) {
      result = KRB5_CC_END;
    } else {
      char full_name[1024];
      if (!vaultlink::FormatPrefixedName(full_name, sizeof full_name, "API:", name)) {
        krb5_set_error_message(context, KRB5_FCC_INTERNAL, "APIcc: Buffer overflow while constructing cache name");
        result = KRB5_FCC_INTERNAL;
      } else {
        result = krb5_cc_resolve(context, full_name, cache);
      }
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

// apicc_move()
//
// Gives the destination the source's principal and every credential of the source, then destroys the source
// cache and releases the source handle's record (the core library frees the handle itself).  Returns 0; the
// code of get_service_context; 0x96C73AC4 for a missing source handle or when both handles are the same;
// 0x96C73AC3 when the source has no service cache; the code of apicc_get_principal or apicc_init; the
// translated service code when locking or copying fails, with the source kept and the destination holding what
// was copied so far.  Moving a cache onto a handle of the same service cache keeps every credential: nothing
// is re-created or copied, the destination takes over the source's open service handle when it has none.
krb5_error_code apicc_move(krb5_context context, krb5_ccache from, krb5_ccache to) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *source = ToCacheData(from);
  if (source == nullptr || from == to) return KRB5_FCC_INTERNAL;
  if (source->cc_handle == nullptr) return KRB5_FCC_NOFILE;

  apicc_cache_data *destination = ToCacheData(to);
  if (destination != nullptr && strcmp(source->residual, destination->residual) == 0) {
    // Re-creating the destination would empty the very cache being moved, and destroying the source would then
    // remove it: the move is already complete.
    if (destination->cc_handle == nullptr) {
      destination->cc_handle = source->cc_handle;
      source->cc_handle = nullptr;
    }
    if (destination->principal == nullptr) {
      destination->principal = source->principal;
      source->principal = nullptr;
    }
    apicc_close(context, from);
    return 0;
  }

  krb5_principal principal = nullptr;
  result = apicc_get_principal(context, from, &principal);
  if (result != 0) return result;
  result = apicc_init(context, to, principal);
  krb5_free_principal(context, principal);
  if (result != 0) return result;

  cc_result code = vaultlink::copy_all_creds(service, source->cc_handle, destination->cc_handle);
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);
  apicc_destroy(context, from);
  apicc_close(context, from);
  return 0;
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
// user's "SOFTWARE\MIT\Kerberos5" key, created when missing, its size counting the terminator.  Returns 0;
// 0x96C73AC4 for a missing handle or a failed write; 0x96C73AC2 when the key cannot be created or opened;
// 0x96C73AC6 when the text cannot be built.  The service is not told.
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
  if (length < 0) {
    RegCloseKey(key);
    return KRB5_CC_NOMEM;
  }
  LSTATUS status = RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                  static_cast<DWORD>(length) + 1);
  RegCloseKey(key);
  rt_free(text);
  return status != ERROR_SUCCESS ? KRB5_FCC_INTERNAL : 0;
}

}  // extern "C"
