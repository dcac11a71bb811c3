// Scenarios of the "API" cache type as programs drive it, each run as its own process by
// vaultlink_integration_test with a fresh service store, configuration, registry and fault switch.  The
// plug-in under test is the shipping module that the core library loads; only debug_print, whose cut cannot be
// reached through the module's fixed texts, comes from the internals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "contracts/krbcc64.h"
#include "contracts/quenwick.h"
#include "platform/win32.h"
#include "plugin/internal/service.h"
#include "runtime/memory.h"
#include "tests/integration/lock_holder.h"
#include "tests/support/process.h"
#if !QW_PLATFORM_WINDOWS
#include "platform/posix/registry_read.h"
#endif

namespace {

// The codes are negative because the 32-bit pattern in hex is read as signed: 0x96C73A8E is
// 2529639054, and less 4294967296 that gives -1765328242. Comparing against the unsigned form
// would not match what the library returns.
constexpr krb5_error_code kEnd = -1765328242;       // 0x96C73A8E
constexpr krb5_error_code kNotFound = -1765328243;  // 0x96C73A8D
constexpr krb5_error_code kNoFile = -1765328189;    // 0x96C73AC3
constexpr krb5_error_code kInternal = -1765328188;  // 0x96C73AC4
constexpr krb5_error_code kIo = -1765328191;        // 0x96C73AC1
constexpr krb5_error_code kWrite = -1765328187;     // 0x96C73AC5

class ScenarioTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no scenario starts with a null
  // context.
  void SetUp() override { ASSERT_EQ(krb5_init_context(&context_), 0); }
  void TearDown() override { krb5_free_context(context_); }

  // Fails the test when the name cannot be resolved, and then returns null. Scenarios that expect
  // a refusal therefore call krb5_cc_resolve directly.
  krb5_ccache Resolve(const std::string &name) {
    krb5_ccache cache = nullptr;
    EXPECT_EQ(krb5_cc_resolve(context_, name.c_str(), &cache), 0) << name;
    return cache;
  }

  // The caller frees the result with krb5_free_principal, unless it goes into a credential whose
  // contents are freed as a whole, as Creds does.
  krb5_principal Principal(const char *text) {
    krb5_principal principal = nullptr;
    EXPECT_EQ(krb5_parse_name(context_, text, &principal), 0) << text;
    return principal;
  }

  // Copies the library's text into a string before freeing it. A failure becomes a readable
  // placeholder, so the comparison in the test fails and shows it instead of reading a null
  // pointer.
  std::string Unparse(krb5_const_principal principal) {
    char *text = nullptr;
    if (krb5_unparse_name(context_, principal, &text) != 0) return "(unparsable)";
    std::string result = text;
    krb5_free_unparsed_name(context_, text);
    return result;
  }

  // A credential whose key and ticket bytes are all `tag`; released with krb5_free_cred_contents.
  krb5_creds Creds(const char *client, const char *server, unsigned char tag) {
    krb5_creds creds;
    // The fields not set below (second ticket, addresses, authdata) must be empty rather than
    // random, since storing reads them and krb5_free_cred_contents releases them.
    memset(&creds, 0, sizeof creds);
    creds.client = Principal(client);
    creds.server = Principal(server);
    creds.session.keytype = 18;
    EXPECT_EQ(krb5_data_alloc(&creds.session.keyvalue, 16), 0);
    memset(creds.session.keyvalue.data, tag, 16);
    EXPECT_EQ(krb5_data_alloc(&creds.ticket, 8), 0);
    memset(creds.ticket.data, tag, 8);
    // The third time carries the tag as well, so credentials with different tags also differ in
    // their times: tag 7 gives 1700000007. The last one lies 86400 seconds, one day, after the
    // start.
    creds.times = {1700000000, 1700000000, 1700000000 + tag, 1700086400};
    creds.flags = 0x2 | 0x100 | 0x200;
    return creds;
  }

  // Frees the principal as soon as the call returns. Whatever the handle or the service answers
  // later must therefore come from a copy, not from this pointer.
  void Initialize(krb5_ccache cache, const char *client) {
    krb5_principal principal = Principal(client);
    EXPECT_EQ(krb5_cc_initialize(context_, cache, principal), 0);
    krb5_free_principal(context_, principal);
  }

  // Creates API:alice for alice through one handle and asks a second, newly resolved handle for the principal.
  // The fault switch of the scenario decides whether the second resolve learns the principal itself.
  void ReopenedCacheGivesItsPrincipal() {
    krb5_ccache maker = Resolve("API:alice");  // The service has no such cache yet: nothing to ask.
    Initialize(maker, "alice@EXAMPLE.ORG");
    // Closing the first handle matters: what it remembers must not be able to answer for the
    // second one.
    krb5_cc_close(context_, maker);
    // By the fault settings of the two scenarios, the creation's check is the service's first
    // principal question and this resolve asks the second. Refusing from the third on proves that
    // the handle remembers its principal; refusing only the second proves that it asks the service
    // later.
    krb5_ccache cache = Resolve("API:alice");
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_cc_get_principal(context_, cache, &principal), 0);
    EXPECT_EQ(Unparse(principal), "alice@EXAMPLE.ORG");
    krb5_free_principal(context_, principal);
    krb5_cc_close(context_, cache);
  }

  // The credential's client need not be the cache's principal; one scenario stores a credential of
  // bob in alice's cache. The credential is released right after the call, so later reads show
  // what the service kept.
  void Store(krb5_ccache cache, const char *client, const char *server, unsigned char tag) {
    krb5_creds creds = Creds(client, server, tag);
    EXPECT_EQ(krb5_cc_store_cred(context_, cache, &creds), 0) << server;
    krb5_free_cred_contents(context_, &creds);
  }

  // The servers of the cache's credentials and their ticket tags, in the service's order.
  std::vector<std::string> List(krb5_ccache cache) {
    std::vector<std::string> found;
    krb5_cc_cursor cursor = nullptr;
    EXPECT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), 0);
    krb5_creds creds;
    krb5_error_code result;
    // Each result of 0 hands over one credential that must be freed before the next fetch
    // overwrites the structure. Any other code leaves the loop, so the code itself is kept for the
    // check below.
    while ((result = krb5_cc_next_cred(context_, cache, &cursor, &creds)) == 0) {
      // The first ticket byte stands for the whole tag, as Creds fills every byte alike. An empty
      // ticket has no byte to read and is listed as 0.
      unsigned char tag = creds.ticket.length != 0 ? static_cast<unsigned char *>(creds.ticket.data)[0] : 0;
      found.push_back(Unparse(creds.server) + "#" + std::to_string(tag));
      krb5_free_cred_contents(context_, &creds);
    }
    // Tells a finished walk from a broken one: a read error also leaves the loop, and without this
    // check it would pass for a shorter cache.
    EXPECT_EQ(result, kEnd);
    EXPECT_EQ(krb5_cc_end_seq_get(context_, cache, &cursor), 0);
    return found;
  }

  // The cache's principal and the servers of its credentials, read through a handle of its own; empty when it
  // has no principal.
  std::vector<std::string> Content(const std::string &name) {
    // A newly resolved handle shows what the service holds now, not what a handle of the test
    // remembers from earlier.
    krb5_ccache cache = Resolve(name);
    krb5_principal principal = nullptr;
    std::vector<std::string> content;
    // A missing principal is no test failure here; it gives an empty result. Otherwise the
    // principal comes first and the servers follow, the layout of kAliceContent and kBobContent.
    if (krb5_cc_get_principal(context_, cache, &principal) == 0) {
      content.push_back(Unparse(principal));
      krb5_free_principal(context_, principal);
      for (const std::string &server : Servers(cache)) content.push_back(server);
    }
    krb5_cc_close(context_, cache);
    return content;
  }

  // The servers of the cache's credentials alone, for credentials made elsewhere (with random tickets).
  std::vector<std::string> Servers(krb5_ccache cache) {
    std::vector<std::string> servers = List(cache);
    for (std::string &server : servers) server.erase(server.find('#'));
    return servers;
  }

  void FillForMove(const std::string &from, const std::string &to);
  void MoveWhoseRemovalFails(const std::string &message);

  // Every full cache name of the collection.
  std::vector<std::string> Collection() {
    std::vector<std::string> names;
    krb5_cccol_cursor cursor = nullptr;
    EXPECT_EQ(krb5_cccol_cursor_new(context_, &cursor), 0);
    krb5_ccache cache = nullptr;
    // The collection cursor marks its end with success and a null cache, unlike the credential
    // walk, which ends with a code. Both conditions are needed, or the end would be used as a
    // handle.
    while (krb5_cccol_cursor_next(context_, cursor, &cache) == 0 && cache != nullptr) {
      char *name = nullptr;
      EXPECT_EQ(krb5_cc_get_full_name(context_, cache, &name), 0);
      names.push_back(name);
      // The name is allocated for the caller and freed here; the vector already holds its own
      // copy.
      krb5_xfree(name);
      krb5_cc_close(context_, cache);
      // Cleared so that the closed handle cannot be mistaken for a new result in the loop
      // condition.
      cache = nullptr;
    }
    krb5_cccol_cursor_free(context_, &cursor);
    return names;
  }

  // Compares full names with their type prefix, because the collection may also list caches of
  // other types than API.
  bool InCollection(const std::string &name) {
    std::vector<std::string> names = Collection();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The detailed text is kept in the context of the failed call, so a test must ask through the
  // same context. It is copied before it is given back, and a null text becomes an empty string.
  std::string Message(krb5_error_code code) {
    const char *text = krb5_get_error_message(context_, code);
    std::string result = text != nullptr ? text : "";
    krb5_free_error_message(context_, text);
    return result;
  }

  // Belongs to the test's main thread; the scenario with several threads opens a context in each
  // of them instead.
  krb5_context context_ = nullptr;
};

using Strings = std::vector<std::string>;

// --- Handles and naming --------------------------------------------------------------------------------------

TEST_F(ScenarioTest, ResolvingAnUnknownNameSucceedsAndCreatesNothing) {
  krb5_ccache cache = Resolve("API:nobody");
  EXPECT_STREQ(krb5_cc_get_name(context_, cache), "nobody");
  EXPECT_STREQ(krb5_cc_get_type(context_, cache), "API");
  krb5_principal principal = nullptr;
  // Resolving only makes a handle. The missing cache shows up at the first question that needs it,
  // as kNoFile.
  EXPECT_EQ(krb5_cc_get_principal(context_, cache, &principal), kNoFile);
  EXPECT_EQ(krb5_cc_close(context_, cache), 0);
  // Checked after both the principal query and the close, so neither of them may have created the
  // cache.
  EXPECT_FALSE(InCollection("API:nobody"));
}

