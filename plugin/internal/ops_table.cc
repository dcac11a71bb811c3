// The constant operations table of the "API" cache type and the descriptor functions that hand it out.
#include <stddef.h>

#include "plugin/internal/ops.h"

// The table layout the core library reads: version, prefix, then 24 pointer-sized slots.
static_assert(offsetof(cache_ops_table, prefix) == 8 && offsetof(cache_ops_table, get_name) == 16);
static_assert(offsetof(cache_ops_table, get_version) == 16 + 14 * sizeof(void *));
static_assert(offsetof(cache_ops_table, get_kdc_offset) == 16 + 23 * sizeof(void *));
static_assert(sizeof(cache_ops_table) == 16 + 24 * sizeof(void *));
static_assert(offsetof(cache_plugin_descriptor, init) == 8 && offsetof(cache_plugin_descriptor, fini) == 16);

extern "C" {

constinit const cache_ops_table apicc_ops = {
    .version = KRB5_CC_OPS_VERSION,
    .prefix = "API",
    .get_name = apicc_get_name,
    .resolve = apicc_resolve,
    .gen_new = apicc_gen_new,
    .init = apicc_init,
    .destroy = apicc_destroy,
    .close = apicc_close,
    .store = apicc_store,
    .retrieve = apicc_retrieve,
    .get_principal = apicc_get_principal,
    .get_first = apicc_get_first,
    .get_next = apicc_get_next,
    .end_get = apicc_end_get,
    .remove_cred = apicc_remove_cred,
    .set_flags = apicc_set_flags,
    .get_version = nullptr,  // This type answers no version of its own.
    .get_cache_first = apicc_get_cache_first,
    .get_cache_next = apicc_get_cache_next,
    .end_cache_get = apicc_end_cache_get,
    .move = apicc_move,
    .get_default_name = apicc_get_default_name,
    .set_default = apicc_set_default,
    .lastchange = apicc_lastchange,
    .set_kdc_offset = apicc_set_kdc_offset,
    .get_kdc_offset = apicc_get_kdc_offset,
};

krb5_error_code apicc_plugin_init(krb5_context /*context*/, void **out) noexcept {
  if (out == nullptr) return -1;
  *out = const_cast<cache_ops_table *>(&apicc_ops);  // The core library only reads the table.
  return 0;
}

void apicc_plugin_fini(void * /*value*/) noexcept {}

}  // extern "C"
