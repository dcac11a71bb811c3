// The layouts of the core library's records that the plug-in, the tool and the shims rely on, checked in C++
// here and in C by quenwick_header_check.c, which the test compares.
#include <gtest/gtest.h>
#include <stddef.h>

#include "contracts/quenwick.h"

// Pins record layouts twice: static assertions stop the build when an offset drifts, and one
// runtime test asks the C-compiled function for numbers by index and compares them with this
// compiler's. The literal offsets hold only with 8-byte pointers.
extern "C" size_t qw_c_layout(int which);

namespace {

static_assert(sizeof(krb5_data) == 16 && offsetof(krb5_data, data) == 8);
static_assert(offsetof(krb5_ccache_data, ops) == 0 && offsetof(krb5_ccache_data, data) == sizeof(void *));
// The 4-byte keytype is followed by 4 bytes of padding, because keyvalue needs 8-byte alignment.
static_assert(sizeof(krb5_keyblock) == 24 && offsetof(krb5_keyblock, keyvalue) == 8);
static_assert(offsetof(krb5_creds, client) == 0 && offsetof(krb5_creds, server) == 8);
// Four 8-byte times fill 40 to 71, so ticket starts at 72.
static_assert(offsetof(krb5_creds, session) == 16 && offsetof(krb5_creds, times) == 40);
static_assert(offsetof(krb5_creds, ticket) == 72 && offsetof(krb5_creds, second_ticket) == 88);
static_assert(offsetof(krb5_creds, authdata) == 104 && offsetof(krb5_creds, addresses) == 120);
// The 4-byte flags end at 140; alignment to 8 rounds the size up to 144.
static_assert(offsetof(krb5_creds, flags) == 136 && sizeof(krb5_creds) == 144);
static_assert(offsetof(krb5_authdata_element, ad_data) == 8 && sizeof(krb5_authdata_element) == 24);
static_assert(offsetof(krb5_address, address) == 8 && offsetof(krb5_addresses, val) == 8);
// The table: version, prefix, then 24 slots of one pointer each.
static_assert(offsetof(cache_ops_table, prefix) == 8 && offsetof(cache_ops_table, get_name) == 16);
// Slot n lies at 16 + (n - 1) * 8, so slot 15 is at 128.
static_assert(offsetof(cache_ops_table, get_version) == 16 + 14 * sizeof(void *));
static_assert(offsetof(cache_ops_table, get_kdc_offset) == 16 + 23 * sizeof(void *));
static_assert(sizeof(cache_ops_table) == 16 + 24 * sizeof(void *));
static_assert(offsetof(cache_plugin_descriptor, init) == 8 && offsetof(cache_plugin_descriptor, fini) == 16);
static_assert(sizeof(error_table) == 16 && sizeof(et_list) == 16);

TEST(QuenwickContractTest, CAndCppAgreeOnEveryLayout) {
  // Entry order must match the case numbers in qw_c_layout. The last entry is an error code, cast
  // through uint32_t so that the negative value is not sign-extended to 64 bits.
  const size_t expected[] = {sizeof(krb5_data),
                             sizeof(krb5_ccache_data),
                             sizeof(krb5_creds),
                             offsetof(krb5_creds, flags),
                             sizeof(cache_ops_table),
                             offsetof(cache_ops_table, get_kdc_offset),
                             sizeof(cache_plugin_descriptor),
                             static_cast<size_t>(static_cast<uint32_t>(KRB5_CC_END))};
  // An entry added without a matching C case fails, as the default returns 0.
  for (int i = 0; i < static_cast<int>(sizeof expected / sizeof expected[0]); ++i)
    EXPECT_EQ(qw_c_layout(i), expected[i]) << i;
}

}  // namespace