TEST_F(ScenarioTest, InitializedCacheKeepsItsPrincipalForNewHandles) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  krb5_cc_close(context_, cache);
  EXPECT_TRUE(InCollection("API:alice"));

  // The first handle is closed, so the principal can only reach this one through the service.
  krb5_ccache again = Resolve("API:alice");
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context_, again, &principal), 0);
  EXPECT_EQ(Unparse(principal), "alice@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);

  // Initialising again for another principal re-creates the cache; the handle answers the new one.
  Initialize(again, "carol@EXAMPLE.ORG");
  ASSERT_EQ(krb5_cc_get_principal(context_, again, &principal), 0);
  EXPECT_EQ(Unparse(principal), "carol@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  krb5_cc_close(context_, again);
}

TEST_F(ScenarioTest, NewUniqueNamesDifferAndExistOnlyOnceInitialized) {
  krb5_ccache first = nullptr;
  krb5_ccache second = nullptr;
  ASSERT_EQ(krb5_cc_new_unique(context_, "API", nullptr, &first), 0);
  ASSERT_EQ(krb5_cc_new_unique(context_, "API", nullptr, &second), 0);
  std::string a = krb5_cc_get_name(context_, first);
  std::string b = krb5_cc_get_name(context_, second);
  EXPECT_NE(a, b);
  for (const std::string &name : {a, b}) {
    // 43 characters are the 7 of "krb5cc-" and the 36 of a UUID in its usual text form.
    ASSERT_EQ(name.size(), 43u) << name;
    EXPECT_EQ(name.compare(0, 7, "krb5cc-"), 0) << name;
    for (size_t i = 7; i < name.size(); ++i) {
      // The hyphens of a UUID stand at offsets 8, 13, 18 and 23; the prefix of 7 moves them to 15,
      // 20, 25 and 30. Every other character has to be a hex digit.
      bool hyphen = i == 15 || i == 20 || i == 25 || i == 30;
      EXPECT_TRUE(hyphen ? name[i] == '-' : isxdigit(static_cast<unsigned char>(name[i])) != 0) << name;
    }
    EXPECT_FALSE(InCollection("API:" + name));
  }
  // Never initialised: nothing to store into.
  krb5_creds creds = Creds("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  // This handle never had a principal, so the store has no one to create a cache for and fails. A
  // handle that was initialised once behaves differently after its own destroy, as the next
  // scenario shows.
  EXPECT_EQ(krb5_cc_store_cred(context_, first, &creds), kNoFile);
  krb5_free_cred_contents(context_, &creds);
  Initialize(first, "alice@EXAMPLE.ORG");
  EXPECT_TRUE(InCollection("API:" + a));
  // krb5_cc_destroy also ends the handle, so only the second one is left to close.
  krb5_cc_destroy(context_, first);
  krb5_cc_close(context_, second);
}

TEST_F(ScenarioTest, StoreAfterDestroyRecreatesTheCacheForTheRememberedPrincipal) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  // The slot is called directly because krb5_cc_destroy would end the handle too, and the rest of
  // the scenario needs it.
  const cache_ops_table *ops = cache->ops;
  ASSERT_EQ(ops->destroy(context_, cache), 0);  // The handle lives on until it is closed.
  EXPECT_FALSE(InCollection("API:alice"));
  EXPECT_EQ(ops->destroy(context_, cache), 0);  // No service cache any more: nothing to do.
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  EXPECT_TRUE(InCollection("API:alice"));
  // Only the new credential is there. Re-creating the cache starts it empty and must not bring
  // back host/a from before the destroy.
  EXPECT_EQ(List(cache), (Strings{"host/b@EXAMPLE.ORG#2"}));
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context_, cache, &principal), 0);
  EXPECT_EQ(Unparse(principal), "alice@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, LastChangeIsTheServicesAndOffsetsStayWithTheHandle) {
  krb5_ccache a = Resolve("API:a");
  krb5_ccache b = Resolve("API:b");
  krb5_timestamp time_a = 0;
  krb5_timestamp time_b = 0;
  ASSERT_EQ(krb5_cc_last_change_time(context_, a, &time_a), 0);
  ASSERT_EQ(krb5_cc_last_change_time(context_, b, &time_b), 0);
  // Two names the service does not know give the same time, which shows that the answer does not
  // depend on the cache behind the handle.
  EXPECT_EQ(time_a, time_b);
  Initialize(a, "alice@EXAMPLE.ORG");
  ASSERT_EQ(krb5_cc_last_change_time(context_, b, &time_b), 0);
  // Only cache a was changed, yet b's answer moves too. The test does not wait between the two
  // reads but demands a later time, so the change itself has to push the service's time forward.
  EXPECT_GT(time_b, time_a);

  // Starts at a value that is never expected, so a call that succeeds without writing its result
  // would be noticed.
  krb5_deltat offset = 99;
  ASSERT_EQ(krb5_cc_get_kdc_offset(context_, a, &offset), 0);
  EXPECT_EQ(offset, 0);
  // The first two values do not fit in 32 bits; 1 << 40 is 1099511627776, and its low 32 bits are
  // 0. The last one proves that a set offset can be put back to zero.
  for (krb5_deltat value : {krb5_deltat{-123456789012}, krb5_deltat{1} << 40, krb5_deltat{0}}) {
    ASSERT_EQ(krb5_cc_set_kdc_offset(context_, a, value), 0);
    ASSERT_EQ(krb5_cc_get_kdc_offset(context_, a, &offset), 0);
    EXPECT_EQ(offset, value);
  }
  ASSERT_EQ(krb5_cc_set_kdc_offset(context_, a, -5), 0);
  // The first handle still has -5 at this point. The new handle for the same name answers 0, so
  // the offset lives in the handle alone.
  krb5_ccache fresh = Resolve("API:a");
  ASSERT_EQ(krb5_cc_get_kdc_offset(context_, fresh, &offset), 0);
  EXPECT_EQ(offset, 0);  // Never stored in the service.
  EXPECT_EQ(krb5_cc_set_flags(context_, a, 0x7), 0);
  krb5_cc_close(context_, fresh);
  krb5_cc_destroy(context_, a);
  krb5_cc_close(context_, b);
}

// --- Credentials -------------------------------------------------------------------------------------------

TEST_F(ScenarioTest, StoredCredentialsComeBackInOrderWithEveryField) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  krb5_creds creds = Creds("alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", 7);
  creds.flags = 0x2 | 0x10000 | 0x4000;  // 0x4000 has no place in the service form.
  // As a number this is 2147483651, four above the largest signed 32-bit value. Read back through
  // a signed field it would be -2147483645.
  creds.times.authtime = 0x80000003;      // 2038-01-19T03:14:11Z: past the signed 32-bit range.
  creds.times.renew_till = 0xFFFFFFF0;    // 2106
  ASSERT_EQ(krb5_data_alloc(&creds.second_ticket, 3), 0);
  memcpy(creds.second_ticket.data, "two", 3);
  creds.addresses.len = 1;
  // The array comes from the runtime's own allocator because krb5_free_cred_contents releases it
  // at the end together with the rest of the credential.
  creds.addresses.val = static_cast<krb5_address *>(rt_calloc(1, sizeof(krb5_address)));
  creds.addresses.val[0].addr_type = 2;
  ASSERT_EQ(krb5_data_alloc(&creds.addresses.val[0].address, 4), 0);
  // The second byte is zero, so code that treated the bytes as text would keep only the first one.
  memcpy(creds.addresses.val[0].address.data, "\xc0\x00\x02\x01", 4);
  ASSERT_EQ(krb5_cc_store_cred(context_, cache, &creds), 0);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 8);
  Store(cache, "alice@EXAMPLE.ORG", "host/c@EXAMPLE.ORG", 9);
  EXPECT_EQ(List(cache),
            (Strings{"krbtgt/EXAMPLE.ORG@EXAMPLE.ORG#7", "host/b@EXAMPLE.ORG#8", "host/c@EXAMPLE.ORG#9"}));

  // Walks by hand, since List only shows the server and the ticket tag and this scenario checks
  // the remaining fields.
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), 0);
  krb5_creds back;
  ASSERT_EQ(krb5_cc_next_cred(context_, cache, &cursor, &back), 0);
  EXPECT_TRUE(krb5_principal_compare(context_, back.client, creds.client));
  EXPECT_EQ(back.session.keytype, 18);
  ASSERT_EQ(back.session.keyvalue.length, 16u);
  EXPECT_EQ(memcmp(back.session.keyvalue.data, creds.session.keyvalue.data, 16), 0);
  EXPECT_EQ(back.times.authtime, 0x80000003);
  EXPECT_EQ(back.times.endtime, creds.times.endtime);
  EXPECT_EQ(back.times.renew_till, creds.times.renew_till);
  // The input was 0x14002; without 0x4000 the service form gives back 0x10002. The dropped flag
  // must not make the store fail.
  EXPECT_EQ(back.flags, 0x2u | 0x10000u);
  ASSERT_EQ(back.second_ticket.length, 3u);
  EXPECT_EQ(memcmp(back.second_ticket.data, "two", 3), 0);
  ASSERT_EQ(back.addresses.len, 1u);
  EXPECT_EQ(back.addresses.val[0].addr_type, 2);
  EXPECT_EQ(memcmp(back.addresses.val[0].address.data, "\xc0\x00\x02\x01", 4), 0);
  // The credential went in without authorization data, and the way through the service must not
  // invent any.
  EXPECT_EQ(back.authdata.len, 0u);
  krb5_free_cred_contents(context_, &back);
  EXPECT_EQ(krb5_cc_end_seq_get(context_, cache, &cursor), 0);
  krb5_free_cred_contents(context_, &creds);
  krb5_cc_close(context_, cache);
}

