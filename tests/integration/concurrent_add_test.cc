// Many processes adding to one cache that does not exist yet, all at once: every credential that an add
// reported stored is in the cache afterwards, since a process that finds the cache already made keeps it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/store_session.h"

namespace {

using store_session::ProgramResult;

class ConcurrentAddTest : public store_session::StoreSessionTest {};

TEST_F(ConcurrentAddTest, SixtyFourProcessesAddingToOneNewCacheLoseNothing) {
  Unset("KRBCC_LOCK_WAIT_MS");  // The store's own wait: writers take their turns.
  constexpr int kWriters = 64;
  for (int round = 0; round < 5; ++round) {
    std::string cache = "API:shared" + std::to_string(round);
    std::vector<int> status(kWriters, -1);
    std::vector<std::thread> writers;
    std::atomic<int> ready{0};
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        // All start together, so that many find the cache missing at once.
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        std::string server = "host/" + std::to_string(i) + "@EXAMPLE.ORG";
        status[i] = Run("cctool", {"add", cache, "alice@EXAMPLE.ORG", server}).status;
      });
    }
    for (std::thread &writer : writers) writer.join();
    ProgramResult list = Run("cctool", {"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    int stored = 0;
    for (int i = 0; i < kWriters; ++i) {
      if (status[i] != 0) continue;
      ++stored;
      EXPECT_NE(list.out.find("  host/" + std::to_string(i) + "@EXAMPLE.ORG  "), std::string::npos)
          << "round " << round << ": the credential of writer " << i << " was reported stored and is gone";
    }
    EXPECT_GT(stored, 0) << round;
  }
}

}  // namespace
