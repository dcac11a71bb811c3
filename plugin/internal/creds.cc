// Single credentials: store, retrieval, iteration and removal, through the conversions between the core
// library's record and the service's.
#include "plugin/internal/cache_data.h"
#include "plugin/internal/convert.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/memory.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::debug_print;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;
using vaultlink::ToCursor;
using vaultlink::ToIterator;

namespace {

// Whether the service's principal `text` names `principal`, compared as principals so that equal names written
// differently (escapes, default realm) still match.
bool SamePrincipal(krb5_context context, const char *text, krb5_const_principal principal) {
  if (text == nullptr || principal == nullptr) return false;
  krb5_principal parsed = nullptr;
  if (krb5_parse_name(context, text, &parsed) != 0) return false;
  bool same = krb5_principal_compare(context, parsed, principal) != 0;
  krb5_free_principal(context, parsed);
  return same;
}

bool Matches(krb5_context context, const cc_cred_union *cred, const krb5_creds *pattern) {
  if (cred == nullptr || cred->cred_type != CC_CRED_V5 || cred->cred.pV5Cred == nullptr) return false;
  const cc_v5_creds &v5 = *cred->cred.pV5Cred;
  if (!SamePrincipal(context, v5.server, pattern->server)) return false;
  return pattern->client == nullptr || SamePrincipal(context, v5.client, pattern->client);
}

// RemoveMatching()
//
// Removes every Kerberos 5 credential of `cache` whose server is the template's server (and whose client is
// the template's client when it has one): the whole cache is walked first and the matches removed afterwards,
// so no removal runs under the service's iterator.  Returns 0; 0x96C73A8D when nothing matches (a template
// without a server matches nothing); the translated code of a failed walk or removal (nothing more is removed
// after a failure); 12 when memory for the list of matches runs out, with nothing removed.
krb5_error_code RemoveMatching(krb5_context context, apiCB *service, ccache_p *cache, const krb5_creds *pattern) {
  if (pattern->server == nullptr) return KRB5_CC_NOTFOUND;
  ccache_cit *iterator = nullptr;
  cc_result code = cc_seq_fetch_creds_begin(service, cache, &iterator);
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);

  cc_cred_union **matches = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  krb5_error_code result = 0;
  for (;;) {
    cc_cred_union *cred = nullptr;
    code = cc_seq_fetch_creds_next(service, &cred, iterator);
    if (code != CC_NOERROR) {
      if (code != CC_END) result = cc_error_to_krb5(context, code);
      break;
    }
    if (!Matches(context, cred, pattern)) {
      if (cred != nullptr) cc_free_creds(service, &cred);
      continue;
    }
    if (count == capacity) {
      size_t grown = capacity == 0 ? 8 : capacity * 2;
      auto **bigger = static_cast<cc_cred_union **>(rt_realloc(matches, grown * sizeof *matches));
      if (bigger == nullptr) {
        cc_free_creds(service, &cred);
        result = vaultlink::kNoMemory;
        break;
      }
      matches = bigger;
      capacity = grown;
    }
    matches[count++] = cred;
  }
  cc_seq_fetch_creds_end(service, &iterator);

  if (result == 0 && count == 0) result = KRB5_CC_NOTFOUND;
  for (size_t i = 0; i < count; ++i) {
    if (result == 0) {
      code = cc_remove_cred(service, cache, *matches[i]);
      // Not found: already gone with an equal credential removed before it, or by another process.
      if (code != CC_NOERROR && code != CC_NOTFOUND) result = cc_error_to_krb5(context, code);
    }
    cc_free_creds(service, &matches[i]);
  }
  rt_free(matches);
  return result;
}

}  // namespace

extern "C" {

// apicc_store()
//
// Adds a copy of `creds` to the handle's service cache, first creating the cache for the remembered principal
// when the handle has none (a destroyed cache comes back).  Returns 0; 0x96C73AC4 for a missing handle;
// 0x96C73AC3 when there is no cache and no remembered principal; the code of apicc_init or of the conversion;
// the translated service code.  `creds` stays the caller's.
krb5_error_code apicc_store(krb5_context context, krb5_ccache cache, krb5_creds *creds) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || creds == nullptr) return KRB5_FCC_INTERNAL;
  if (data->cc_handle == nullptr) {
    if (data->principal == nullptr) return KRB5_FCC_NOFILE;
    result = apicc_init(context, cache, data->principal);
    if (result != 0) return result;
  }
  cc_cred_union cred;
  result = vaultlink::creds_to_cc(context, &cred, creds);
  if (result != 0) return result;
  cc_result code = cc_store(service, data->cc_handle, cred);
  vaultlink::free_cc_creds(context, &cred);
  return code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
}