// A byte block of 4 GiB or more has no exact form in the service's 32-bit lengths: it is refused, never cut.
TEST_F(ScenarioTest, CredentialTheServiceCannotHoldIsRefusedNotCut) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  krb5_creds creds = Creds("alice@EXAMPLE.ORG", "host/huge@EXAMPLE.ORG", 2);
  // Only the first 16 bytes exist: a conversion that cut the length to its low 32 bits would store those.
  creds.session.keyvalue.length = (size_t{1} << 32) + 16;
  // The claimed length is 4294967312, whose low 32 bits are 16. The refusal has to rest on the
  // length alone, since reading that many bytes would run far past the 16 that were allocated.
  krb5_error_code result = krb5_cc_store_cred(context_, cache, &creds);
  EXPECT_EQ(result, 22);
  // Only the start of the sentence is searched for; other text may surround it in the final
  // message.
  EXPECT_NE(Message(result).find("Cannot store a credential in API:alice: a byte block of 4 GiB or more"),
            std::string::npos)
      << Message(result);
  // Set back to the allocated size before the release, so that freeing the credential works with
  // the real block.
  creds.session.keyvalue.length = 16;
  krb5_free_cred_contents(context_, &creds);
  // The earlier credential is still alone in the cache, so no part of the refused one was stored.
  EXPECT_EQ(List(cache), (Strings{"host/a@EXAMPLE.ORG#1"}));
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, RetrieveFindsTheFirstMatchOrAnswersNotFound) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  Store(cache, "alice@EXAMPLE.ORG", "host/c@EXAMPLE.ORG", 3);
  krb5_creds pattern;
  // Clears the template. With only the server filled in afterwards, the client takes no part in
  // the comparison.
  krb5_cc_clear_mcred(&pattern);
  pattern.server = Principal("host/b@EXAMPLE.ORG");
  krb5_creds found;
  memset(&found, 0, sizeof found);
  ASSERT_EQ(krb5_cc_retrieve_cred(context_, cache, 0, &pattern, &found), 0);
  EXPECT_EQ(Unparse(found.server), "host/b@EXAMPLE.ORG");
  // Tag 2 belongs to the second of three stored credentials, so the walk passed over host/a and
  // stopped at its match.
  EXPECT_EQ(static_cast<unsigned char *>(found.ticket.data)[0], 2);
  krb5_free_cred_contents(context_, &found);
  krb5_free_principal(context_, pattern.server);

  // No match is "not found", the code callers test before they fetch a new ticket; so is an empty cache.
  pattern.server = Principal("host/z@EXAMPLE.ORG");
  memset(&found, 0, sizeof found);
  EXPECT_EQ(krb5_cc_retrieve_cred(context_, cache, 0, &pattern, &found), kNotFound);
  krb5_ccache empty = Resolve("API:empty");
  Initialize(empty, "alice@EXAMPLE.ORG");
  // An existing but empty cache must give the same code as a cache without a match, not the end
  // code of the walk behind the lookup.
  EXPECT_EQ(krb5_cc_retrieve_cred(context_, empty, 0, &pattern, &found), kNotFound);
  krb5_cc_destroy(context_, empty);
  krb5_free_principal(context_, pattern.server);
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, RemoveWithBothPrincipalsRemovesThatCredentialWhateverTheFlags) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  Store(cache, "alice@EXAMPLE.ORG", "host/c@EXAMPLE.ORG", 3);
  const struct {
    krb5_flags flags;
    const char *server;
  } cases[] = {{0, "host/a@EXAMPLE.ORG"}, {0x7FFFFFFF, "host/c@EXAMPLE.ORG"}};
  for (const auto &c : cases) {
    krb5_creds pattern;
    krb5_cc_clear_mcred(&pattern);
    pattern.client = Principal("alice@EXAMPLE.ORG");
    pattern.server = Principal(c.server);
    EXPECT_EQ(krb5_cc_remove_cred(context_, cache, c.flags, &pattern), 0) << c.server;
    // Asking again with the same template proves two things: the first call really removed the
    // credential, and a removal that finds nothing is reported.
    EXPECT_EQ(krb5_cc_remove_cred(context_, cache, c.flags, &pattern), kNotFound) << c.server;
    krb5_free_principal(context_, pattern.client);
    krb5_free_principal(context_, pattern.server);
  }
  EXPECT_EQ(List(cache), (Strings{"host/b@EXAMPLE.ORG#2"}));
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, RemoveWithOnlyAServerRemovesEveryCredentialForThatServer) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  // The same server with another client. The template below leaves the client open, so this
  // credential has to go as well.
  Store(cache, "bob@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 3);
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 4);
  krb5_creds pattern;
  krb5_cc_clear_mcred(&pattern);
  pattern.server = Principal("host/a@EXAMPLE.ORG");  // As the tool's credential mode passes it.
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &pattern), 0);
  // Tags 1, 3 and 4 named host/a and are gone, although other credentials lay between them. A
  // removal that stopped at its first match would leave 3 and 4.
  EXPECT_EQ(List(cache), (Strings{"host/b@EXAMPLE.ORG#2"}));
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &pattern), kNotFound);
  krb5_free_principal(context_, pattern.server);

  // A template without any principal matches nothing.
  krb5_cc_clear_mcred(&pattern);
  EXPECT_EQ(krb5_cc_remove_cred(context_, cache, 0, &pattern), kNotFound);
  EXPECT_EQ(List(cache), (Strings{"host/b@EXAMPLE.ORG#2"}));

  // Nothing to remove from when the service holds no such cache.
  krb5_ccache missing = Resolve("API:nobody");
  pattern.server = Principal("host/b@EXAMPLE.ORG");
  // The code differs from the one above on purpose: kNotFound means that the cache has no such
  // credential, kNoFile that there is no such cache.
  EXPECT_EQ(krb5_cc_remove_cred(context_, missing, 0, &pattern), kNoFile);
  krb5_free_principal(context_, pattern.server);
  krb5_cc_close(context_, missing);
  krb5_cc_close(context_, cache);
}

// A cache holding a version-4 credential between Kerberos 5 ones, stored straight through the service.
TEST_F(ScenarioTest, IterationSkipsCredentialsOfOtherVersions) {
  krb5_ccache cache = Resolve("API:mixed");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  apiCB *service = nullptr;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  // A connection of the test's own to the service, beside the one the plug-in uses. It is needed
  // because the Kerberos calls offer no way to store a version-4 credential.
  ASSERT_EQ(cc_initialize(&service, CC_API_VER_2, &supported, &vendor), 0);
  ccache_p *handle = nullptr;
  // The service knows caches by their bare name; "API:" is only the type prefix of the Kerberos
  // library.
  ASSERT_EQ(cc_open(service, "mixed", CC_CRED_V5, 0, &handle), 0);
  V4Cred_type v4;
  memset(&v4, 0, sizeof v4);
  v4.kversion = 4;
  strcpy(v4.principal, "alice");
  strcpy(v4.realm, "EXAMPLE.ORG");
  cred_union old;
  // The type tells the service which pointer of the union is valid, so it must agree with the
  // member set on the next line.
  old.cred_type = CC_CRED_V4;
  old.cred.pV4Cred = &v4;
  ASSERT_EQ(cc_store(service, handle, old), 0);
  Store(cache, "alice@EXAMPLE.ORG", "host/c@EXAMPLE.ORG", 3);
  // The version-4 credential lies between the two, so skipping must go on to the next one;
  // treating it as the end would lose host/c.
  EXPECT_EQ(List(cache), (Strings{"host/a@EXAMPLE.ORG#1", "host/c@EXAMPLE.ORG#3"}));

  // A move copies the cache as the service holds it, version-4 credential included.
  krb5_ccache target = Resolve("API:mixed-copy");
  // The service handle opened above still refers to the source. An open handle is not a lock, so
  // the move may remove the cache all the same.
  ASSERT_EQ(krb5_cc_move(context_, cache, target), 0);
  ccache_p *copy = nullptr;
  ASSERT_EQ(cc_open(service, "mixed-copy", CC_CRED_V5, 0, &copy), 0);
  ccache_cit *iterator = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_begin(service, copy, &iterator), 0);
  std::vector<cc_int32> versions;
  cred_union *cred = nullptr;
  while (cc_seq_fetch_creds_next(service, &cred, iterator) == 0) {
    versions.push_back(cred->cred_type);
    cc_free_creds(service, &cred);
  }
  cc_seq_fetch_creds_end(service, &iterator);
  // Read straight from the service, because the plug-in's own walk would hide the version-4
  // credential. Order and count both have to match the source.
  EXPECT_EQ(versions, (std::vector<cc_int32>{CC_CRED_V5, CC_CRED_V4, CC_CRED_V5}));
  cc_close(service, &copy);
  cc_close(service, &handle);
  cc_shutdown(&service);
  krb5_cc_close(context_, target);
}

// --- Collection, move, default ----------------------------------------------------------------------------

TEST_F(ScenarioTest, CollectionYieldsEveryServiceCacheThenEnds) {
  for (const char *name : {"API:one", "API:two", "API:three"}) {
    krb5_ccache cache = Resolve(name);
    Initialize(cache, "alice@EXAMPLE.ORG");
    krb5_cc_close(context_, cache);
  }
  Strings api;
  for (const std::string &name : Collection()) {
    // The collection spans the other cache types too, so only names with this prefix are compared.
    if (name.compare(0, 4, "API:") == 0) api.push_back(name);
  }
  // The order of the caches is not part of the check. Sorted by name, "three" comes before "two".
  std::sort(api.begin(), api.end());
  EXPECT_EQ(api, (Strings{"API:one", "API:three", "API:two"}));

  // The slots themselves: three independent handles, then the end code, then a clean end.
  krb5_ccache probe = Resolve("API:one");
  const cache_ops_table *ops = probe->ops;
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(ops->get_cache_first(context_, &cursor), 0);
  Strings names;
  krb5_ccache cache = nullptr;
  while (ops->get_cache_next(context_, cursor, &cache) == 0) {
    names.push_back(krb5_cc_get_name(context_, cache));
    // Each handle stands on its own: closing it must not disturb the cursor that handed it out.
    krb5_cc_close(context_, cache);
  }
  // The loop has already met the end once; asking again must repeat the end code and not start
  // over.
  EXPECT_EQ(ops->get_cache_next(context_, cursor, &cache), kEnd);
  EXPECT_EQ(ops->end_cache_get(context_, cursor), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"one", "three", "two"}));
  krb5_cc_close(context_, probe);
}

