// Opening a cache by name, asking its name and closing it: the life of the per-handle record.
#include "plugin/internal/cache_data.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/memory.h"

using vaultlink::cc_error_to_krb5;
using vaultlink::debug_print;
using vaultlink::get_service_context;
using vaultlink::ToCacheData;

extern "C" {

// apicc_resolve()
//
// Gives the core library's prepared handle at `cache` its record for the service cache `residual`, opening the
// cache when the service has it (and remembering its principal) and leaving it unopened when the service has no
// such cache.  Returns 0; 0x96C73AC3 when the service cannot be initialised; 0x96C73AC6 when the record or the
// copy of the residual cannot be allocated; the translated service code with a message naming the cache when
// the service refuses to open it.  On failure the handle has no record.  The record is released by apicc_close.
krb5_error_code apicc_resolve(krb5_context context, krb5_ccache *cache, const char *residual) noexcept {
  if (cache == nullptr || *cache == nullptr) return KRB5_FCC_INTERNAL;
  krb5_ccache handle = *cache;
  apiCB *service = nullptr;
  if (get_service_context(context, &service) != 0) {
    krb5_set_error_message(context, KRB5_FCC_NOFILE, "Failed to initialize API: ccache library");
    return KRB5_FCC_NOFILE;
  }
  if (residual == nullptr) return KRB5_CC_BADNAME;
  if (krb5_data_alloc(&handle->data, sizeof(apicc_cache_data)) != 0) {
    debug_print("APIcc: apicc_resolve malloc failed\n");
    return KRB5_CC_NOMEM;
  }
  apicc_cache_data *data = ToCacheData(handle);
  *data = apicc_cache_data{rt_strdup(residual), nullptr, 0, nullptr, 0};
  if (data->residual == nullptr) {
    krb5_data_free(&handle->data);
    debug_print("APIcc: apicc_resolve malloc failed\n");
    return KRB5_CC_NOMEM;
  }

  cc_result code = cc_open(service, residual, CC_CRED_V5, 0, &data->cc_handle);
  if (code == CC_NOERROR) {
    char *text = nullptr;
    if (cc_get_principal(service, data->cc_handle, &text) == CC_NOERROR && text != nullptr) {
      // A principal the core library cannot parse is simply not remembered.
      if (krb5_parse_name(context, text, &data->principal) != 0) data->principal = nullptr;
      cc_free_principal(service, &text);
    }
    return 0;
  }
  if (code == CC_NOTFOUND || code == CC_NO_EXIST) return 0;  // Created later by apicc_init or apicc_store.

  krb5_error_code result = cc_error_to_krb5(context, code);
  vaultlink::attach_service_message(context, result, code, "Cannot open API:%s", data->residual);
  rt_free(data->residual);
  data->residual = nullptr;
  krb5_data_free(&handle->data);
  return result;
}

// apicc_get_name()
//
// The handle's residual itself, valid until the handle is closed; a null handle (or one without a record)
// gives an empty text owned by the module.  Never null.
const char *apicc_get_name(krb5_context /*context*/, krb5_ccache cache) noexcept {
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr || data->residual == nullptr) return "";
  return data->residual;
}

// apicc_close()
//
// Releases the handle's record and everything it owns, closing the service handle; the service cache itself
// stays.  Returns 0 (also for a null handle or one without a record), or the code of get_service_context, in
// which case nothing is released.  The core library frees its own handle afterwards.
krb5_error_code apicc_close(krb5_context context, krb5_ccache cache) noexcept {
  apiCB *service = nullptr;
  krb5_error_code result = get_service_context(context, &service);
  if (result != 0) return result;
  apicc_cache_data *data = ToCacheData(cache);
  if (data == nullptr) return 0;
  if (data->residual != nullptr) {
    rt_free(data->residual);
    data->residual = nullptr;
  }
  if (data->cc_handle != nullptr) cc_close(service, &data->cc_handle);
  if (data->principal != nullptr) krb5_free_principal(context, data->principal);
  *data = apicc_cache_data{};
  krb5_data_free(&cache->data);
  return 0;
}

}  // extern "C"
