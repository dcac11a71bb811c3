// Operations on whole caches: unique names, creation for a principal, destruction, the principal, the change
// time and the per-handle settings.
#include "platform/win32.h"
#include "plugin/internal/cache_data.h"
#include "plugin/internal/names.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::debug_print;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;
using vaultlink::attach_message;
using vaultlink::attach_service_message;

extern "C" {

// apicc_gen_new()
//
// Resolves the prepared handle at `cache` for a new name "krb5cc-" + a fresh UUID text; the service has no
// such cache until apicc_init or apicc_store.  Returns what apicc_resolve gives, the code of
// get_service_context, or 0x96C73AC4 with an attached text when no UUID or name can be made.
krb5_error_code apicc_gen_new(krb5_context context, krb5_ccache *cache) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;

  UUID uuid;
  RPC_STATUS status = UuidCreateSequential(&uuid);
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {  // Unique to this computer is enough.
    krb5_set_error_message(context, KRB5_FCC_INTERNAL, "APIcc: Can't generate UUID");
    return KRB5_FCC_INTERNAL;
  }
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK) {
    krb5_set_error_message(context, KRB5_FCC_INTERNAL, "APIcc: Out of memory while unparsing UUID");
    return KRB5_FCC_INTERNAL;
  }
  char name[46];
  bool fits = vaultlink::FormatPrefixedName(name, sizeof name, "krb5cc-", reinterpret_cast<const char *>(text));
  RpcStringFreeA(&text);
  if (!fits) {
    krb5_set_error_message(context, KRB5_FCC_INTERNAL,
                           "APIcc: Buffer overflow while generating unique cache name");
    return KRB5_FCC_INTERNAL;
  }
  return apicc_resolve(context, cache, name);
}

// apicc_init()
//
// Creates the handle's service cache for `principal` and remembers a copy of the principal.  A handle with an
// open service cache is initialised on purpose: the cache is made afresh, empty.  A handle without one (the
// cache did not exist when it was opened, or was destroyed through it) may meet a cache that another process
// has just made: that cache is kept as it is when it is for the same principal.  Returns 0; 0x96C73AC4 for a
// missing handle; the core library's code when the principal cannot be turned into text; 0x96C73AC5 with a
// message when another process made the cache for another principal; the translated service code with a
// message when the service refuses.  On failure the handle and the cache are as they were.
krb5_error_code apicc_init(krb5_context context, krb5_ccache cache, krb5_principal principal) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) {
    debug_print("APIcc: apicc_init no cache handle\n");
    return KRB5_FCC_INTERNAL;
  }
  char *text = nullptr;
  result = krb5_unparse_name(context, principal, &text);
  if (result != 0) return result;

  bool keep_existing = data->cc_handle == nullptr;
  ccache_p *made = nullptr;
  cc_result code =
      cc_create(service, data->residual, text, CC_CRED_V5, keep_existing ? CC_CREATE_KEEP_EXISTING : 0, &made);
  // A service that does not know the flag (it answers CC_BAD_PARM) is asked the plain way.
  if (keep_existing && code == CC_BAD_PARM) code = cc_create(service, data->residual, text, CC_CRED_V5, 0, &made);
  if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
    attach_service_message(context, result, code, "Cannot create API:%s", data->residual);
  } else if (keep_existing) {
    // The cache may be one that another process made meanwhile: it is ours only when it is for our principal.
    char *owner = nullptr;
    code = cc_get_principal(service, made, &owner);
    if (code != CC_NOERROR) {
      result = cc_error_to_krb5(context, code);
      attach_service_message(context, result, code, "Cannot read the principal of API:%s", data->residual);
    } else if (!vaultlink::same_principal(context, owner, principal)) {
      result = KRB5_CC_WRITE;
      attach_message(context, result, "API:%s was made meanwhile for %s, not %s", data->residual,
                     owner != nullptr ? owner : "(no principal)", text);
    }
    if (owner != nullptr) cc_free_principal(service, &owner);
    if (result != 0) cc_close(service, &made);
  }
  if (result == 0) {
    if (data->cc_handle != nullptr) cc_close(service, &data->cc_handle);
    data->cc_handle = made;
    // Copy before releasing: `principal` may be the record's own (apicc_store passes it).
    krb5_principal copy = nullptr;
    if (krb5_copy_principal(context, principal, &copy) != 0) copy = nullptr;
    if (data->principal != nullptr) krb5_free_principal(context, data->principal);
    data->principal = copy;
  }
  krb5_free_unparsed_name(context, text);
  return result;
}