// Every name the service accepts comes back through the enumeration in full, up to the service's longest.
TEST_F(ScenarioTest, EnumerationHandsOutNamesOfAnyLength) {
  apiCB *service = nullptr;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  ASSERT_EQ(cc_initialize(&service, CC_API_VER_2, &supported, &vendor), 0);
  // With "API:" in front and a terminator behind, 1019 characters fill 1024 bytes exactly and 1020
  // need 1025. The list is in ascending order because the sorted result is compared with it
  // directly.
  const std::vector<size_t> lengths = {1, 1019, 1020, 5000, 65535};
  for (size_t length : lengths) {
    ccache_p *handle = nullptr;
    // Created through the service, so the plug-in has never seen these names before it enumerates
    // them.
    ASSERT_EQ(cc_create(service, std::string(length, 'n').c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), 0)
        << length;
    cc_close(service, &handle);
  }
  cc_shutdown(&service);

  // Only gives access to the slots. It is never initialised, so it adds no sixth cache to the
  // walk.
  krb5_ccache probe = Resolve("API:probe");
  const cache_ops_table *ops = probe->ops;
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(ops->get_cache_first(context_, &cursor), 0);
  std::vector<size_t> found;
  for (;;) {
    krb5_ccache cache = nullptr;
    krb5_error_code result = ops->get_cache_next(context_, cursor, &cache);
    if (result == kEnd) break;
    ASSERT_EQ(result, 0) << Message(result);
    std::string name = krb5_cc_get_name(context_, cache);
    // Shows that the name holds nothing but the original character; whether it has its full length
    // is checked by the comparison with the list.
    EXPECT_EQ(name, std::string(name.size(), 'n'));
    found.push_back(name.size());
    krb5_cc_close(context_, cache);
    // Five caches are expected. The limit turns a walk that never reaches its end into a failure
    // instead of an endless loop.
    ASSERT_LT(found.size(), 10u);
  }
  EXPECT_EQ(ops->end_cache_get(context_, cursor), 0);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, lengths);
  krb5_cc_close(context_, probe);
}

// The first operations of a process, from several threads at once, share the one service context.
TEST_F(ScenarioTest, ThreadsStartingTogetherShareOneServiceContext) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  // Starts at -1 so that a thread that gave up before its first cache call shows up as a failure.
  std::vector<krb5_error_code> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &ready, &results] {
      krb5_context context = nullptr;
      if (krb5_init_context(&context) != 0) return;
      // A starting gate: no thread resolves anything until all eight have a context, so their
      // first calls to the service fall together as closely as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      std::string name = "API:thread" + std::to_string(i);
      krb5_ccache cache = nullptr;
      krb5_error_code result = krb5_cc_resolve(context, name.c_str(), &cache);
      krb5_principal principal = nullptr;
      if (result == 0) result = krb5_parse_name(context, "alice@EXAMPLE.ORG", &principal);
      if (result == 0) result = krb5_cc_initialize(context, cache, principal);
      if (principal != nullptr) krb5_free_principal(context, principal);
      if (cache != nullptr) krb5_cc_close(context, cache);
      krb5_free_context(context);
      // Each thread writes only its own element, and the vector has its full size beforehand, so
      // no lock is needed. The values are read after the joins.
      results[i] = result;
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(results, std::vector<krb5_error_code>(kThreads, 0));
  for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(InCollection("API:thread" + std::to_string(i))) << i;
}

// krb5_cc_initialize on a cache that exists makes it afresh, empty, as asked.
TEST_F(ScenarioTest, InitializeOnPurposeGivesAFreshEmptyCache) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Initialize(cache, "alice@EXAMPLE.ORG");
  EXPECT_EQ(List(cache), Strings{});
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache again = Resolve("API:alice");
  Initialize(again, "alice@EXAMPLE.ORG");
  // The second handle re-created the cache, and the first one, still open, has to see the new
  // empty cache rather than the one it stored into.
  EXPECT_EQ(List(cache), Strings{});
  krb5_cc_close(context_, again);
  krb5_cc_close(context_, cache);
}

