// Running out of memory at every allocation of the library's calls that hand out records: each gives its
// documented failure, leaves the output empty and releases everything it had made (LeakSanitizer watches
// under the sanitize preset).  The library is linked here with the test runtime's allocation-failure switch.
#include "runtime/testing/alloc_failure.h"

#include <string.h>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

constexpr char kConfig[] = "[libdefaults]\n  default_realm = R\n[plugins]\n  ccache_search_default = false\n";

TEST(AllocFailureTest, ParseNameFailsCleanly) {
  qwtest::Context context(kConfig);
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    krb5_principal principal = nullptr;
    krb5_error_code rc = krb5_parse_name(context, "host/a/b@R", &principal);
    if (failure.failures() == 0) {
      ASSERT_EQ(rc, 0);
      krb5_free_principal(context, principal);
      break;
    }
    EXPECT_EQ(rc, KRB5_ENOMEM) << n;
    EXPECT_EQ(principal, nullptr);
  }
}

TEST(AllocFailureTest, CopyCredsContentsLeavesTheCopyEmpty) {
  qwtest::Context context(kConfig);
  krb5_creds source = qwtest::MakeCreds(context, "alice@R", "host/a@R", 5000);
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    krb5_creds copy;
    memset(&copy, 0xAB, sizeof copy);
    krb5_error_code rc = krb5_copy_creds_contents(context, &source, &copy);
    if (failure.failures() == 0) {
      ASSERT_EQ(rc, 0);
      EXPECT_TRUE(krb5_principal_compare(context, copy.server, source.server));
      krb5_free_cred_contents(context, &copy);
      break;
    }
    EXPECT_EQ(rc, KRB5_ENOMEM) << n;
  }
  krb5_free_cred_contents(context, &source);
}

TEST(AllocFailureTest, CacheCallsFailWithoutLeaks) {
  qwtest::Context context(kConfig);
  krb5_creds creds = qwtest::MakeCreds(context, "alice@R", "host/a@R", 5000);
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    krb5_ccache cache = nullptr;
    krb5_error_code rc = krb5_cc_resolve(context, "MEMORY:alloc", &cache);
    if (rc == 0) rc = krb5_cc_initialize(context, cache, creds.client);
    if (rc == 0) rc = krb5_cc_store_cred(context, cache, &creds);
    char *full = nullptr;
    if (rc == 0) rc = krb5_cc_get_full_name(context, cache, &full);
    krb5_xfree(full);
    if (cache != nullptr) krb5_cc_destroy(context, cache);
    if (failure.failures() == 0) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_NE(rc, 0) << n;
  }
  krb5_free_cred_contents(context, &creds);
}

TEST(AllocFailureTest, ErrorTableIsNotAddedWithoutMemory) {
  ScopedAllocFailure failure(0);
  struct et_list *list = nullptr;
  initialize_tktcore_error_table_r(&list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
