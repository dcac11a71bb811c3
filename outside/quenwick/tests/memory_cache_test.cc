// MEMORY caches through the public calls: life cycle, credentials, iteration, matching, moves and names.
#include <string>
#include <vector>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

using qwtest::MakeCreds;
using qwtest::Principal;
using qwtest::Servers;
using qwtest::Unparse;

// Drives MEMORY caches through the public krb5_cc calls, from opening a name to destroying the
// cache. Resolving a name only yields a handle; the cache exists once it is initialised with a
// principal, and until then reading or storing fails with KRB5_FCC_NOFILE. Several handles can
// refer to one cache, and each must be released once, by close, destroy or a successful move. Most
// tests use the fixture, whose helpers open, initialise and fill caches, while the last two need a
// different configuration or no context. The fixture's configuration switches the default plug-in
// search off, so only built-in types are found.
constexpr char kConfig[] = "[libdefaults]\n  default_realm = R\n[plugins]\n  ccache_search_default = false\n";

// GoogleTest builds a new fixture for each test, so each one starts with a context of its own.
class MemoryCacheTest : public testing::Test {
 protected:
  MemoryCacheTest() : context_(kConfig) {}

  // The caller owns the handle. After a failure the test goes on with whatever the call left
  // there, which starts as null.
  krb5_ccache Open(const char *name) {
    krb5_ccache cache = nullptr;
    EXPECT_EQ(krb5_cc_resolve(context_, name, &cache), 0) << name;
    return cache;
  }

  // The credential is freed right after storing, so the cache has to keep a copy of its own. The
  // default end time of 5000 lets a test mark one credential by giving it another.
  void Store(krb5_ccache cache, const char *client, const char *server, krb5_timestamp end = 5000) {
    krb5_creds creds = MakeCreds(context_, client, server, end);
    EXPECT_EQ(krb5_cc_store_cred(context_, cache, &creds), 0);
    krb5_free_cred_contents(context_, &creds);
  }

  // Gives the cache its owner and brings it into existence; on a cache that already exists this
  // drops its credentials. The principal is freed here, as the cache does not take it over.
  void Initialize(krb5_ccache cache, const char *client) {
    krb5_principal principal = Principal(context_, client);
    EXPECT_EQ(krb5_cc_initialize(context_, cache, principal), 0);
    krb5_free_principal(context_, principal);
  }

  // Destroyed only after the test body has run, so handles must be released within the body.
  qwtest::Context context_;
};

TEST_F(MemoryCacheTest, StoresAndListsCredentials) {
  krb5_ccache cache = Open("MEMORY:store");
  EXPECT_STREQ(krb5_cc_get_type(context_, cache), "MEMORY");
  EXPECT_STREQ(krb5_cc_get_name(context_, cache), "store");
  char *full = nullptr;
  ASSERT_EQ(krb5_cc_get_full_name(context_, cache, &full), 0);
  EXPECT_STREQ(full, "MEMORY:store");
  krb5_xfree(full);

  // Before initialisation the cache does not exist.
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_cc_get_principal(context_, cache, &principal), KRB5_FCC_NOFILE);
  krb5_creds creds = MakeCreds(context_, "alice@R", "host/a@R", 5000);
  EXPECT_EQ(krb5_cc_store_cred(context_, cache, &creds), KRB5_FCC_NOFILE);
  krb5_free_cred_contents(context_, &creds);

  Initialize(cache, "alice@R");
  ASSERT_EQ(krb5_cc_get_principal(context_, cache, &principal), 0);
  EXPECT_EQ(Unparse(context_, principal), "alice@R");
  krb5_free_principal(context_, principal);
  Store(cache, "alice@R", "krbtgt/R@R");
  Store(cache, "alice@R", "host/a@R");
  Store(cache, "alice@R", "krbtgt/R@R", 9000);  // replaces the first
  // The replacement goes to the end and not into the old one's place, so krbtgt/R@R now comes
  // after host/a@R. The end times differ, 5000 and 9000, and so do not keep the two apart.
  EXPECT_EQ(Servers(context_, cache), (std::vector<std::string>{"host/a@R", "krbtgt/R@R"}));

  // A second handle sees the same cache; closing one leaves the cache.
  krb5_ccache other = Open("MEMORY:store");
  EXPECT_EQ(Servers(context_, other).size(), 2u);
  EXPECT_EQ(krb5_cc_close(context_, other), 0);
  EXPECT_EQ(Servers(context_, cache).size(), 2u);

  // Initialising again empties it.
  Initialize(cache, "bob@R");
  EXPECT_TRUE(Servers(context_, cache).empty());
  EXPECT_EQ(krb5_cc_destroy(context_, cache), 0);
}

