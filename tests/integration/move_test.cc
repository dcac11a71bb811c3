// Moves between caches while a second process holds one of them: a move either finishes or says it did not,
// and one that did not changes nothing: the source stays (its handle still the caller's), the destination keeps
// its credentials and principal, and no lock of the move is left behind.
#include <string.h>

#include <string>
#include <vector>

#include "contracts/quenwick.h"
#include "tests/integration/store_session.h"

namespace {

using store_session::LockHolder;
using store_session::Strings;

class MoveTest : public store_session::StoreSessionTest {
 protected:
  void SetUp() override {
    StoreSessionTest::SetUp();
    // This process drives the library itself, over the test's own store and configuration.
    krbcc_testing::SetEnv("KRBCC_STORE", Store().string().c_str());
    krbcc_testing::SetEnv("KRB5_CONFIG", config_.c_str());
    krbcc_testing::SetEnv("KRBCC_LOCK_WAIT_MS", "200");
    ASSERT_EQ(krb5_init_context(&context_), 0);
  }
  void TearDown() override {
    krb5_free_context(context_);
    StoreSessionTest::TearDown();
  }

  krb5_ccache Open(const std::string &name) {
    krb5_ccache cache = nullptr;
    EXPECT_EQ(krb5_cc_resolve(context_, name.c_str(), &cache), 0) << name;
    return cache;
  }

  // The cache's principal and the servers of its credentials, read through a handle of its own.
  Strings Content(const std::string &name) {
    Strings content;
    krb5_ccache cache = Open(name);
    krb5_principal principal = nullptr;
    if (krb5_cc_get_principal(context_, cache, &principal) != 0) {
      krb5_cc_close(context_, cache);
      return content;
    }
    content.push_back(Text(principal));
    krb5_free_principal(context_, principal);
    krb5_cc_cursor cursor = nullptr;
    EXPECT_EQ(krb5_cc_start_seq_get(context_, cache, &cursor), 0) << name;
    krb5_creds creds;
    while (krb5_cc_next_cred(context_, cache, &cursor, &creds) == 0) {
      content.push_back(Text(creds.server));
      krb5_free_cred_contents(context_, &creds);
    }
    krb5_cc_end_seq_get(context_, cache, &cursor);
    krb5_cc_close(context_, cache);
    return content;
  }

  // Stores one more credential through a newly resolved handle.
  krb5_error_code StoreFresh(const std::string &name, const char *client) {
    krb5_ccache cache = Open(name);
    krb5_creds creds;
    memset(&creds, 0, sizeof creds);
    EXPECT_EQ(krb5_parse_name(context_, client, &creds.client), 0);
    EXPECT_EQ(krb5_parse_name(context_, "host/later@EXAMPLE.ORG", &creds.server), 0);
    creds.times = {1700000000, 1700000000, 1700003600, 0};
    krb5_error_code result = krb5_cc_store_cred(context_, cache, &creds);
    krb5_free_cred_contents(context_, &creds);
    krb5_cc_close(context_, cache);
    return result;
  }

  std::string Text(krb5_const_principal principal) {
    char *text = nullptr;
    if (krb5_unparse_name(context_, principal, &text) != 0) return "(unparsable)";
    std::string copy = text;
    krb5_free_unparsed_name(context_, text);
    return copy;
  }

  std::string Message(krb5_error_code code) {
    const char *text = krb5_get_error_message(context_, code);
    std::string copy = text;
    krb5_free_error_message(context_, text);
    return copy;
  }

  // API:<from> for alice with two credentials, API:<to> for bob with one.
  void Fill(const std::string &from, const std::string &to) {
    Add("API:" + from, "host/a@EXAMPLE.ORG", "alice@EXAMPLE.ORG");
    Add("API:" + from, "host/b@EXAMPLE.ORG", "alice@EXAMPLE.ORG");
    Add("API:" + to, "host/old@EXAMPLE.ORG", "bob@EXAMPLE.ORG");
  }

