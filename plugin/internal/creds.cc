// Single credentials: store, retrieval, iteration and removal, through the conversions between the core
// library's record and the service's.
#include "plugin/internal/cache_data.h"
#include "plugin/internal/convert.h"
#include "plugin/internal/names.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/memory.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::debug_print;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;
using vaultlink::ToCursor;
using vaultlink::ToIterator;
using vaultlink::attach_message;
using vaultlink::attach_service_message;

namespace {

bool Matches(krb5_context context, const cc_cred_union *cred, const krb5_creds *pattern) {
  if (cred == nullptr || cred->cred_type != CC_CRED_V5 || cred->cred.pV5Cred == nullptr) return false;
  const cc_v5_creds &v5 = *cred->cred.pV5Cred;
  if (!vaultlink::same_principal(context, v5.server, pattern->server)) return false;
  return pattern->client == nullptr || vaultlink::same_principal(context, v5.client, pattern->client);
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
// 0x96C73AC3 when there is no cache and no remembered principal; the code of apicc_init; 22 with a message when
// a length or time of the credential does not fit the service's form; the conversion's code; the translated
// service code with a message naming the cache (a cache removed meanwhile is said to no longer exist, and a
// damaged one gives the bad-format code: nothing is appended to it).  `creds` stays the caller's.
krb5_error_code apicc_store(krb5_context context, krb5_ccache cache, krb5_creds *creds) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || creds == nullptr) return KRB5_FCC_INTERNAL;
  if (!vaultlink::fits_cc_form(*creds)) {
    attach_message(context, vaultlink::kDoesNotFit,
                   "Cannot store a credential in API:%s: a byte block of 4 GiB or more, or a time before 1970 or "
                   "after 2106, does not fit the credentials store",
                   data->residual);
    return vaultlink::kDoesNotFit;
  }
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
  if (code == CC_NOERROR) return 0;
  result = cc_error_to_krb5(context, code);
  if (code == CC_NO_EXIST) {
    krb5_set_error_message(context, result, "API:%s no longer exists: it was removed while a credential was being stored",
                           data->residual);
  } else {
    attach_service_message(context, result, code, "Cannot store a credential in API:%s", data->residual);
  }
  return result;
}

// apicc_retrieve()
//
// Fills `creds` with the first credential of the cache, in the service's order, that krb5_compare_creds
// matches against `mcreds` with `flags`; the caller releases it with krb5_free_cred_contents.  Returns 0 on a
// match; 0x96C73A8D (not found, the code callers test before fetching a new ticket) when the cache holds no
// match; otherwise the code that broke the walk off.  Every credential read on the way is released again.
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
  return result == KRB5_CC_END ? KRB5_CC_NOTFOUND : result;
}

// apicc_get_first()
//
// Starts an iteration over the handle's credentials: the cursor is the service's iterator, or none when there
// is no service cache (an empty iteration).  Returns 0; the translated service code with a message naming the
// cache when the service cannot begin (a damaged, removed or refused cache never looks empty); the code of
// get_service_context; 0x96C73AC4 for a missing handle or cursor address.  apicc_end_get releases it.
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
  cc_result code = cc_seq_fetch_creds_begin(service, data->cc_handle, &iterator);
  if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
    attach_service_message(context, result, code, "Cannot read the credentials of API:%s", data->residual);
    return result;
  }
  *cursor = ToCursor(iterator);
  return 0;
}

// apicc_get_next()
//
// Fills `creds` with the next Kerberos 5 credential of the iteration (released by the caller with
// krb5_free_cred_contents), skipping credentials of other versions.  Returns 0; 0x96C73A8E at the end and for a
// cursor of none (or no cursor address); the translated service code with a message naming the cache when a
// fetch fails (the iteration is then incomplete, never taken for its end); the conversion's code.
krb5_error_code apicc_get_next(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor,
                               krb5_creds *creds) noexcept {
  apiCB *service = nullptr;
  if (get_service_context(context, &service) != 0) return KRB5_CC_END;
  if (cursor == nullptr || *cursor == nullptr) return KRB5_CC_END;
  ccache_cit *iterator = ToIterator(*cursor);
  for (;;) {
    cc_cred_union *cred = nullptr;
    cc_result code = cc_seq_fetch_creds_next(service, &cred, iterator);
    if (code != CC_NOERROR) {
      if (cred != nullptr) cc_free_creds(service, &cred);
      if (code == CC_END) return KRB5_CC_END;
      krb5_error_code result = cc_error_to_krb5(context, code);
      apicc_cache_data *data = ToCacheData(cache);
      attach_service_message(context, result, code, "Cannot read the credentials of API:%s",
                             data != nullptr && data->residual != nullptr ? data->residual : "");
      return result;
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
  if (creds->client == nullptr) {
    result = RemoveMatching(context, service, data->cc_handle, creds);
  } else {
    cc_cred_union cred;
    result = vaultlink::creds_to_cc(context, &cred, creds);
    if (result != 0) return result;
    cc_result code = cc_remove_cred(service, data->cc_handle, cred);
    vaultlink::free_cc_creds(context, &cred);
    result = code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
  }
  // No match is an answer of its own; anything else names the cache.
  if (result != 0 && result != KRB5_CC_NOTFOUND && result != vaultlink::kNoMemory) {
    attach_message(context, result, "Cannot remove credentials from API:%s", data->residual);
  }
  return result;
}

}  // extern "C"