// apicc_destroy()
//
// Removes the handle's service cache; the record keeps its residual and principal until apicc_close, so a later
// apicc_store creates the cache again.  Returns 0 (also when there is no service cache); 0x96C73AC4 for a
// missing handle; the translated service code with a message naming the cache when the service refuses, and
// then the handle stays open on the cache that is still there.
krb5_error_code apicc_destroy(krb5_context context, krb5_ccache cache) noexcept {
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (data->cc_handle == nullptr) return 0;
  // The cache's write lock is taken through the handle first: a cache that another process holds is refused
  // with the handle as it was, still reaching its cache, for the service releases the handle of a cc_destroy
  // whatever becomes of the cache.  (A service without locks destroys it unlocked.)
  cc_result code = cc_lock_request(service, data->cc_handle, CC_LOCK_WRITER);
  if (code == CC_NOERROR || code == CC_NOT_SUPP) {
    code = cc_destroy(service, &data->cc_handle);
    if (code == CC_NOERROR) return 0;
  }
  result = cc_error_to_krb5(context, code);
  attach_service_message(context, result, code, "Cannot destroy API:%s", data->residual);
  if (data->cc_handle != nullptr) {
    cc_lock_request(service, data->cc_handle, CC_LOCK_UNLOCK);
    return result;
  }
  // The service releases the handle even when the cache stays: open it again, so that the handle still reaches
  // the cache it failed to destroy (and a second destroy tries again rather than finding nothing to do).
  if (cc_open(service, data->residual, CC_CRED_V5, 0, &data->cc_handle) != CC_NOERROR) data->cc_handle = nullptr;
  return result;
}

// apicc_get_principal()
//
// A new copy of the cache's principal through `out`, released by the caller with krb5_free_principal: the
// remembered one when the record has it, else the service's (not remembered).  Returns 0; 0x96C73AC4 for a
// missing handle or output; 0x96C73AC3 when there is neither a service cache nor a remembered principal; the
// translated service code with a message naming the cache; the core library's code of the copy or the parse.
krb5_error_code apicc_get_principal(krb5_context context, krb5_ccache cache, krb5_principal *out) noexcept {
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || out == nullptr) return KRB5_FCC_INTERNAL;
  if (data->principal != nullptr) return krb5_copy_principal(context, data->principal, out);
  if (data->cc_handle == nullptr) return KRB5_FCC_NOFILE;
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  char *text = nullptr;
  cc_result code = cc_get_principal(service, data->cc_handle, &text);
  if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
    attach_service_message(context, result, code, "Cannot read the principal of API:%s", data->residual);
    return result;
  }
  if (text == nullptr) return KRB5_CC_NOTFOUND;
  result = krb5_parse_name(context, text, out);
  cc_free_principal(service, &text);
  return result;
}

// apicc_set_flags()
//
// Records `flags` in the handle; nothing consults them.  Returns 0, 0x96C73AC4 for a missing handle, or the code
// of get_service_context.
krb5_error_code apicc_set_flags(krb5_context context, krb5_ccache cache, krb5_flags flags) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  data->flags = flags;
  return 0;
}

// apicc_lastchange()
//
// The service's last change time, the same for every cache, through `out`, read as the unsigned 32-bit count
// of seconds it is.  Returns 0, the translated service
// code, 0x96C73AC4 for a missing output, or the code of get_service_context.
krb5_error_code apicc_lastchange(krb5_context context, krb5_ccache /*cache*/, krb5_timestamp *out) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (out == nullptr) return KRB5_FCC_INTERNAL;
  cc_time_t time = 0;
  cc_result code = cc_get_change_time(service, &time);
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);
  *out = static_cast<uint32_t>(time);  // The service's unsigned count of seconds, also from 2038 on.
  return 0;
}

// apicc_set_kdc_offset(), apicc_get_kdc_offset()
//
// Record and read back the handle's clock offset to the key distribution centre, which only the core library
// uses; a handle whose offset was never set gives 0.  Return 0, 0x96C73AC4 for a missing handle or output, or
// the code of get_service_context.
krb5_error_code apicc_set_kdc_offset(krb5_context context, krb5_ccache cache, krb5_deltat offset) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  data->kdc_offset = offset;
  return 0;
}

krb5_error_code apicc_get_kdc_offset(krb5_context context, krb5_ccache cache, krb5_deltat *out) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || out == nullptr) return KRB5_FCC_INTERNAL;
  *out = data->kdc_offset;
  return 0;
}

}  // extern "C"