// A handle resolved before the cache existed meets the cache another process made meanwhile: made for the same
// principal it is kept with its credentials; made for another one it is left alone and the initialisation fails.
TEST_F(ScenarioTest, InitializeKeepsACacheAnotherProcessJustMade) {
  // Both handles are resolved before the caches exist. That order is the point: these handles do
  // not know about the caches made below.
  krb5_ccache alice = Resolve("API:alice");
  krb5_ccache carol = Resolve("API:carol");
  for (const char *who : {"alice", "carol"}) {
    std::string cache = std::string("API:") + who, client = std::string(who) + "@EXAMPLE.ORG";
    qwtest::ProcessResult add =
        qwtest::RunProcess({qwtest::ProgramPath("cctool"), "add", cache, client, "host/other@EXAMPLE.ORG"});
    ASSERT_EQ(add.exit_code, 0) << add.standard_error;
  }
  Initialize(alice, "alice@EXAMPLE.ORG");
  // The tool's tickets are random, so only the server names are compared. An ordinary re-creation
  // would have left the list empty.
  EXPECT_EQ(Servers(alice), (Strings{"host/other@EXAMPLE.ORG"}));
  Store(alice, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  EXPECT_EQ(Servers(alice), (Strings{"host/other@EXAMPLE.ORG", "host/a@EXAMPLE.ORG"}));

  krb5_principal principal = Principal("alice@EXAMPLE.ORG");
  // Called directly because the Initialize helper expects success.
  krb5_error_code result = krb5_cc_initialize(context_, carol, principal);
  krb5_free_principal(context_, principal);
  EXPECT_EQ(result, kWrite);
  // The text has two parts: what the plug-in found, and after the last colon the general text of
  // the code.
  EXPECT_EQ(Message(result),
            "API:carol was made meanwhile for carol@EXAMPLE.ORG, not alice@EXAMPLE.ORG: Writing to the credential "
            "cache failed");
  // Both the principal and the credential are read through a new handle, which proves that the
  // failed initialisation left the other process's cache untouched in the service.
  krb5_ccache fresh = Resolve("API:carol");
  ASSERT_EQ(krb5_cc_get_principal(context_, fresh, &principal), 0);
  EXPECT_EQ(Unparse(principal), "carol@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  EXPECT_EQ(Servers(fresh), (Strings{"host/other@EXAMPLE.ORG"}));
  krb5_cc_close(context_, fresh);
  krb5_cc_close(context_, carol);
  krb5_cc_close(context_, alice);
}

// A cache that another process removes while this one still holds it: storing says so, and brings nothing back.
TEST_F(ScenarioTest, StoreIntoACacheRemovedMeanwhileSaysSo) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  // The removal happens in another process, so this handle learns nothing of it. After a destroy
  // through its own slot, the same store would create the cache again.
  qwtest::ProcessResult sweep = qwtest::RunProcess({qwtest::ProgramPath("credsweep"), "-c", "API:alice"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.standard_error;
  krb5_creds creds = Creds("alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_error_code result = krb5_cc_store_cred(context_, cache, &creds);
  krb5_free_cred_contents(context_, &creds);
  EXPECT_EQ(result, kNotFound);
  EXPECT_EQ(Message(result), "API:alice no longer exists: it was removed while a credential was being stored");
  // Re-creating it here would undo the other process's removal, so the failed store must leave no
  // cache behind.
  EXPECT_FALSE(InCollection("API:alice"));
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, MoveGivesTheDestinationEverythingAndRemovesTheSource) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(from, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache to = Resolve("API:bob");
  Initialize(to, "bob@EXAMPLE.ORG");
  Store(to, "bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG", 9);
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);  // Ends the source handle.
  EXPECT_FALSE(InCollection("API:alice"));
  // The destination is replaced, not extended: host/old and its tag 9 are gone.
  EXPECT_EQ(List(to), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  krb5_cc_close(context_, to);
  // The principal is asked through a new handle, so the answer is the service's and not a memory
  // of the old destination handle, which was initialised for bob.
  krb5_ccache reopened = Resolve("API:bob");
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context_, reopened, &principal), 0);
  EXPECT_EQ(Unparse(principal), "alice@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  krb5_cc_close(context_, reopened);
}

TEST_F(ScenarioTest, MoveFromACacheTheServiceLacksChangesNothing) {
  krb5_ccache from = Resolve("API:nobody");
  krb5_ccache to = Resolve("API:bob");
  Initialize(to, "bob@EXAMPLE.ORG");
  Store(to, "bob@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  EXPECT_EQ(krb5_cc_move(context_, from, to), kNoFile);
  EXPECT_EQ(List(to), (Strings{"host/a@EXAMPLE.ORG#1"}));
  // A failed move leaves the source handle with the caller, so it has to be closed here; after a
  // successful one this call would use a handle that has already ended.
  krb5_cc_close(context_, from);
  krb5_cc_close(context_, to);
}

TEST_F(ScenarioTest, MovingACacheOntoItselfKeepsEveryCredential) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(from, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache to = Resolve("API:alice");
  // Clearing the destination or removing the source in the usual way would destroy the only copy,
  // so a move onto the same cache has to be recognised as such. The source handle still ends.
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
  EXPECT_TRUE(InCollection("API:alice"));
  EXPECT_EQ(List(to), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  krb5_cc_close(context_, to);
}

TEST_F(ScenarioTest, DefaultNameIsAFreshKrb5ccEveryTime) {
  krb5_ccache cache = Resolve("API:x");
  char *first = nullptr;
  char *second = nullptr;
  ASSERT_EQ(cache->ops->get_default_name(context_, &first), 0);
  ASSERT_EQ(cache->ops->get_default_name(context_, &second), 0);
  EXPECT_STREQ(first, "krb5cc");
  EXPECT_STREQ(second, "krb5cc");
  // Each call returns its own allocation, and the caller frees both with rt_free. A shared buffer
  // would be released twice below.
  EXPECT_NE(first, second);
  rt_free(first);
  rt_free(second);
  krb5_cc_close(context_, cache);
}

// The registry value as the user's registry holds it: its type and its exact bytes.
bool ReadDefaultCache(uint32_t *type, std::string *data) {
#if QW_PLATFORM_WINDOWS
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\MIT\\Kerberos5", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  char buffer[2048];
  DWORD size = sizeof buffer;
  DWORD kind = 0;
  // Returns the size that was read, terminator included. A value that does not fit in the buffer
  // gives an error status and thus a false result, never a cut value.
  LSTATUS status = RegQueryValueExA(key, "ccname", nullptr, &kind, reinterpret_cast<BYTE *>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return false;
  *type = kind;
  // Takes the size from the registry rather than stopping at the first zero, so the caller can
  // check that the terminator was stored.
  data->assign(buffer, size);
  return true;
#else
  std::vector<unsigned char> bytes;
  // False stands for a value that cannot be read. The outputs mean something only when the result
  // is true.
  if (!qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", type, &bytes)) return false;
  data->assign(bytes.begin(), bytes.end());
  return true;
#endif
}

TEST_F(ScenarioTest, SwitchRecordsTheCacheAsTheUsersDefault) {
  // The longer name comes second, so the value must be replaced in full, with a new size, when the
  // default changes.
  for (const char *name : {"API:a", "API:alice-and-a-longer-name"}) {
    krb5_ccache cache = Resolve(name);
    ASSERT_EQ(krb5_cc_switch(context_, cache), 0);
    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(ReadDefaultCache(&type, &data));
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
    EXPECT_EQ(data, std::string(name) + '\0');  // "API:a" is stored in 6 bytes, terminator included.
#if QW_PLATFORM_WINDOWS
    // And as the system's own registry tool shows it.
    qwtest::ProcessResult query = qwtest::RunProcess(
        {"C:\\windows\\system32\\reg.exe", "query", "HKCU\\Software\\MIT\\Kerberos5", "/v", "ccname"});
    EXPECT_EQ(query.exit_code, 0) << query.standard_error;
    EXPECT_NE(query.standard_output.find(std::string("ccname    REG_SZ    ") + name + "\r\n"), std::string::npos)
        << query.standard_output;
#endif
    krb5_cc_close(context_, cache);
  }
}

// --- Moves while a second process holds one of the caches (KRBCC_LOCK_WAIT_MS=200) ------------------------

// The store folder of the run, where the second process takes its lock.
std::filesystem::path StoreFolder() {
  // An unset variable gives an empty path instead of building a path from a null pointer.
  const char *folder = getenv("KRBCC_STORE");
  return folder != nullptr ? folder : "";
}

// API:<from> for alice with two credentials and API:<to> for bob with one, through handles of their own.
void ScenarioTest::FillForMove(const std::string &from, const std::string &to) {
  // Both handles are closed before the function returns, so the tests start with caches that exist
  // in the service but no handle that remembers them.
  krb5_ccache source = Resolve("API:" + from);
  Initialize(source, "alice@EXAMPLE.ORG");
  Store(source, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(source, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_cc_close(context_, source);
  krb5_ccache destination = Resolve("API:" + to);
  Initialize(destination, "bob@EXAMPLE.ORG");
  Store(destination, "bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG", 9);
  krb5_cc_close(context_, destination);
}

// These lists mirror what FillForMove creates, in the order Content returns it: the principal,
// then the servers. Change them together.
const Strings kAliceContent = {"alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", "host/b@EXAMPLE.ORG"};
const Strings kBobContent = {"bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG"};

// A move that cannot lock both caches for writing changes nothing, and leaves no lock behind.  A source that
// another process reads cannot be removed: that move does not even begin.
TEST_F(ScenarioTest, MoveThatCannotLockItsCachesChangesNothingAndLeavesNoLock) {
  struct Case {
    bool source_held;  // which cache the second process holds
    int lock_type;
  };
  const Case cases[] = {{true, CC_LOCK_WRITER}, {false, CC_LOCK_READER}, {false, CC_LOCK_WRITER},
                        {true, CC_LOCK_READER}};
  int n = 0;
  for (const Case &c : cases) {
    // The counter goes up in the first name and is read in the second, which is evaluated
    // afterwards, so the first case uses from1 and to1. Each case gets caches that no earlier one
    // has touched.
    std::string from = "from" + std::to_string(++n), to = "to" + std::to_string(n);
    FillForMove(from, to);
    krb5_ccache source = Resolve("API:" + from);
    krb5_ccache destination = Resolve("API:" + to);
    {
      // The second process keeps its lock only while this object lives; the end of the block
      // releases it, and the checks after it run without a lock.
      store_testing::LockHolder holder(StoreFolder(), c.source_held ? from : to, c.lock_type);
      // Without a lock actually held, the move would simply succeed and the case would test
      // nothing.
      ASSERT_TRUE(holder.held()) << n;
      krb5_error_code result = krb5_cc_move(context_, source, destination);
      EXPECT_EQ(result, kIo) << n;
      EXPECT_EQ(Message(result), "Cannot move API:" + from + " to API:" + to +
                                     ": one of the caches is locked by another process: Credential cache "
                                     "input/output failed")
          << n;
    }
    EXPECT_EQ(Content("API:" + from), kAliceContent) << n;
    EXPECT_EQ(Content("API:" + to), kBobContent) << n;
    // No lock of the move is left: both caches take a write through handles of their own while the move's
    // handles are still open.
    krb5_ccache fresh = Resolve("API:" + from);
    // If the failed move still held a lock on the source, this store would be refused.
    Store(fresh, "alice@EXAMPLE.ORG", "host/later@EXAMPLE.ORG", 3);
    krb5_cc_close(context_, fresh);
    fresh = Resolve("API:" + to);
    Store(fresh, "bob@EXAMPLE.ORG", "host/later@EXAMPLE.ORG", 3);
    krb5_cc_close(context_, fresh);
    // The source handle is still the caller's, and works.
    ASSERT_EQ(krb5_cc_move(context_, source, destination), 0) << n;
    // host/later was added to the source after the failed move and is there too, so the second
    // move copied the source as it now stands. The credential added to the destination is gone
    // with bob's cache.
    EXPECT_EQ(Content("API:" + to),
              (Strings{"alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", "host/later@EXAMPLE.ORG"}))
        << n;
    EXPECT_FALSE(InCollection("API:" + from)) << n;
    // Only the destination is closed, as the successful move has ended the source handle.
    krb5_cc_close(context_, destination);
  }
}

// A move across types whose source cannot be removed fails, puts the destination back, and leaves the source
// handle valid for the caller to close, once.
TEST_F(ScenarioTest, MoveAcrossTypesThatCannotRemoveTheSourceLeavesTheCallerItsHandle) {
  FillForMove("alice", "bob");
  krb5_ccache memory = Resolve("MEMORY:carol");
  Initialize(memory, "carol@EXAMPLE.ORG");
  Store(memory, "carol@EXAMPLE.ORG", "host/carol@EXAMPLE.ORG", 7);
  krb5_ccache source = Resolve("API:alice");
  {
    store_testing::LockHolder holder(StoreFolder(), "alice", CC_LOCK_READER);
    ASSERT_TRUE(holder.held());
    krb5_error_code result = krb5_cc_move(context_, source, memory);
    EXPECT_EQ(result, kIo);
    EXPECT_EQ(Message(result),
              "Cannot destroy API:alice: it is locked by another process: Credential cache input/output failed");
  }
  EXPECT_EQ(Content("MEMORY:carol"), (Strings{"carol@EXAMPLE.ORG", "host/carol@EXAMPLE.ORG"}));
  EXPECT_EQ(Content("API:alice"), kAliceContent);
  EXPECT_EQ(krb5_cc_close(context_, source), 0);

  // Without the second process the same move goes through, and back again.
  source = Resolve("API:alice");
  ASSERT_EQ(krb5_cc_move(context_, source, memory), 0);
  EXPECT_EQ(Content("MEMORY:carol"), kAliceContent);
  EXPECT_FALSE(InCollection("API:alice"));
  krb5_ccache back = Resolve("API:alice");
  ASSERT_EQ(krb5_cc_move(context_, memory, back), 0);
  EXPECT_EQ(Content("API:alice"), kAliceContent);
  krb5_cc_close(context_, back);
}

// --- Moves against other processes: writers while a mover is paused, movers killed at random moments -------

// Waits until `file` exists, or the child ends first; whether it appeared.
bool AppearsBeforeTheChildEnds(const std::filesystem::path &file, krbcc_testing::Child *child, bool *ended) {
  for (;;) {
    if (std::filesystem::exists(file)) return true;
    if (krbcc_testing::ChildEnded(child)) {
      *ended = true;
      return std::filesystem::exists(file);
    }
    Sleep(1);
  }
}

// Runs the helper program with `args` to its end; its exit status.
int RunHelper(const std::vector<std::string> &args) {
  krbcc_testing::Child child;
  if (!krbcc_testing::StartProgram("krbcc64_helper", args, &child)) return -2;
  return krbcc_testing::WaitChild(&child);
}

// A move of API:alice to API:bob in another process, paused in the middle: a third process that stores into
// API:bob meanwhile either has its credential kept or is told that it could not store, never told "stored" with
// its credential then thrown away, whether the move then finishes or fails.  The move is made to fail by a
// source that cannot be removed (the removal fault) or by a second process that takes the source's lock while
// the mover waits.
TEST_F(ScenarioTest, AMoveUnderWayKeepsEveryCredentialAnotherProcessStores) {
  struct Case {
    const char *faults;  // of the mover
    bool hold_source;    // a second process asks for the source's lock while the mover waits
  };
  const Case cases[] = {{"pause:rename@1,destroy:4@1", false}, {"pause:rename@1", true}};
  int n = 0;
  for (const Case &c : cases) {
    std::string from = "from" + std::to_string(++n), to = "to" + std::to_string(n);
    FillForMove(from, to);
    krbcc_testing::SetEnv("QW_MOVE_FROM", from.c_str());
    krbcc_testing::SetEnv("QW_MOVE_TO", to.c_str());
    krbcc_testing::SetEnv("KRBCC_FAULTS", c.faults);
    krbcc_testing::SetEnv("KRBCC_LOCK_WAIT_MS", "300");
    const std::filesystem::path paused = StoreFolder().string() + ".paused";
    krbcc_testing::Child mover;
    ASSERT_TRUE(krbcc_testing::StartProgram("vaultlink_scenarios", {"--gtest_filter=ScenarioTest.StepMoveOnce"},
                                            &mover));
    krbcc_testing::SetEnv("KRBCC_FAULTS", "");
    bool ended = false;
    ASSERT_TRUE(AppearsBeforeTheChildEnds(paused, &mover, &ended)) << n << ": the mover never paused";
    int writer = -1;
    {
      std::optional<store_testing::LockHolder> holder;
      if (c.hold_source) holder.emplace(StoreFolder(), from, CC_LOCK_READER);
      writer = RunHelper({"store", to, "bob@EXAMPLE.ORG", "1", "late"});
      std::filesystem::remove(paused);
      EXPECT_EQ(krbcc_testing::WaitChild(&mover), 0) << n;
    }
    krbcc_testing::SetEnv("KRBCC_LOCK_WAIT_MS", "");
    Strings content = Content("API:" + to);
    bool kept = std::find(content.begin(), content.end(), "late/0@EXAMPLE.ORG") != content.end();
    // A credential reported stored is there; one that was not stored is not.
    EXPECT_EQ(kept, writer == 0) << n << ": the writer said " << writer;
    // The destination is either as it was or as the move makes it, with the late credential or without.
    content.erase(std::remove(content.begin(), content.end(), "late/0@EXAMPLE.ORG"), content.end());
    EXPECT_TRUE(content == kBobContent || content == kAliceContent) << n;
    EXPECT_EQ(InCollection("API:" + from), content == kBobContent) << n;
  }
}

// The mover of the test above: moves API:$QW_MOVE_FROM to API:$QW_MOVE_TO once; a move that fails is an answer,
// not a failed step.
TEST_F(ScenarioTest, StepMoveOnce) {
  krb5_ccache from = Resolve(std::string("API:") + getenv("QW_MOVE_FROM"));
  krb5_ccache to = Resolve(std::string("API:") + getenv("QW_MOVE_TO"));
  if (krb5_cc_move(context_, from, to) != 0) krb5_cc_close(context_, from);
  krb5_cc_close(context_, to);
}

const Strings kMovedContent = {"alice@EXAMPLE.ORG", "host/0@EXAMPLE.ORG", "host/1@EXAMPLE.ORG", "host/2@EXAMPLE.ORG",
                               "host/3@EXAMPLE.ORG", "host/4@EXAMPLE.ORG", "host/5@EXAMPLE.ORG"};

// Movers killed at random moments, round after round, never leave a cache half moved: between two API caches
// each cache there holds all of alice's credentials or does not exist, and at least one of them does (killed
// after its last step, a move may leave the source in place too); a MEMORY cache moved into an API cache
// leaves the destination whole.
TEST_F(ScenarioTest, MoversKilledAtRandomMomentsNeverLeaveACacheHalfMoved) {
  std::mt19937 random(std::random_device{}());
  for (const char *kind : {"api", "memory"}) {
    krbcc_testing::SetEnv("QW_MOVE_KIND", kind);
    if (strcmp(kind, "api") == 0) {
      krb5_ccache cache = Resolve("API:left");
      Initialize(cache, "alice@EXAMPLE.ORG");
      for (int i = 0; i < 6; ++i) Store(cache, "alice@EXAMPLE.ORG", ("host/" + std::to_string(i) + "@EXAMPLE.ORG").c_str(), 1);
      krb5_cc_close(context_, cache);
    }
    for (int round = 0; round < 40; ++round) {
      const std::filesystem::path moved = StoreFolder().string() + ".moved" + std::to_string(round) + kind;
      krbcc_testing::SetEnv("QW_MOVE_MARKER", moved.string().c_str());
      krbcc_testing::Child mover;
      ASSERT_TRUE(krbcc_testing::StartProgram(
          "vaultlink_scenarios", {"--gtest_filter=ScenarioTest.StepMoveBackAndForthUntilKilled"}, &mover));
      bool ended = false;
      ASSERT_TRUE(AppearsBeforeTheChildEnds(moved, &mover, &ended)) << kind << " " << round;
      ASSERT_FALSE(ended) << kind << " " << round << ": the mover stopped moving";
      // The moment of the kill is chosen at random; nothing waits for an outcome.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
      krbcc_testing::KillChild(&mover);
      std::filesystem::remove(moved);
      if (strcmp(kind, "api") == 0) {
        Strings left = Content("API:left"), right = Content("API:right");
        EXPECT_TRUE(left.empty() || left == kMovedContent) << round;
        EXPECT_TRUE(right.empty() || right == kMovedContent) << round;
        EXPECT_FALSE(left.empty() && right.empty()) << round;
      } else {
        EXPECT_EQ(Content("API:target"), kMovedContent) << round;
      }
    }
  }
}

// The mover of the test above, until it is killed.  "api": moves API:left to API:right and back, each time
// from whichever exists; "memory": fills MEMORY:source and moves it into API:target.  After the first move it
// makes the file $QW_MOVE_MARKER.
TEST_F(ScenarioTest, StepMoveBackAndForthUntilKilled) {
  bool across = strcmp(getenv("QW_MOVE_KIND"), "memory") == 0;
  for (bool first = true;; first = false) {
    krb5_ccache from = nullptr, to = nullptr;
    if (across) {
      from = Resolve("MEMORY:source");
      Initialize(from, "alice@EXAMPLE.ORG");
      for (int i = 0; i < 6; ++i) Store(from, "alice@EXAMPLE.ORG", ("host/" + std::to_string(i) + "@EXAMPLE.ORG").c_str(), 1);
      to = Resolve("API:target");
    } else {
      from = Resolve("API:left");
      to = Resolve("API:right");
      krb5_principal principal = nullptr;
      if (krb5_cc_get_principal(context_, from, &principal) != 0) std::swap(from, to);
      krb5_free_principal(context_, principal);
    }
    ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
    krb5_cc_close(context_, to);
    if (first) {
      FILE *marker = fopen(getenv("QW_MOVE_MARKER"), "w");
      ASSERT_NE(marker, nullptr);
      fclose(marker);
    }
  }
}

// KRBCC_FAULTS=store:5@1: a move across types into an API cache that did not exist fails at its first store,
// and the destination handle answers as before the move: no principal, and a store through it makes no cache.
TEST_F(ScenarioTest, AFailedMoveIntoANewCacheLeavesItsHandleAsItWas) {
  krb5_ccache memory = Resolve("MEMORY:carol");
  Initialize(memory, "carol@EXAMPLE.ORG");
  Store(memory, "carol@EXAMPLE.ORG", "host/carol@EXAMPLE.ORG", 7);
  krb5_ccache fresh = Resolve("API:fresh");
  EXPECT_EQ(krb5_cc_move(context_, memory, fresh), kWrite);
  EXPECT_EQ(Content("MEMORY:carol"), (Strings{"carol@EXAMPLE.ORG", "host/carol@EXAMPLE.ORG"}));
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_cc_get_principal(context_, fresh, &principal), kNoFile);
  krb5_creds creds = Creds("carol@EXAMPLE.ORG", "host/late@EXAMPLE.ORG", 8);
  EXPECT_EQ(krb5_cc_store_cred(context_, fresh, &creds), kNoFile);
  krb5_free_cred_contents(context_, &creds);
  EXPECT_FALSE(InCollection("API:fresh"));
  krb5_cc_close(context_, fresh);
  krb5_cc_close(context_, memory);
}

// KRBCC_FAULTS=pause:lock@1, KRBCC_LOCK_WAIT_MS=200: a move of API:alice into MEMORY:dave pauses before it asks for the source's lock to
// remove it; meanwhile another process takes that lock and keeps it.  The refused removal leaves the caller a
// source handle that still reaches its cache: the same handle, moved again once the other process is gone,
// carries every credential.
TEST_F(ScenarioTest, ASourceWhoseRemovalWasRefusedMovesAgainWithEveryCredential) {
  FillForMove("alice", "bob");
  krb5_ccache source = Resolve("API:alice");
  krb5_ccache dave = Resolve("MEMORY:dave");
  std::atomic<bool> moved{false};
  std::thread other([&] {
    const std::filesystem::path paused = StoreFolder().string() + ".paused";
    while (!std::filesystem::exists(paused)) Sleep(1);
    krbcc_testing::SetEnv("KRBCC_FAULTS", "");  // the other process does not pause
    store_testing::LockHolder holder(StoreFolder(), "alice", CC_LOCK_WRITER);
    EXPECT_TRUE(holder.held());
    std::filesystem::remove(paused);
    while (!moved) Sleep(1);
  });
  EXPECT_EQ(krb5_cc_move(context_, source, dave), kIo);
  moved = true;
  other.join();
  EXPECT_TRUE(Content("MEMORY:dave").empty());
  EXPECT_EQ(Content("API:alice"), kAliceContent);
  ASSERT_EQ(krb5_cc_move(context_, source, dave), 0);
  EXPECT_EQ(Content("MEMORY:dave"), kAliceContent);
  EXPECT_FALSE(InCollection("API:alice"));
  krb5_cc_close(context_, dave);
}

// --- Direct calls of the slots, for what the core library never passes -----------------------------------

// The module's descriptor, found through the table address the core library holds.
const cache_plugin_descriptor *Descriptor(const cache_ops_table *ops) {
  HMODULE module = nullptr;
  // The table lies inside the module's image, so any address in it identifies the module. With the
  // reference count unchanged, no FreeLibrary is owed.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(ops), &module)) {
    return nullptr;
  }
  return reinterpret_cast<const cache_plugin_descriptor *>(GetProcAddress(module, "ccache_ops"));
}

TEST_F(ScenarioTest, DescriptorHandsOutTheVersion3Table) {
  krb5_ccache cache = Resolve("API:x");
  const cache_plugin_descriptor *descriptor = Descriptor(cache->ops);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->version, 0);
  // A null place for the table is refused with -1, while the next call shows that a null context
  // does no harm.
  EXPECT_EQ(descriptor->init(context_, nullptr), -1);
  void *table = nullptr;
  ASSERT_EQ(descriptor->init(nullptr, &table), 0);
  // The descriptor has to hand out the very table the core library uses, not an equal copy.
  EXPECT_EQ(table, cache->ops);
  const cache_ops_table *ops = cache->ops;
  EXPECT_EQ(ops->version, 3);
  EXPECT_STREQ(ops->prefix, "API");
  EXPECT_EQ(ops->get_version, nullptr);
  const void *const *slots = reinterpret_cast<const void *const *>(&ops->get_name);
  // Treats the table from get_name on as a plain array of pointers. Slot numbers start at 1, so
  // slot 15 is slots[14], the only one that may and must be null.
  for (int slot = 1; slot <= 24; ++slot) EXPECT_EQ(slots[slot - 1] == nullptr, slot == 15) << slot;
  // The handle below is closed through the same table afterwards, so ending the descriptor must
  // leave the table usable.
  descriptor->fini(nullptr);
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, SlotsAnswerNullHandlesWithoutCrashing) {
  krb5_ccache cache = Resolve("API:x");
  const cache_ops_table *ops = cache->ops;
  krb5_principal principal = Principal("alice@EXAMPLE.ORG");
  krb5_creds creds = Creds("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  // Name and close have harmless answers for a null handle, an empty text and 0. The calls below,
  // which would need a cache, answer kInternal; their other arguments are valid, so the handle
  // alone is the reason.
  EXPECT_STREQ(ops->get_name(context_, nullptr), "");
  EXPECT_EQ(ops->close(context_, nullptr), 0);
  EXPECT_EQ(ops->init(context_, nullptr, principal), kInternal);
  EXPECT_EQ(ops->destroy(context_, nullptr), kInternal);
  EXPECT_EQ(ops->store(context_, nullptr, &creds), kInternal);
  EXPECT_EQ(ops->remove_cred(context_, nullptr, 0, &creds), kInternal);
  krb5_principal out = nullptr;
  EXPECT_EQ(ops->get_principal(context_, nullptr, &out), kInternal);
  EXPECT_EQ(ops->set_flags(context_, nullptr, 1), kInternal);
  EXPECT_EQ(ops->set_default(context_, nullptr), kInternal);
  krb5_cc_cursor cursor = nullptr;
  EXPECT_EQ(ops->end_get(context_, nullptr, &cursor), kInternal);
  krb5_free_cred_contents(context_, &creds);
  krb5_free_principal(context_, principal);
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, CursorsOfNoneEndAtOnce) {
  krb5_ccache cache = Resolve("API:nobody");
  const cache_ops_table *ops = cache->ops;
  // Starts as a non-null value so that the test can see the slot write null into it. A caller that
  // ended a cursor left at this value would hand in an invalid pointer.
  krb5_cc_cursor cursor = reinterpret_cast<krb5_cc_cursor>(1);
  ASSERT_EQ(ops->get_first(context_, cache, &cursor), 0);  // No service cache: an empty iteration.
  EXPECT_EQ(cursor, nullptr);
  krb5_creds creds;
  EXPECT_EQ(ops->get_next(context_, cache, &cursor, &creds), kEnd);
  // Here the pointer to the cursor itself is null, a different case from a null cursor; both count
  // as an iteration that is already over.
  EXPECT_EQ(ops->get_next(context_, cache, nullptr, &creds), kEnd);
  EXPECT_EQ(ops->end_get(context_, cache, &cursor), 0);
  EXPECT_EQ(ops->end_get(context_, cache, nullptr), 0);
  krb5_ccache found = nullptr;
  EXPECT_EQ(ops->get_cache_next(context_, nullptr, &found), kEnd);
  EXPECT_EQ(ops->end_cache_get(context_, nullptr), 0);
  krb5_cc_close(context_, cache);
}

// --- Service failures, through the stand-in's fault switch ------------------------------------------------

// KRBCC_FAULTS=initialize:1
TEST_F(ScenarioTest, ServiceUnavailableAtFirstThenRecovers) {
  krb5_ccache cache = nullptr;
  // Called directly, since the first call is meant to fail. The null handle it leaves is filled by
  // the second call.
  krb5_error_code result = krb5_cc_resolve(context_, "API:alice", &cache);
  EXPECT_EQ(result, kNoFile);
  EXPECT_EQ(Message(result), "Failed to initialize API: ccache library");
  // The failed attempt must not be remembered: the next call tries the service again and gets
  // through.
  ASSERT_EQ(krb5_cc_resolve(context_, "API:alice", &cache), 0);
  Initialize(cache, "alice@EXAMPLE.ORG");
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=initialize:1; the first operation to need the service makes a unique name.
TEST_F(ScenarioTest, ServiceUnavailableForANewUniqueName) {
  krb5_ccache cache = nullptr;
  krb5_error_code result = krb5_cc_new_unique(context_, "API", nullptr, &cache);
  EXPECT_EQ(result, kNoFile);
  // The wording differs from that of a failed resolve and carries the service's own code, so the
  // two paths have to be checked separately.
  EXPECT_EQ(Message(result), "API cache can't be initialized (CC code = 4)");
  ASSERT_EQ(krb5_cc_new_unique(context_, "API", nullptr, &cache), 0);
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=get_principal:4@3+ (the creation's check and the resolve's own question are answered)
TEST_F(ScenarioTest, ResolvedHandleAnswersItsPrincipalFromTheRecord) { ReopenedCacheGivesItsPrincipal(); }

// KRBCC_FAULTS=get_principal:2@2 (the creation's check is answered, the resolve learns no principal)
TEST_F(ScenarioTest, HandleWithoutARememberedPrincipalAsksTheService) { ReopenedCacheGivesItsPrincipal(); }

// KRBCC_FAULTS=lock:unsupported
TEST_F(ScenarioTest, MoveWithoutLockSupportStillCopiesEverything) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(from, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache to = Resolve("API:bob");
  // Locking that the service does not support is no reason to fail: the move goes on without it. A
  // lock that is refused, as in the next scenario, does stop the move.
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
  EXPECT_EQ(List(to), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  EXPECT_FALSE(InCollection("API:alice"));
  krb5_cc_close(context_, to);
}

// KRBCC_FAULTS=move:refused,lock_request:8@4 (the move made of the published calls: its source lock and the
// lock's return come first, then the second of the pair of lock requests is refused)
TEST_F(ScenarioTest, RefusedLockFailsTheMoveAndKeepsTheSource) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  krb5_ccache to = Resolve("API:bob");
  EXPECT_EQ(krb5_cc_move(context_, from, to), kIo);
  EXPECT_EQ(List(from), (Strings{"host/a@EXAMPLE.ORG#1"}));
  // The destination was never initialised, and walking a cache the service lacks is an empty
  // iteration, not an error.
  EXPECT_EQ(List(to), Strings{});
  // The first lock was given back: a second move goes through.
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
  EXPECT_EQ(List(to), (Strings{"host/a@EXAMPLE.ORG#1"}));
  krb5_cc_close(context_, to);
}

// KRBCC_FAULTS=move:refused,lock_request:8@4: the second of the pair of lock requests of the move made of the
// published calls is refused, whichever of the two caches it is for (the pair goes in the order of the
// handles' addresses).  No lock of the refused move is left: fresh handles store into both caches at once.
TEST_F(ScenarioTest, ARefusedSecondLockLeavesNoLockOfTheMoveBehind) {
  krbcc_testing::SetEnv("KRBCC_LOCK_WAIT_MS", "200");  // before the store is first used: a leftover lock shows
  FillForMove("alice", "bob");
  krb5_ccache from = Resolve("API:alice");
  krb5_ccache to = Resolve("API:bob");
  EXPECT_EQ(krb5_cc_move(context_, from, to), kIo);
  for (const char *name : {"API:alice", "API:bob"}) {
    krb5_ccache fresh = Resolve(name);
    Store(fresh, name[4] == 'a' ? "alice@EXAMPLE.ORG" : "bob@EXAMPLE.ORG", "host/later@EXAMPLE.ORG", 3);
    krb5_cc_close(context_, fresh);
  }
  EXPECT_EQ(Content("API:alice"),
            (Strings{"alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", "host/later@EXAMPLE.ORG"}));
  EXPECT_EQ(Content("API:bob"), (Strings{"bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG", "host/later@EXAMPLE.ORG"}));
  krb5_cc_close(context_, from);
  krb5_cc_close(context_, to);
}

// KRBCC_FAULTS=fetch_creds:4@2 (the second fetch of the first walk fails)
TEST_F(ScenarioTest, FetchErrorIsReportedNotTakenForTheEnd) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), 0);
  krb5_creds creds;
  ASSERT_EQ(krb5_cc_next_cred(context_, cache, &cursor, &creds), 0);
  krb5_free_cred_contents(context_, &creds);
  // The second fetch has to return the error itself. Turned into the end code, it would make the
  // cache look as if it held only host/a.
  krb5_error_code result = krb5_cc_next_cred(context_, cache, &cursor, &creds);
  EXPECT_EQ(result, kIo);
  EXPECT_EQ(Message(result), "Cannot read the credentials of API:alice: Credential cache input/output failed");
  // A walk that broke off is ended like any other, and the error must not stick to the cursor's
  // release.
  EXPECT_EQ(krb5_cc_end_seq_get(context_, cache, &cursor), 0);
  EXPECT_EQ(List(cache), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=fetch_creds:4@2: a lookup that could not read the whole cache says so, never "not found".
TEST_F(ScenarioTest, RetrieveThatCannotReadTheCacheSaysSo) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_creds pattern;
  krb5_cc_clear_mcred(&pattern);
  pattern.server = Principal("host/b@EXAMPLE.ORG");
  krb5_creds found;
  memset(&found, 0, sizeof found);
  // The first fetch gives host/a, which does not match; the one that would give host/b is refused.
  // With "not found" the caller would wrongly conclude that the ticket is missing and fetch
  // another.
  krb5_error_code result = krb5_cc_retrieve_cred(context_, cache, 0, &pattern, &found);
  EXPECT_EQ(result, kIo);
  // The message of the failed fetch outlives the end of the walk.
  EXPECT_EQ(Message(result), "Cannot read the credentials of API:alice: Credential cache input/output failed");
  // The fault applies to one fetch only, so the same lookup now finds host/b, which was there all
  // along.
  ASSERT_EQ(krb5_cc_retrieve_cred(context_, cache, 0, &pattern, &found), 0);
  EXPECT_EQ(Unparse(found.server), "host/b@EXAMPLE.ORG");
  krb5_free_cred_contents(context_, &found);
  krb5_free_principal(context_, pattern.server);
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=move:refused,fetch_creds:4@2 (the move made of the published calls: its look at the empty
// destination works, its copy's first fetch fails)
TEST_F(ScenarioTest, FetchErrorDuringAMoveChangesNothing) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(from, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache to = Resolve("API:bob");
  krb5_error_code result = krb5_cc_move(context_, from, to);
  EXPECT_EQ(result, kIo);
  EXPECT_EQ(Message(result),
            "Cannot move API:alice to API:bob: the credentials cannot be copied: Credential cache input/output failed");
  EXPECT_EQ(List(from), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  EXPECT_FALSE(InCollection("API:bob"));  // It did not exist before the move, and does not now.
  krb5_cc_close(context_, from);
  krb5_cc_close(context_, to);
}

// KRBCC_FAULTS=move:refused,store:5@5 (the test's three stores work, then the second copy of the move made of
// the published calls is refused)
TEST_F(ScenarioTest, StoreErrorDuringAMoveChangesNothing) {
  krb5_ccache from = Resolve("API:alice");
  Initialize(from, "alice@EXAMPLE.ORG");
  Store(from, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  Store(from, "alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  krb5_ccache to = Resolve("API:bob");
  Initialize(to, "bob@EXAMPLE.ORG");
  Store(to, "bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG", 9);
  // The fourth store copies host/a into the destination and the fifth, for host/b, fails. The move
  // therefore has to undo a destination that is already partly filled.
  EXPECT_EQ(krb5_cc_move(context_, from, to), kWrite);
  EXPECT_EQ(List(from), (Strings{"host/a@EXAMPLE.ORG#1", "host/b@EXAMPLE.ORG#2"}));
  // The destination keeps what it had, its principal included, also for a handle opened afresh.
  EXPECT_EQ(List(to), (Strings{"host/old@EXAMPLE.ORG#9"}));
  krb5_ccache fresh = Resolve("API:bob");
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context_, fresh, &principal), 0);
  EXPECT_EQ(Unparse(principal), "bob@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  // Also asked through the handle the move was given, which must not have taken over alice as its
  // remembered principal.
  ASSERT_EQ(krb5_cc_get_principal(context_, to, &principal), 0);
  EXPECT_EQ(Unparse(principal), "bob@EXAMPLE.ORG");
  krb5_free_principal(context_, principal);
  krb5_cc_close(context_, fresh);
  krb5_cc_close(context_, from);
  krb5_cc_close(context_, to);
}

// The move's removal of the source, the first destroy of the process, fails after the copy: the move says so
// and changes nothing, and the caller's source handle still moves once it can.
void ScenarioTest::MoveWhoseRemovalFails(const std::string &message) {
  FillForMove("alice", "bob");
  krb5_ccache from = Resolve("API:alice");
  krb5_ccache to = Resolve("API:bob");
  krb5_error_code result = krb5_cc_move(context_, from, to);
  EXPECT_EQ(result, kIo);
  EXPECT_EQ(Message(result), "Cannot move API:alice to API:bob: " + message + "Credential cache input/output failed");
  EXPECT_EQ(Content("API:alice"), kAliceContent);
  EXPECT_EQ(Content("API:bob"), kBobContent);
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
  EXPECT_EQ(Content("API:bob"), kAliceContent);
  EXPECT_FALSE(InCollection("API:alice"));
  krb5_cc_close(context_, to);
}

// KRBCC_FAULTS=destroy:4@1: the service's own move puts the destination back in one step.
TEST_F(ScenarioTest, RemovalErrorDuringAMoveChangesNothing) {
  MoveWhoseRemovalFails("the move could not be made: ");
}

// KRBCC_FAULTS=move:refused,destroy:4@1: the move made of the published calls puts the destination back itself.
TEST_F(ScenarioTest, RemovalErrorDuringAMoveByCopyChangesNothing) {
  MoveWhoseRemovalFails("cannot remove API:alice: ");
}

// KRBCC_FAULTS=seq_fetch_creds_begin:4@1 (the first walk cannot begin)
TEST_F(ScenarioTest, RefusedBeginIsReportedNotShownAsAnEmptyCache) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  krb5_cc_cursor cursor = reinterpret_cast<krb5_cc_cursor>(1);
  // The cursor starts as a non-null value and must come back null even on failure. A null cursor
  // alone also means an empty iteration, so only the code tells the two apart.
  krb5_error_code result = cache->ops->get_first(context_, cache, &cursor);
  EXPECT_EQ(result, kIo);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(Message(result), "Cannot read the credentials of API:alice: Credential cache input/output failed");
  EXPECT_EQ(List(cache), (Strings{"host/a@EXAMPLE.ORG#1"}));
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=seq_fetch_creds_end:4
TEST_F(ScenarioTest, RefusedEndStillClearsTheCursor) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(cache->ops->get_first(context_, cache, &cursor), 0);
  // An existing cache without credentials gives a real cursor, while a cache the service lacks
  // gives null. Only a real cursor makes the end call reach the service, where the fault waits.
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cache->ops->end_get(context_, cache, &cursor), kIo);
  // The cursor is gone although the service refused. If the caller ends it again, it passes null,
  // which is accepted, instead of a stale pointer.
  EXPECT_EQ(cursor, nullptr);
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=open:5@2
TEST_F(ScenarioTest, RefusedOpenFailsTheResolveWithTheTranslatedCode) {
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  krb5_cc_close(context_, cache);
  cache = nullptr;
  // The service's code 5 becomes kWrite here just as it does for a refused store, while its code 4
  // appears as kIo in the read and removal scenarios.
  EXPECT_EQ(krb5_cc_resolve(context_, "API:alice", &cache), kWrite);
  cache = Resolve("API:alice");  // The service works again.
  krb5_cc_close(context_, cache);
}

// KRBCC_FAULTS=noname:2 (the second cache handed out has no name)
TEST_F(ScenarioTest, CacheWithoutANameIsReportedAndTheWalkGoesOn) {
  for (const char *name : {"API:one", "API:two", "API:three"}) {
    krb5_ccache cache = Resolve(name);
    Initialize(cache, "alice@EXAMPLE.ORG");
    krb5_cc_close(context_, cache);
  }
  krb5_ccache probe = Resolve("API:one");
  const cache_ops_table *ops = probe->ops;
  krb5_cc_cursor cursor = nullptr;
  ASSERT_EQ(ops->get_cache_first(context_, &cursor), 0);
  Strings names;
  std::vector<krb5_error_code> failures;
  for (;;) {
    krb5_ccache cache = nullptr;
    krb5_error_code result = ops->get_cache_next(context_, cursor, &cache);
    if (result == kEnd) break;
    // A failure concerns one cache only. The cursor has already moved past it, so the loop goes on
    // asking and does not stop at the first error.
    if (result != 0) {
      failures.push_back(result);
      EXPECT_EQ(Message(result),
                "A cache of the credentials store cannot be listed: it has no name: Matching credential not found");
    } else {
      names.push_back(krb5_cc_get_name(context_, cache));
      krb5_cc_close(context_, cache);
    }
    // Counts names and failures together, so a cursor that stayed on the nameless cache and failed
    // forever would be caught as well.
    ASSERT_LT(names.size() + failures.size(), 10u);
  }
  EXPECT_EQ(ops->end_cache_get(context_, cursor), 0);
  // Two names and one failure account for the three caches, so the one after the nameless cache
  // was not lost.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(failures, std::vector<krb5_error_code>{kNotFound});
  krb5_cc_close(context_, probe);
}

// --- Debugger lines -------------------------------------------------------------------------------------

TEST(DebugPrintTest, LongTextsAreCutAt1023Characters) {
  for (size_t length : {1022, 1023, 1024, 5000}) {
    std::string text(length, 'x');
    // The last digit of the length marks each line: 1022 starts with '2', 1023 with '3', 1024 with
    // '4' and 5000 with '0'. After the cut, lines of equal length can still be told apart. The
    // test itself checks nothing; it only produces the lines.
    text[0] = static_cast<char>('0' + length % 10);
    vaultlink::debug_print("%s", text.c_str());
  }
  vaultlink::debug_print("APIcc: %d %s\n", 42, "done");
}

// Fills a stretch of the stack below the caller with 'y', where the next call's buffer will lie: a byte that
// debug_print forgot to terminate then shows in the text.
__attribute__((noinline)) void SoilTheStack() {
  // volatile keeps the compiler from dropping writes that nobody reads, and noinline on the
  // function gives the array a frame of its own, which is free again for the next call.
  volatile char stack[8192];
  for (size_t i = 0; i < sizeof stack; ++i) stack[i] = 'y';
}

TEST(DebugPrintTest, ALineOfExactly1023CharactersIsTerminated) {
  std::string text(1023, 'x');
  // Runs right before the call under test, with the text already built, so little can overwrite
  // the filled stretch in between.
  SoilTheStack();
  vaultlink::debug_print("%s", text.c_str());
  // The first debug_print has written over that part of the stack, so it is filled again for the
  // second line.
  SoilTheStack();
  // 1022 characters and the newline make 1023 again, this time with the last character coming from
  // the format and not from the argument.
  vaultlink::debug_print("%s\n", std::string(1022, 'z').c_str());
}

// --- Steps of the cross-process run -------------------------------------------------------------------------

TEST_F(ScenarioTest, StepStoreIntoAlice) {
  // First of three steps that run as separate processes on one store, in the order in which they
  // stand here. Closing the handle leaves the cache in the service for the next step.
  krb5_ccache cache = Resolve("API:alice");
  Initialize(cache, "alice@EXAMPLE.ORG");
  Store(cache, "alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", 1);
  Store(cache, "alice@EXAMPLE.ORG", "host/files@EXAMPLE.ORG", 2);
  krb5_cc_close(context_, cache);
}

TEST_F(ScenarioTest, StepListAndMoveAliceToBob) {
  krb5_cccol_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cccol_cursor_new(context_, &cursor), 0);
  krb5_ccache from = nullptr;
  krb5_ccache cache = nullptr;
  while (krb5_cccol_cursor_next(context_, cursor, &cache) == 0 && cache != nullptr) {
    // Keeps the first handle for API:alice and closes the rest. The cache is picked from the
    // enumeration rather than resolved by name, so the handle handed out by the cursor is the one
    // that gets read and moved.
    if (from == nullptr && strcmp(krb5_cc_get_type(context_, cache), "API") == 0 &&
        strcmp(krb5_cc_get_name(context_, cache), "alice") == 0) {
      from = cache;
    } else {
      krb5_cc_close(context_, cache);
    }
    cache = nullptr;
  }
  krb5_cccol_cursor_free(context_, &cursor);
  ASSERT_NE(from, nullptr);
  // The order and the tags are those of the first step, so the credentials have survived the end
  // of the process that stored them.
  EXPECT_EQ(List(from), (Strings{"krbtgt/EXAMPLE.ORG@EXAMPLE.ORG#1", "host/files@EXAMPLE.ORG#2"}));
  krb5_ccache to = Resolve("API:bob");
  ASSERT_EQ(krb5_cc_move(context_, from, to), 0);
  krb5_cc_close(context_, to);
}

TEST_F(ScenarioTest, StepDestroyBob) {
  krb5_ccache cache = Resolve("API:bob");
  // The expected list is alice's, unchanged by the move in the previous process. Run alone,
  // without the two steps before it, this test fails.
  EXPECT_EQ(List(cache), (Strings{"krbtgt/EXAMPLE.ORG@EXAMPLE.ORG#1", "host/files@EXAMPLE.ORG#2"}));
  // Ends the handle and removes the cache, so nothing is left to close.
  EXPECT_EQ(krb5_cc_destroy(context_, cache), 0);
}

}  // namespace
