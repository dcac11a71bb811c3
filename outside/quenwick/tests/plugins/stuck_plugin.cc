// A cache-type plug-in for the tests whose enumeration never gets anywhere: type "QWSTUCK", whose every step
// of the collection walk fails with an input/output error and hands out nothing.
#include "contracts/quenwick.h"

extern "C" {
extern const cache_plugin_descriptor ccache_ops;
}

namespace {

const char *GetName(krb5_context, krb5_ccache) { return ""; }
krb5_error_code Resolve(krb5_context, krb5_ccache *, const char *) { return KRB5_CC_NOSUPP; }
krb5_error_code Close(krb5_context, krb5_ccache) { return 0; }

int cursor_value;
krb5_error_code GetCacheFirst(krb5_context, krb5_cc_cursor *cursor) {
  *cursor = &cursor_value;
  return 0;
}
krb5_error_code GetCacheNext(krb5_context context, krb5_cc_cursor, krb5_ccache *) {
  krb5_set_error_message(context, KRB5_CC_IO, "QWSTUCK: the walk is stuck");
  return KRB5_CC_IO;
}
krb5_error_code EndCacheGet(krb5_context, krb5_cc_cursor) { return 0; }

cache_ops_table MakeTable() {
  cache_ops_table table{};
  table.version = KRB5_CC_OPS_VERSION;
  table.prefix = "QWSTUCK";
  table.get_name = GetName;
  table.resolve = Resolve;
  table.close = Close;
  table.get_cache_first = GetCacheFirst;
  table.get_cache_next = GetCacheNext;
  table.end_cache_get = EndCacheGet;
  return table;
}
const cache_ops_table table = MakeTable();

krb5_error_code Init(krb5_context, void **out) {
  *out = const_cast<cache_ops_table *>(&table);
  return 0;
}

}  // namespace

extern "C" const cache_plugin_descriptor ccache_ops = {0, Init, nullptr};