// apicc_retrieve()
//
// Fills `creds` with the first credential of the cache, in the service's order, that krb5_compare_creds
// matches against `mcreds` with `flags`; the caller releases it with krb5_free_cred_contents.  Returns 0 on a
// match; otherwise the code that ended the walk (0x96C73A8E when the cache holds no match), with every
// credential read on the way released again.
krb5_error_code apicc_retrieve(krb5_context context, krb5_ccache cache, krb5_flags flags, const krb5_creds *mcreds,
                               krb5_creds *creds) noexcept {
  krb5_cc_cursor cursor = nullptr;
  krb5_error_code result = krb5_cc_start_seq_get(context, cache, &cursor);
  if (result != 0) return result;
  for (;;) {
    result = krb5_cc_next_cred(context, cache, &cursor, creds);
    if (result != 0) break;
    if (krb5_compare_creds(context, flags, mcreds, creds)) break;
    krb5_free_cred_contents(context, creds);
  }
  krb5_cc_end_seq_get(context, cache, &cursor);
  return result;
}

// apicc_get_first()
//
// Starts an iteration over the handle's credentials: the cursor is the service's iterator, or none when there
// is no service cache or the service refuses to begin (then the iteration is empty).  Returns 0, the code of
// get_service_context, or 0x96C73AC4 for a missing handle or cursor address.  apicc_end_get releases it.
krb5_error_code apicc_get_first(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (cursor == nullptr) return KRB5_FCC_INTERNAL;
  *cursor = nullptr;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  if (data->cc_handle == nullptr) return 0;
  ccache_cit *iterator = nullptr;
  if (cc_seq_fetch_creds_begin(service, data->cc_handle, &iterator) == CC_NOERROR) *cursor = ToCursor(iterator);
  return 0;
}

// apicc_get_next()
//
// Fills `creds` with the next Kerberos 5 credential of the iteration (released by the caller with
// krb5_free_cred_contents), skipping credentials of other versions.  Returns 0, the conversion's code, or
// 0x96C73A8E at the end, for a cursor of none (or no cursor address), and when the service fails to fetch.
krb5_error_code apicc_get_next(krb5_context context, krb5_ccache /*cache*/, krb5_cc_cursor *cursor,
                               krb5_creds *creds) noexcept {
  apiCB *service = nullptr;
  if (get_service_context(context, &service) != 0) return KRB5_CC_END;
  if (cursor == nullptr || *cursor == nullptr) return KRB5_CC_END;
  ccache_cit *iterator = ToIterator(*cursor);
  for (;;) {
    cc_cred_union *cred = nullptr;
    if (cc_seq_fetch_creds_next(service, &cred, iterator) != CC_NOERROR) {
      if (cred != nullptr) cc_free_creds(service, &cred);
      return KRB5_CC_END;
    }
    if (cred != nullptr && cred->cred_type == CC_CRED_V5) {
      krb5_error_code result = vaultlink::cc_to_creds(context, creds, cred);
      cc_free_creds(service, &cred);
      return result;
    }
    if (cred != nullptr) cc_free_creds(service, &cred);
  }
}

// apicc_end_get()
//
// Ends the iteration and sets the cursor to none, whatever the service answers.  Returns 0 (also for a null
// cursor address or a cursor of none), the translated service code, or 0x96C73AC4 for a missing handle or when
// the service context cannot be had.
krb5_error_code apicc_end_get(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) noexcept {
  apiCB *service = nullptr;
  if (get_service_context(context, &service) != 0) return KRB5_FCC_INTERNAL;
  if (cache == nullptr) {
    debug_print("APIcc: apicc_end_get no cache handle\n");
    return KRB5_FCC_INTERNAL;
  }
  if (cursor == nullptr) return 0;
  cc_result code = CC_NOERROR;
  if (*cursor != nullptr) {
    ccache_cit *iterator = ToIterator(*cursor);
    code = cc_seq_fetch_creds_end(service, &iterator);
  }
  *cursor = nullptr;
  return code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
}

// apicc_remove_cred()
//
// Removes from the service cache the credential that matches `creds`; `flags` are not used.  A template with
// both principals goes to the service, which decides the match.  A template without a client (as the tool's
// credential mode passes) removes every credential whose server is the template's.  Returns 0; 0x96C73AC4 for
// a missing handle; 0x96C73AC3 when there is no service cache; 0x96C73A8D when nothing matches; the code of the
// conversion; the translated service code.
krb5_error_code apicc_remove_cred(krb5_context context, krb5_ccache cache, krb5_flags /*flags*/,
                                  krb5_creds *creds) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || creds == nullptr) return KRB5_FCC_INTERNAL;
  if (data->cc_handle == nullptr) return KRB5_FCC_NOFILE;
  if (creds->client == nullptr) return RemoveMatching(context, service, data->cc_handle, creds);

  cc_cred_union cred;
  result = vaultlink::creds_to_cc(context, &cred, creds);
  if (result != 0) return result;
  cc_result code = cc_remove_cred(service, data->cc_handle, cred);
  vaultlink::free_cc_creds(context, &cred);
  return code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
}

}  // extern "C"