TEST_F(MemoryCacheTest, RetrievesDeepCopiesAndRemovesMatches) {
  krb5_ccache cache = Open("MEMORY:match");
  Initialize(cache, "alice@R");
  // The end time 7000 marks this credential, since carol's has the same server name but ends at
  // 5000.
  Store(cache, "alice@R", "host/a@R", 7000);
  Store(cache, "alice@R", "host/b@R");
  Store(cache, "carol@R", "host/a@R");

  krb5_creds mcreds, found;
  // Clears the whole pattern, so that only the fields set afterwards take part in the match.
  krb5_cc_clear_mcred(&mcreds);
  mcreds.server = Principal(context_, "host/a@R");
  mcreds.client = Principal(context_, "alice@R");
  // Both server and client are set, so carol's credential for the same server must not be the one
  // returned.
  ASSERT_EQ(krb5_cc_retrieve_cred(context_, cache, 0, &mcreds, &found), 0);
  EXPECT_EQ(found.times.endtime, 7000);
  ASSERT_EQ(found.session.keyvalue.length, 32u);
  ASSERT_EQ(found.addresses.len, 1u);
  // Compared with an explicit length, as the address has zero bytes in the middle.
  EXPECT_EQ(std::string(static_cast<char *>(found.addresses.val[0].address.data), 4),
            std::string("\x7f\0\0\1", 4));
  ASSERT_EQ(found.authdata.len, 1u);
  EXPECT_EQ(found.authdata.val[0].ad_data.length, 2u);
  EXPECT_TRUE(krb5_compare_creds(context_, 0, &mcreds, &found));
  // The credential found is a copy that belongs to the caller, separate from the one in the cache.
  krb5_free_cred_contents(context_, &found);

  // Without a client the server alone decides: both host/a credentials go.
  krb5_free_principal(context_, mcreds.client);
  // The pointer was just freed, so it must be cleared; a null client then matches any client.
  mcreds.client = nullptr;
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &mcreds), 0);
  EXPECT_EQ(Servers(context_, cache), (std::vector<std::string>{"host/b@R"}));
  // host/b@R is still stored, so the code means that nothing matched, not that the cache is empty.
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &mcreds), KRB5_CC_NOTFOUND);
  EXPECT_EQ(krb5_cc_retrieve_cred(context_, cache, 0, &mcreds, &found), KRB5_CC_NOTFOUND);
  krb5_free_principal(context_, mcreds.server);
  EXPECT_EQ(krb5_cc_destroy(context_, cache), 0);
}

TEST_F(MemoryCacheTest, IterationSurvivesRemovalAndDestruction) {
  krb5_ccache cache = Open("MEMORY:walk");
  Initialize(cache, "alice@R");
  Store(cache, "alice@R", "s/1@R");
  Store(cache, "alice@R", "s/2@R");
  Store(cache, "alice@R", "s/3@R");
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), 0);
  krb5_creds creds;
  ASSERT_EQ(krb5_cc_next_cred(context_, cache, &cursor, &creds), 0);
  EXPECT_EQ(Unparse(context_, creds.server), "s/1@R");
  // Removing the credential just read and the next one: the walk goes on with the third.
  krb5_creds mcreds;
  krb5_cc_clear_mcred(&mcreds);
  // The pattern borrows the server name from the credential just read, so that credential is freed
  // only after the removal. The next pattern gets a principal of its own, which is freed
  // separately.
  mcreds.server = creds.server;
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &mcreds), 0);
  krb5_free_cred_contents(context_, &creds);
  mcreds.server = Principal(context_, "s/2@R");
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &mcreds), 0);
  krb5_free_principal(context_, mcreds.server);
  ASSERT_EQ(krb5_cc_next_cred(context_, cache, &cursor, &creds), 0);
  EXPECT_EQ(Unparse(context_, creds.server), "s/3@R");
  krb5_free_cred_contents(context_, &creds);
  // Destroying the cache through another handle ends the walk cleanly.
  krb5_ccache other = Open("MEMORY:walk");
  EXPECT_EQ(krb5_cc_destroy(context_, other), 0);
  // The handle and the cursor outlive the cache they refer to: reading reports a normal end, and
  // the cursor must still be closed. Only a new walk notices that the cache is gone.
  EXPECT_EQ(krb5_cc_next_cred(context_, cache, &cursor, &creds), KRB5_CC_END);
  EXPECT_EQ(krb5_cc_end_seq_get(context_, cache, &cursor), 0);
  EXPECT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), KRB5_FCC_NOFILE);
  // The cache was destroyed through the other handle, so this one is merely closed.
  EXPECT_EQ(krb5_cc_close(context_, cache), 0);
}

