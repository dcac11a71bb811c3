// The collection cursor over a type that cannot hand out its caches: every failure reaches the caller with
// the type's message, the walk goes on after it, and a type that keeps failing without progress is given up,
// so that the walk always ends.
#include <string>
#include <vector>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

TEST(CollectionErrorsTest, ATypeThatKeepsFailingIsReportedThenGivenUpAndTheWalkGoesOn) {
  // The stuck type comes before the good one, whose cache must still be reached.
  qwtest::Context context(
      "[libdefaults]\n  default_realm = R\n[plugins]\n  ccache_search_default = false\n"
      "  ccache = " +
      qwtest::BuiltFile(QWTEST_STUCK_PLUGIN) +
      "\n"
      "  ccache = " +
      qwtest::BuiltFile(QWTEST_GOOD_PLUGIN) + "\n");
  for (const char *name : {"MEMORY:one", "QWTEST:two"}) {
    krb5_ccache cache = nullptr;
    ASSERT_EQ(krb5_cc_resolve(context, name, &cache), 0) << name;
    krb5_principal principal = qwtest::Principal(context, "alice@R");
    ASSERT_EQ(krb5_cc_initialize(context, cache, principal), 0);
    krb5_free_principal(context, principal);
    krb5_cc_close(context, cache);
  }
  krb5_cccol_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cccol_cursor_new(context, &cursor), 0);
  std::vector<std::string> names;
  int failures = 0;
  for (int step = 0; step < 5000; ++step) {
    krb5_ccache cache = reinterpret_cast<krb5_ccache>(1);
    krb5_error_code rc = krb5_cccol_cursor_next(context, cursor, &cache);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(rc, KRB5_CC_IO);
      EXPECT_EQ(cache, nullptr);
      EXPECT_EQ(qwtest::ErrorText(context, rc), "QWSTUCK: the walk is stuck");
      continue;
    }
    if (cache == nullptr) break;
    char *full = nullptr;
    ASSERT_EQ(krb5_cc_get_full_name(context, cache, &full), 0);
    names.push_back(full);
    krb5_xfree(full);
    krb5_cc_close(context, cache);
  }
  krb5_cccol_cursor_free(context, &cursor);
  EXPECT_EQ(failures, 1000);
  EXPECT_EQ(names.front(), "MEMORY:one");
  EXPECT_EQ(names.back(), "QWTEST:two");
}

}  // namespace
