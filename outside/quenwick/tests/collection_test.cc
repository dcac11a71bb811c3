// The collection cursor over MEMORY and a plug-in type, also while the caches it yields are destroyed.
#include <algorithm>
#include <string>
#include <vector>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

using qwtest::BuiltFile;
using qwtest::Principal;

// Walks the collection of caches with the krb5_cccol cursor and checks which caches it yields, in
// which order, and how it copes with caches that vanish during the walk. Tests fill the collection
// through Create, then either call Walk, which gathers full names and closes or destroys each
// cache, or step the cursor by hand. Every cache handle the cursor yields belongs to the caller
// and has to be released. The plug-in is configured only where a second cache type is needed.
std::string Config(bool with_plugin) {
  std::string text = "[libdefaults]\n  default_realm = R\n[plugins]\n  ccache_search_default = false\n";
  if (with_plugin) text += "  ccache = " + BuiltFile(QWTEST_GOOD_PLUGIN) + "\n";
  return text;
}

// Initialising is what makes the cache exist; closing the handle afterwards leaves it in the
// collection for a later walk. A failed ASSERT returns from this helper only, not from the test
// that called it.
void Create(krb5_context context, const char *name) {
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_resolve(context, name, &cache), 0);
  krb5_principal principal = Principal(context, "alice@R");
  ASSERT_EQ(krb5_cc_initialize(context, cache, principal), 0);
  krb5_free_principal(context, principal);
  krb5_cc_close(context, cache);
}

// Walks the collection; destroys each cache it yields when asked, else closes it.
std::vector<std::string> Walk(krb5_context context, bool destroy) {
  std::vector<std::string> names;
  krb5_cccol_cursor cursor = nullptr;
  EXPECT_EQ(krb5_cccol_cursor_new(context, &cursor), 0);
  krb5_ccache cache = nullptr;
  // The normal end is a return code of 0 with a null cache, so both have to be tested. An error
  // code stops the loop as well.
  while (krb5_cccol_cursor_next(context, cursor, &cache) == 0 && cache != nullptr) {
    char *full = nullptr;
    EXPECT_EQ(krb5_cc_get_full_name(context, cache, &full), 0);
    names.push_back(full);
    krb5_xfree(full);
    // Destroying releases the handle just as closing does, so each yielded cache gets exactly one
    // of the two calls.
    if (destroy) {
      EXPECT_EQ(krb5_cc_destroy(context, cache), 0);
    } else {
      krb5_cc_close(context, cache);
    }
  }
  EXPECT_EQ(krb5_cccol_cursor_free(context, &cursor), 0);
  // Freeing takes the address of the cursor and resets it to null.
  EXPECT_EQ(cursor, nullptr);
  return names;
}

TEST(CollectionTest, YieldsEveryCacheOnceAcrossTypes) {
  qwtest::Context context(Config(true));
  Create(context, "MEMORY:one");
  Create(context, "MEMORY:two");
  Create(context, "QWTEST:three");
  Create(context, "QWTEST:four");
  std::vector<std::string> names = Walk(context, false);
  // The plug-in keeps its caches inside MEMORY under "qwtest-" names; those show under both types.
  std::vector<std::string> expected = {"MEMORY:one",         "MEMORY:two",   "MEMORY:qwtest-three",
                                       "MEMORY:qwtest-four", "QWTEST:three", "QWTEST:four"};
  // The comparison includes the order: the MEMORY caches come first, in the order they were
  // created, then those of the plug-in type.
  EXPECT_EQ(names, expected);
}

TEST(CollectionTest, DestroyingWhileIteratingDisturbsNothing) {
  qwtest::Context context(Config(false));
  for (const char *name : {"MEMORY:a", "MEMORY:b", "MEMORY:c", "MEMORY:d"}) Create(context, name);
  EXPECT_EQ(Walk(context, true), (std::vector<std::string>{"MEMORY:a", "MEMORY:b", "MEMORY:c", "MEMORY:d"}));
  // The second walk shows that the caches are really gone, not just passed by the first cursor.
  EXPECT_TRUE(Walk(context, false).empty());
}

TEST(CollectionTest, PassesOverCachesDestroyedAheadOfTheCursor) {
  qwtest::Context context(Config(false));
  for (const char *name : {"MEMORY:a", "MEMORY:b", "MEMORY:c"}) Create(context, name);
  krb5_cccol_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cccol_cursor_new(context, &cursor), 0);
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cccol_cursor_next(context, cursor, &cache), 0);
  ASSERT_NE(cache, nullptr);
  EXPECT_STREQ(krb5_cc_get_name(context, cache), "a");
  krb5_cc_close(context, cache);
  // The cursor now stands after "a"; "b" is destroyed through a handle of its own before the
  // cursor gets to it, so the next step must yield "c".
  ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:b", &cache), 0);
  ASSERT_EQ(krb5_cc_destroy(context, cache), 0);
  ASSERT_EQ(krb5_cccol_cursor_next(context, cursor, &cache), 0);
  ASSERT_NE(cache, nullptr);
  EXPECT_STREQ(krb5_cc_get_name(context, cache), "c");
  krb5_cc_close(context, cache);
  ASSERT_EQ(krb5_cccol_cursor_next(context, cursor, &cache), 0);
  EXPECT_EQ(cache, nullptr);
  // Freeing a cursor in the middle of a type's enumeration ends it cleanly.
  krb5_cccol_cursor_free(context, &cursor);
  ASSERT_EQ(krb5_cccol_cursor_new(context, &cursor), 0);
  // "a" and "c" still exist, since "a" was only closed, so the cursor is freed with one cache
  // still unread.
  ASSERT_EQ(krb5_cccol_cursor_next(context, cursor, &cache), 0);
  krb5_cc_close(context, cache);
  krb5_cccol_cursor_free(context, &cursor);
}

TEST(CollectionTest, EmptyCollectionEndsAtOnce) {
  qwtest::Context context(Config(false));
  EXPECT_TRUE(Walk(context, false).empty());
  EXPECT_EQ(krb5_cccol_cursor_new(context, nullptr), KRB5_EINVAL);
}

}  // namespace