TEST_F(MemoryCacheTest, MovesReplaceTheDestination) {
  krb5_ccache from = Open("MEMORY:from");
  krb5_ccache to = Open("MEMORY:to");
  Initialize(from, "alice@R");
  Store(from, "alice@R", "s/1@R");
  Initialize(to, "bob@R");
  Store(to, "bob@R", "s/old@R");
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);  // releases `from`
  // The destination's old credential is gone as well; a move replaces and does not merge.
  EXPECT_EQ(Servers(context_, to), (std::vector<std::string>{"s/1@R"}));
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context_, to, &principal), 0);
  // The owner moves along with the credentials, so the destination no longer belongs to bob@R.
  EXPECT_EQ(Unparse(context_, principal), "alice@R");
  krb5_free_principal(context_, principal);
  // The old handle went away with the move, so a new one is needed to see that the source no
  // longer exists.
  krb5_ccache again = Open("MEMORY:from");
  EXPECT_EQ(krb5_cc_get_principal(context_, again, &principal), KRB5_FCC_NOFILE);
  // Moving from a cache that does not exist fails and leaves the handle with the caller.
  EXPECT_EQ(krb5_cc_move(context_, again, to), KRB5_FCC_NOFILE);
  EXPECT_EQ(krb5_cc_close(context_, again), 0);
  EXPECT_EQ(krb5_cc_destroy(context_, to), 0);
}

TEST_F(MemoryCacheTest, KeepsSmallSettingsPerHandle) {
  krb5_ccache cache = Open("MEMORY:settings");
  Initialize(cache, "alice@R");
  // Starts at 1 so that the 0 read back shows the call wrote it.
  krb5_deltat offset = 1;
  EXPECT_EQ(krb5_cc_get_kdc_offset(context_, cache, &offset), 0);
  EXPECT_EQ(offset, 0);
  // A negative number beyond 32 bits, which would come back changed if it were stored in anything
  // narrower than 64 bits.
  EXPECT_EQ(krb5_cc_set_kdc_offset(context_, cache, -1234567890123LL), 0);
  EXPECT_EQ(krb5_cc_get_kdc_offset(context_, cache, &offset), 0);
  EXPECT_EQ(offset, -1234567890123LL);
  EXPECT_EQ(krb5_cc_set_flags(context_, cache, 7), 0);
  krb5_timestamp changed = 0;
  EXPECT_EQ(krb5_cc_last_change_time(context_, cache, &changed), 0);
  EXPECT_GT(changed, 0);
  // The MEMORY type has no notion of switching the default and says so with its own code, leaving
  // the handle usable for the destroy below.
  EXPECT_EQ(krb5_cc_switch(context_, cache), KRB5_CC_NOSUPP);
  EXPECT_EQ(krb5_cc_destroy(context_, cache), 0);
}

