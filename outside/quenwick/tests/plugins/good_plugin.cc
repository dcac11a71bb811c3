// A small cache-type plug-in for the tests: type "QWTEST", version-3 table, every slot filled (but slot 15).
// Its caches live in the core library's MEMORY type under a "qwtest-" name; the plug-in counts the calls of
// each slot so tests can see that the public calls reach it.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "contracts/quenwick.h"

extern "C" {
// qwtest_slot_calls[i] counts the calls of slot i (1 to 24).
int qwtest_slot_calls[25];
// Declared inside the C linkage block to match the definition at the end, since the library finds
// the descriptor by this exported name.
extern const cache_plugin_descriptor ccache_ops;
}

namespace {

// Holds names without the "qwtest-" prefix and without duplicates. Init adds, Destroy removes, and
// the collection walk reads by index.
std::vector<std::string> names;  // Caches initialised through this type, in creation order.
// Only the part after the type prefix is kept. SetDefault replaces it and GetDefaultName hands out
// a copy.
std::string default_name = "testdefault";

// The inner MEMORY handle is put in data.data by Resolve and cleared by Close, so it can be used
// only between those two calls.
krb5_ccache Inner(krb5_ccache cache) { return static_cast<krb5_ccache>(cache->data.data); }

// The result points seven characters into the inner cache's name, turning "qwtest-slots" into
// "slots". It is not a separate allocation, so there is nothing for the caller to free.
const char *GetName(krb5_context context, krb5_ccache cache) {
  ++qwtest_slot_calls[1];
  return krb5_cc_get_name(context, Inner(cache)) + strlen("qwtest-");
}

// Fills in a handle that the caller has already allocated. For "slots" it opens
// "MEMORY:qwtest-slots" and keeps that handle as its data. A refusal or a failed resolve returns
// before the caller's handle is touched.
krb5_error_code Resolve(krb5_context context, krb5_ccache *cache, const char *residual) {
  ++qwtest_slot_calls[2];
  if (strcmp(residual, "refuse") == 0) return KRB5_CC_BADNAME;
  krb5_ccache inner = nullptr;
  krb5_error_code rc = krb5_cc_resolve(context, ("MEMORY:qwtest-" + std::string(residual)).c_str(), &inner);
  if (rc != 0) return rc;
  (*cache)->data.data = inner;
  (*cache)->data.length = sizeof(krb5_ccache_data);
  return 0;
}

// The counter lasts as long as the module, giving "unique1", then "unique2". The work goes through
// Resolve, so slot 2 is counted as well. The new cache is not listed until Init succeeds on it.
krb5_error_code GenNew(krb5_context context, krb5_ccache *cache) {
  ++qwtest_slot_calls[3];
  static int counter = 0;
  return Resolve(context, cache, ("unique" + std::to_string(++counter)).c_str());
}

// The name is recorded only after the inner initialise succeeds, and only once, so initialising a
// cache again does not make the collection walk list it twice.
krb5_error_code Init(krb5_context context, krb5_ccache cache, krb5_principal principal) {
  ++qwtest_slot_calls[4];
  krb5_error_code rc = krb5_cc_initialize(context, Inner(cache), principal);
  std::string name = krb5_cc_get_name(context, Inner(cache)) + strlen("qwtest-");
  bool known = false;
  for (const std::string &n : names) known = known || n == name;
  if (rc == 0 && !known) names.push_back(name);
  return rc;
}

// Destroying a cache uses up the handle it is given, yet Close still has to release the inner
// handle held here. The inner cache is therefore destroyed through a second handle resolved from
// the same name.
krb5_error_code Destroy(krb5_context context, krb5_ccache cache) {
  ++qwtest_slot_calls[5];
  std::string name = krb5_cc_get_name(context, Inner(cache)) + strlen("qwtest-");
  for (size_t i = 0; i < names.size(); ++i) {
    // After an erase the next name moves into index i and is passed over. Init keeps names unique,
    // so there is no second match to miss.
    if (names[i] == name) names.erase(names.begin() + static_cast<long>(i));
  }
  krb5_ccache fresh = nullptr;
  krb5_error_code rc = krb5_cc_resolve(context, ("MEMORY:qwtest-" + name).c_str(), &fresh);
  return rc != 0 ? rc : krb5_cc_destroy(context, fresh);
}

// Clearing the pointer makes a repeated close do nothing and return 0, instead of closing the
// inner handle twice.
krb5_error_code Close(krb5_context context, krb5_ccache cache) {
  ++qwtest_slot_calls[6];
  krb5_error_code rc = cache->data.data != nullptr ? krb5_cc_close(context, Inner(cache)) : 0;
  cache->data.data = nullptr;
  return rc;
}

krb5_error_code Store(krb5_context context, krb5_ccache cache, krb5_creds *creds) {
  ++qwtest_slot_calls[7];
  return krb5_cc_store_cred(context, Inner(cache), creds);
}

krb5_error_code Retrieve(krb5_context context, krb5_ccache cache, krb5_flags flags, const krb5_creds *mcreds,
                         krb5_creds *creds) {
  ++qwtest_slot_calls[8];
  return krb5_cc_retrieve_cred(context, Inner(cache), flags, mcreds, creds);
}

krb5_error_code GetPrincipal(krb5_context context, krb5_ccache cache, krb5_principal *principal) {
  ++qwtest_slot_calls[9];
  return krb5_cc_get_principal(context, Inner(cache), principal);
}

// The cursor is the inner cache's own and passes unchanged through GetFirst, GetNext and EndGet,
// so all three must be given the same cache.
krb5_error_code GetFirst(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) {
  ++qwtest_slot_calls[10];
  return krb5_cc_start_seq_get(context, Inner(cache), cursor);
}

krb5_error_code GetNext(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor, krb5_creds *creds) {
  ++qwtest_slot_calls[11];
  return krb5_cc_next_cred(context, Inner(cache), cursor, creds);
}

krb5_error_code EndGet(krb5_context context, krb5_ccache cache, krb5_cc_cursor *cursor) {
  ++qwtest_slot_calls[12];
  return krb5_cc_end_seq_get(context, Inner(cache), cursor);
}

krb5_error_code RemoveCred(krb5_context context, krb5_ccache cache, krb5_flags flags, krb5_creds *mcreds) {
  ++qwtest_slot_calls[13];
  return krb5_cc_remove_cred(context, Inner(cache), flags, mcreds);
}

krb5_error_code SetFlags(krb5_context context, krb5_ccache cache, krb5_flags flags) {
  ++qwtest_slot_calls[14];
  return krb5_cc_set_flags(context, Inner(cache), flags);
}

// The collection cursor is the index of the next name.
krb5_error_code GetCacheFirst(krb5_context, krb5_cc_cursor *cursor) {
  ++qwtest_slot_calls[16];
  *cursor = new size_t(0);
  return 0;
}

// Resolving the full "QWTEST:" name gives the caller a complete handle of this type and counts
// slot 2 too. The index moves on before the result is known, so a name that fails to resolve is
// not tried again. Past the last name the walk ends with KRB5_CC_END.
krb5_error_code GetCacheNext(krb5_context context, krb5_cc_cursor cursor, krb5_ccache *cache) {
  ++qwtest_slot_calls[17];
  size_t *next = static_cast<size_t *>(cursor);
  if (*next >= names.size()) return KRB5_CC_END;
  return krb5_cc_resolve(context, ("QWTEST:" + names[(*next)++]).c_str(), cache);
}

krb5_error_code EndCacheGet(krb5_context, krb5_cc_cursor cursor) {
  ++qwtest_slot_calls[18];
  // Releases the index that GetCacheFirst allocated; the type in the cast must match that
  // allocation.
  delete static_cast<size_t *>(cursor);
  return 0;
}

// The principal is read first, so a source without one fails before the target is changed. The
// target is then initialised and the credentials are copied one by one. Init, Destroy and Close
// are called directly, which raises counters 4, 5 and 6 too.
krb5_error_code Move(krb5_context context, krb5_ccache from, krb5_ccache to) {
  ++qwtest_slot_calls[19];
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_cc_get_principal(context, Inner(from), &principal);
  if (rc != 0) return rc;
  rc = Init(context, to, principal);
  krb5_free_principal(context, principal);
  if (rc != 0) return rc;
  krb5_cc_cursor cursor = nullptr;
  krb5_cc_start_seq_get(context, Inner(from), &cursor);
  krb5_creds creds;
  while (krb5_cc_next_cred(context, Inner(from), &cursor, &creds) == 0) {
    krb5_cc_store_cred(context, Inner(to), &creds);
    // Each credential read from the source owns its contents, so they are released before the next
    // one is read into the same variable.
    krb5_free_cred_contents(context, &creds);
  }
  krb5_cc_end_seq_get(context, Inner(from), &cursor);
  // Destroy must come before Close, because it takes the cache's name from the inner handle that
  // Close clears.
  Destroy(context, from);
  return Close(context, from);
}

krb5_error_code GetDefaultName(krb5_context, char **name) {
  ++qwtest_slot_calls[20];
  // Allocated on the heap that every module shares; the core library releases it.
  *name = static_cast<char *>(malloc(default_name.size() + 1));
  if (*name == nullptr) return KRB5_CC_NOMEM;
  // The extra byte takes the terminating null along, so the caller gets a complete C string.
  memcpy(*name, default_name.c_str(), default_name.size() + 1);
  return 0;
}

// The name is copied into default_name, so it remains valid after this handle is closed.
krb5_error_code SetDefault(krb5_context context, krb5_ccache cache) {
  ++qwtest_slot_calls[21];
  default_name = krb5_cc_get_name(context, Inner(cache)) + strlen("qwtest-");
  return 0;
}

krb5_error_code LastChange(krb5_context context, krb5_ccache cache, krb5_timestamp *when) {
  ++qwtest_slot_calls[22];
  return krb5_cc_last_change_time(context, Inner(cache), when);
}

krb5_error_code SetKdcOffset(krb5_context context, krb5_ccache cache, krb5_deltat offset) {
  ++qwtest_slot_calls[23];
  return krb5_cc_set_kdc_offset(context, Inner(cache), offset);
}

krb5_error_code GetKdcOffset(krb5_context context, krb5_ccache cache, krb5_deltat *offset) {
  ++qwtest_slot_calls[24];
  return krb5_cc_get_kdc_offset(context, Inner(cache), offset);
}

// The entries are positional: after version and prefix, GetName is slot 1 and GetKdcOffset is slot
// 24, matching the counter each function raises. The nullptr holds the place of slot 15; leaving
// it out would shift every later function by one.
const cache_ops_table table = {
    KRB5_CC_OPS_VERSION,
    "QWTEST",
    GetName,
    Resolve,
    GenNew,
    Init,
    Destroy,
    Close,
    Store,
    Retrieve,
    GetPrincipal,
    GetFirst,
    GetNext,
    EndGet,
    RemoveCred,
    SetFlags,
    nullptr,
    GetCacheFirst,
    GetCacheNext,
    EndCacheGet,
    Move,
    GetDefaultName,
    SetDefault,
    LastChange,
    SetKdcOffset,
    GetKdcOffset,
};

// Hands out the address of the module's static table, so the pointer is valid only while the
// module stays loaded. The cast is needed because out takes a pointer to non-const data.
krb5_error_code PluginInit(krb5_context, void **out) {
  if (out == nullptr) return -1;
  *out = const_cast<cache_ops_table *>(&table);
  return 0;
}

// Nothing was allocated in PluginInit, so there is nothing to release.
void PluginFini(void *) {}

}  // namespace

extern "C" const cache_plugin_descriptor ccache_ops = {0, PluginInit, PluginFini};