  krb5_context context_ = nullptr;
};

const Strings kAlice = {"alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", "host/b@EXAMPLE.ORG"};
const Strings kBob = {"bob@EXAMPLE.ORG", "host/old@EXAMPLE.ORG"};

TEST_F(MoveTest, AMoveThatCannotLockItsCachesChangesNothingAndLeavesNoLock) {
  struct Case {
    const char *held;  // the cache the second process holds
    int lock_type;
  };
  const Case cases[] = {{"from", CC_LOCK_WRITER}, {"to", CC_LOCK_READER}, {"to", CC_LOCK_WRITER},
                        {"from", CC_LOCK_READER}};  // a source read by another process cannot be removed
  int n = 0;
  for (const Case &c : cases) {
    std::string from = "from" + std::to_string(++n), to = "to" + std::to_string(n);
    Fill(from, to);
    krb5_ccache source = Open("API:" + from);
    krb5_ccache destination = Open("API:" + to);
    {
      LockHolder holder(Store(), std::string(c.held) == "from" ? from : to, c.lock_type);
      ASSERT_TRUE(holder.held()) << n;
      krb5_error_code result = krb5_cc_move(context_, source, destination);
      EXPECT_NE(result, 0) << n;
      EXPECT_EQ(Message(result).rfind("Cannot move API:" + from + " to API:" + to + ": ", 0), 0u)
          << n << ": " << Message(result);
    }
    EXPECT_EQ(Content("API:" + from), kAlice) << n;
    EXPECT_EQ(Content("API:" + to), kBob) << n;
    // Neither cache is still locked by the move: both take a write through handles of their own while the
    // move's handles are still open.
    EXPECT_EQ(StoreFresh("API:" + from, "alice@EXAMPLE.ORG"), 0) << n << ": " << Message(0);
    EXPECT_EQ(StoreFresh("API:" + to, "bob@EXAMPLE.ORG"), 0) << n;
    // The source handle is still the caller's, and works.
    EXPECT_EQ(krb5_cc_move(context_, source, destination), 0) << n;
    EXPECT_EQ(Content("API:" + to),
              (Strings{"alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", "host/later@EXAMPLE.ORG"}))
        << n;
    EXPECT_FALSE(Present("API:" + from)) << n;
    krb5_cc_close(context_, destination);
  }
}

// A move across types whose source cannot be removed fails, puts the destination back, and leaves the source
// handle valid for the caller to close (once).
TEST_F(MoveTest, AMoveAcrossTypesThatCannotRemoveTheSourceLeavesTheCallerItsHandle) {
  Fill("alice", "bob");
  krb5_ccache memory = Open("MEMORY:carol");
  krb5_principal carol = nullptr;
  ASSERT_EQ(krb5_parse_name(context_, "carol@EXAMPLE.ORG", &carol), 0);
  ASSERT_EQ(krb5_cc_initialize(context_, memory, carol), 0);
  krb5_free_principal(context_, carol);
  ASSERT_EQ(StoreFresh("MEMORY:carol", "carol@EXAMPLE.ORG"), 0);

  krb5_ccache source = Open("API:alice");
  {
    LockHolder holder(Store(), "alice", CC_LOCK_READER);
    ASSERT_TRUE(holder.held());
    EXPECT_NE(krb5_cc_move(context_, source, memory), 0);
  }
  EXPECT_EQ(Content("MEMORY:carol"), (Strings{"carol@EXAMPLE.ORG", "host/later@EXAMPLE.ORG"}));
  EXPECT_EQ(Content("API:alice"), kAlice);
  EXPECT_EQ(krb5_cc_close(context_, source), 0);

  // Without the second process the same move goes through, and back again.
  source = Open("API:alice");
  ASSERT_EQ(krb5_cc_move(context_, source, memory), 0);
  EXPECT_EQ(Content("MEMORY:carol"), kAlice);
  EXPECT_FALSE(Present("API:alice"));
  krb5_ccache back = Open("API:alice");
  ASSERT_EQ(krb5_cc_move(context_, memory, back), 0);
  EXPECT_EQ(Content("API:alice"), kAlice);
  krb5_cc_close(context_, back);
}

}  // namespace
