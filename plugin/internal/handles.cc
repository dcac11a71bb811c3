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
// (Re)creates the handle's service cache for `principal`, closing an open service handle first, and remembers
// a copy of the principal.  Returns 0; 0x96C73AC4 for a missing handle; the core library's code when the
// principal cannot be turned into text; the translated service code when the service refuses to create the
// cache, with the remembered principal unchanged.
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

  if (data->cc_handle != nullptr) cc_close(service, &data->cc_handle);
  cc_result code = cc_create(service, data->residual, text, CC_CRED_V5, 0, &data->cc_handle);
  if (code != CC_NOERROR) {
    result = cc_error_to_krb5(context, code);
  } else {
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
// missing handle; the translated service code when the service refuses.
krb5_error_code apicc_destroy(krb5_context context, krb5_ccache cache) noexcept {
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return KRB5_FCC_INTERNAL;
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (data->cc_handle == nullptr) return 0;
  cc_result code = cc_destroy(service, &data->cc_handle);
  return code != CC_NOERROR ? cc_error_to_krb5(context, code) : 0;
}

// apicc_get_principal()
//
// A new copy of the cache's principal through `out`, released by the caller with krb5_free_principal: the
// remembered one when the record has it, else the service's (not remembered).  Returns 0; 0x96C73AC4 for a
// missing handle or output; 0x96C73AC3 when there is neither a service cache nor a remembered principal; the
// translated service code; the core library's code of the copy or the parse.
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
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);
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
// The service's last change time, the same for every cache, through `out`.  Returns 0, the translated service
// code, 0x96C73AC4 for a missing output, or the code of get_service_context.
krb5_error_code apicc_lastchange(krb5_context context, krb5_ccache /*cache*/, krb5_timestamp *out) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  if (out == nullptr) return KRB5_FCC_INTERNAL;
  cc_time_t time = 0;
  cc_result code = cc_get_change_time(service, &time);
  if (code != CC_NOERROR) return cc_error_to_krb5(context, code);
  *out = time;  // Sign-extended from the service's 32 bits.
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