TEST_F(MemoryCacheTest, NamesAndDefaults) {
  // No plug-in, no setting: the default is a MEMORY cache.
  EXPECT_STREQ(krb5_cc_default_name(context_), "MEMORY:krb5cc");
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_default(context_, &cache), 0);
  EXPECT_STREQ(krb5_cc_get_type(context_, cache), "MEMORY");
  krb5_cc_close(context_, cache);
  // A name without a prefix is a residual of the default type.
  ASSERT_EQ(krb5_cc_resolve(context_, "bare", &cache), 0);
  EXPECT_STREQ(krb5_cc_get_type(context_, cache), "MEMORY");
  EXPECT_STREQ(krb5_cc_get_name(context_, cache), "bare");
  krb5_cc_close(context_, cache);
  // Residuals keep every byte after the first ':'.
  ASSERT_EQ(krb5_cc_resolve(context_, "MEMORY:a:b\\c/\x01\xff", &cache), 0);
  EXPECT_STREQ(krb5_cc_get_name(context_, cache), "a:b\\c/\x01\xff");
  krb5_cc_close(context_, cache);
  // Nothing follows the colon, and an empty residual is refused.
  EXPECT_EQ(krb5_cc_resolve(context_, "MEMORY:", &cache), KRB5_CC_BADNAME);
  EXPECT_EQ(krb5_cc_resolve(context_, "NOSUCH:x", &cache), KRB5_CC_UNKNOWN_TYPE);
  // The variable still held the handle closed above, so this shows that a failed resolve
  // overwrites it with null.
  EXPECT_EQ(cache, nullptr);
  EXPECT_NE(qwtest::ErrorText(context_, KRB5_CC_UNKNOWN_TYPE).find("\"NOSUCH\""), std::string::npos);
  EXPECT_EQ(krb5_cc_resolve(context_, nullptr, &cache), KRB5_EINVAL);
  EXPECT_EQ(krb5_cc_resolve(nullptr, "MEMORY:x", &cache), KRB5_EINVAL);

  // Unique caches get distinct names and do not exist before initialisation.
  krb5_ccache one = nullptr, two = nullptr;
  ASSERT_EQ(krb5_cc_new_unique(context_, "MEMORY", nullptr, &one), 0);
  // A null type is accepted too, and the name must still differ from the first one.
  ASSERT_EQ(krb5_cc_new_unique(context_, nullptr, nullptr, &two), 0);
  EXPECT_STRNE(krb5_cc_get_name(context_, one), krb5_cc_get_name(context_, two));
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_cc_get_principal(context_, one, &principal), KRB5_FCC_NOFILE);
  krb5_cc_close(context_, one);
  krb5_cc_close(context_, two);
  EXPECT_EQ(krb5_cc_new_unique(context_, "NOSUCH", nullptr, &one), KRB5_CC_UNKNOWN_TYPE);
}

TEST(DefaultNameTest, EnvironmentThenConfiguration) {
  qwtest::Context context("[libdefaults]\n  default_cc_name = MEMORY:configured\n");
  EXPECT_STREQ(krb5_cc_default_name(context), "MEMORY:configured");
  // Set after the context was created and had already given the configured name. The new answer
  // shows that the environment wins and that it is consulted again on a later call.
  qwtest::SetEnv("KRB5CCNAME", "MEMORY:from-environment");
  EXPECT_STREQ(krb5_cc_default_name(context), "MEMORY:from-environment");
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_default(context, &cache), 0);
  EXPECT_STREQ(krb5_cc_get_name(context, cache), "from-environment");
  krb5_cc_close(context, cache);
  // Without a context there is no name to give, so the result is null.
  EXPECT_EQ(krb5_cc_default_name(nullptr), nullptr);
}

TEST(DataTest, AllocatesAndFrees) {
  krb5_data data;
  ASSERT_EQ(krb5_data_alloc(&data, 40), 0);
  EXPECT_EQ(data.length, 40u);
  ASSERT_NE(data.data, nullptr);
  // The last of the 40 bytes is zero, so the buffer comes cleared up to its end.
  EXPECT_EQ(static_cast<unsigned char *>(data.data)[39], 0);
  krb5_data_free(&data);
  // Freeing also resets the pointer and the length, so the structure does not keep a stale
  // address.
  EXPECT_EQ(data.data, nullptr);
  EXPECT_EQ(data.length, 0u);
  EXPECT_EQ(krb5_data_alloc(nullptr, 4), KRB5_EINVAL);
  // Freeing null must simply do nothing; the test passes by getting past this call.
  krb5_data_free(nullptr);
}

}  // namespace
