// MEMORY caches filled from several threads at once: every credential stored is seen by every later walk.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

// Eight threads fill one process-wide cache at the same time, and the main thread then checks that
// nothing was lost. The main thread resolves and initialises the cache before any thread starts,
// since initialising it later would drop stored entries. Each thread opens the same name through
// its own context and stores credentials under server names built from its own number, so no two
// stores share a name. The walks begin only after every thread is joined.
constexpr char kConfig[] = "[libdefaults]\n  default_realm = R\n[plugins]\n  ccache_search_default = false\n";

TEST(MemoryThreadsTest, EveryWalkSeesEveryCredentialStoredFromEightThreads) {
  qwtest::Context context(kConfig);
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:threads", &cache), 0);
  krb5_principal client = qwtest::Principal(context, "alice@R");
  ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
  krb5_free_principal(context, client);

  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // A context and a handle of each thread's own; the cache is the process's.
      krb5_context own = nullptr;
      // ASSERT_EQ returns from the lambda only, so a failure here ends this thread's work while
      // the others go on.
      ASSERT_EQ(krb5_init_context(&own), 0);
      krb5_ccache handle = nullptr;
      ASSERT_EQ(krb5_cc_resolve(own, "MEMORY:threads", &handle), 0);
      for (int i = 0; i < kEach; ++i) {
        std::string server = "host/" + std::to_string(t) + "-" + std::to_string(i) + "@R";
        krb5_creds creds = qwtest::MakeCreds(own, "alice@R", server.c_str(), 5000);
        EXPECT_EQ(krb5_cc_store_cred(own, handle, &creds), 0);
        krb5_free_cred_contents(own, &creds);
      }
      krb5_cc_close(own, handle);
      krb5_free_context(own);
    });
  }
  for (std::thread &thread : threads) thread.join();

  for (int walk = 0; walk < 3; ++walk) {
    std::vector<std::string> servers = qwtest::Servers(context, cache);
    std::set<std::string> distinct(servers.begin(), servers.end());
    // 8 * 400 = 3200 entries are due. A lost store lowers both counts, while a doubled entry makes
    // this one larger than the distinct count.
    EXPECT_EQ(servers.size(), size_t{kThreads * kEach}) << walk;
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach}) << walk;
  }
  krb5_cc_destroy(context, cache);
}

}  // namespace
