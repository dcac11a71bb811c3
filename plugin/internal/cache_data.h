// The per-handle record of an "API" cache handle, kept in the handle's type-data item from apicc_resolve to
// apicc_close.
#ifndef PLUGIN_INTERNAL_CACHE_DATA_H_
#define PLUGIN_INTERNAL_CACHE_DATA_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"

// apicc_cache_data
//
// Everything the plug-in knows about one cache handle.  `residual` is a private copy (rt_strdup, released with
// rt_free); `cc_handle` is the open service cache or null while the service holds no such cache; `principal` is
// owned (krb5_free_principal).  `flags` and `kdc_offset` only serve the core library and are never stored in
// the service.
struct apicc_cache_data {
  char *residual;
  ccache_p *cc_handle;
  krb5_flags flags;
  krb5_principal principal;
  int64_t kdc_offset;
};

// The core library's handle layout the plug-in relies on: the operations table, then the type-data item.
static_assert(offsetof(krb5_ccache_data, ops) == 0);
static_assert(offsetof(krb5_ccache_data, data) == sizeof(void *));
static_assert(sizeof(krb5_data) == 16 && offsetof(krb5_data, data) == 8);

namespace vaultlink {

// ToCacheData()
//
// The only place a handle's type-data item becomes our record.  Returns null for a null handle and for a
// handle whose record was never made or has been released, so callers treat both like a missing handle.
inline apicc_cache_data *ToCacheData(krb5_ccache cache) {
  if (cache == nullptr || cache->data.data == nullptr || cache->data.length < sizeof(apicc_cache_data)) {
    return nullptr;
  }
  return static_cast<apicc_cache_data *>(cache->data.data);
}

// ToIterator(), ToCursor()
//
// Cursors of both kinds are the service's iterator itself, kept by the core library in its pointer-sized
// cursor value and handed back unchanged; null means none.
inline ccache_cit *ToIterator(krb5_cc_cursor cursor) { return static_cast<ccache_cit *>(cursor); }
inline krb5_cc_cursor ToCursor(ccache_cit *iterator) { return iterator; }

}  // namespace vaultlink

#endif  // PLUGIN_INTERNAL_CACHE_DATA_H_
