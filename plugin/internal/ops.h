// The operations of the "API" cache type and the table the core library calls them through.  Every operation
// takes the core library's context first and returns a core-library error code (0 for success), except
// apicc_get_name.
#ifndef PLUGIN_INTERNAL_OPS_H_
#define PLUGIN_INTERNAL_OPS_H_

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"

extern "C" {

// apicc_plugin_init(), apicc_plugin_fini()
//
// init stores the address of the module's constant operations table through `out` and gives 0; a null `out`
// gives -1.  The table lives as long as the module.  fini does nothing.
krb5_error_code apicc_plugin_init(krb5_context context, void **out) noexcept;
void apicc_plugin_fini(void *value) noexcept;

// The operations table: version 3, prefix "API", 24 slots with slot 15 left null.
extern const cache_ops_table apicc_ops;

// Handles and naming.
const char *apicc_get_name(krb5_context context, krb5_ccache cache) noexcept;
krb5_error_code apicc_resolve(krb5_context context, krb5_ccache *cache, const char *residual) noexcept;
krb5_error_code apicc_gen_new(krb5_context context, krb5_ccache *cache) noexcept;
krb5_error_code apicc_init(krb5_context context, krb5_ccache cache, krb5_principal principal) noexcept;
krb5_error_code apicc_destroy(krb5_context context, krb5_ccache cache) noexcept;
krb5_error_code apicc_close(krb5_context context, krb5_ccache cache) noexcept;
krb5_error_code apicc_get_principal(krb5_context context, krb5_ccache cache, krb5_principal *out) noexcept;
krb5_error_code apicc_set_flags(krb5_context context, krb5_ccache cache, krb5_flags flags) noexcept;
krb5_error_code apicc_lastchange(krb5_context context, krb5_ccache cache, krb5_timestamp *out) noexcept;
krb5_error_code apicc_set_kdc_offset(krb5_context context, krb5_ccache cache, krb5_deltat offset) noexcept;
krb5_error_code apicc_get_kdc_offset(krb5_context context, krb5_ccache cache, krb5_deltat *out) noexcept;

// Credentials.
krb5_error_code apicc_store(krb5_context context, krb5_ccache cache, krb5_creds *creds) noexcept;
krb5_error_code apicc_retrieve(krb5_context context, krb5_ccache cache, krb5_flags flags, const krb5_creds *mcreds,
                               krb5_creds *creds) noexcept;
krb5_error_code apicc_get_first(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) noexcept;
krb5_error_code apicc_get_next(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor,
                               krb5_creds *creds) noexcept;
krb5_error_code apicc_end_get(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) noexcept;
krb5_error_code apicc_remove_cred(krb5_context context, krb5_ccache cache, krb5_flags flags,
                                  krb5_creds *creds) noexcept;

// The collection, move and the default cache.
krb5_error_code apicc_get_cache_first(krb5_context context, krb5_cc_cursor *cursor) noexcept;
krb5_error_code apicc_get_cache_next(krb5_context context, krb5_cc_cursor cursor, krb5_ccache *cache) noexcept;
krb5_error_code apicc_end_cache_get(krb5_context context, krb5_cc_cursor cursor) noexcept;
krb5_error_code apicc_move(krb5_context context, krb5_ccache from, krb5_ccache to) noexcept;
krb5_error_code apicc_get_default_name(krb5_context context, char **out) noexcept;
krb5_error_code apicc_set_default(krb5_context context, krb5_ccache cache) noexcept;

}  // extern "C"

namespace vaultlink {

// lock_pair(), unlock_pair()
//
// Take the write locks of a move's two caches, the source's too (a move ends by destroying it under the same
// lock), requesting the lower handle value first (the source when both are equal); a refused second request
// releases the first.  Return the service's result: 0, or the code of the refused request.  unlock_pair
// releases both, the higher handle first, unexamined.
cc_result lock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept;
void unlock_pair(apiCB *service, ccache_p *source, ccache_p *destination) noexcept;

// copy_all_creds()
//
// Stores every credential of `source`, whatever its version, into `destination`; the caller holds the locks it
// wants.  Returns a service result code: 0 when all were copied, else the code that stopped the copy; what was
// copied so far stays in `destination`.
cc_result copy_all_creds(apiCB *service, ccache_p *source, ccache_p *destination) noexcept;

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_OPS_H_
