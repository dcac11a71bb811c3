// Plug-in modules that the core library must skip, one per QWTEST_BAD_KIND: 1 hands out a table of version 2,
// 2 exports no ccache_ops at all, 3 fails its init.
#include "contracts/quenwick.h"

namespace {

// An older table: its slots are never looked at, since the version alone makes the library refuse it.
cache_ops_table MakeOldTable() {
  cache_ops_table table{};
  table.version = 2;
  table.prefix = "QWOLD";
  return table;
}
const cache_ops_table old_table = MakeOldTable();

[[maybe_unused]] krb5_error_code OldInit(krb5_context, void **out) {
  *out = const_cast<cache_ops_table *>(&old_table);
  return 0;
}

[[maybe_unused]] krb5_error_code FailingInit(krb5_context, void **) { return KRB5_CC_IO; }

}  // namespace

#if QWTEST_BAD_KIND == 1
extern "C" const cache_plugin_descriptor ccache_ops = {0, OldInit, nullptr};
#elif QWTEST_BAD_KIND == 2
extern "C" const int qwtest_not_a_plugin = 1;
#else
extern "C" const cache_plugin_descriptor ccache_ops = {0, FailingInit, nullptr};
#endif
