// Many processes adding to one cache that does not exist yet, all at once: every credential that an add
// reported stored is in the cache afterwards, since a process that finds the cache already made keeps it.  And
// a process that takes a cache's lock over and over keeps no one waiting for it beyond their turn.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "outside/krbcc64/testing/spawn.h"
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

// A second process that takes the write lock of a cache and lets it go again as fast as it can, from
// construction until destruction.
class Looper {
 public:
  Looper(const std::filesystem::path &store, const std::string &cache)
      : marker_(store.parent_path() / ("looping-" + cache)) {
    krbcc_testing::SetEnv("KRBCC_STORE", store.string().c_str());
    running_ = krbcc_testing::StartProgram("krbcc64_helper", {"looplock", cache, marker_.string()}, &child_);
    while (running_ && !std::filesystem::exists(marker_)) {
      if (krbcc_testing::ChildEnded(&child_)) running_ = false;
      std::this_thread::yield();
    }
  }
  ~Looper() {
    if (running_) krbcc_testing::KillChild(&child_);
  }
  Looper(const Looper &) = delete;
  Looper &operator=(const Looper &) = delete;
  bool running() const { return running_; }
  // How many times it has had the lock and let it go so far, as it last wrote it.
  unsigned long long rounds() const {
    return strtoull(credsweep_testing::ReadFile(marker_.string()).c_str(), nullptr, 10);
  }
  bool ended() { return krbcc_testing::ChildEnded(&child_); }

 private:
  std::filesystem::path marker_;
  krbcc_testing::Child child_;
  bool running_ = false;
};

// Every add and every listing gets the lock within the store's own five-second wait, however often the other
// process takes it again.
TEST_F(ConcurrentAddTest, WaitersGetTheirTurnWhileAnotherProcessTakesTheLockOverAndOver) {
  Unset("KRBCC_LOCK_WAIT_MS");
  Add("API:alice");
  Looper looper(Store(), "alice");
  ASSERT_TRUE(looper.running());
  for (int i = 0; i < 6; ++i) {
    std::string server = "host/" + std::to_string(i) + "@EXAMPLE.ORG";
    ProgramResult add = Run("cctool", {"add", "API:alice", "alice@EXAMPLE.ORG", server});
    EXPECT_EQ(add.status, 0) << i << ": " << add.err;
  }
  for (int i = 0; i < 3; ++i) {
    ProgramResult list = Run("cctool", {"list"});
    EXPECT_EQ(list.status, 0) << i << ": " << list.err;
    EXPECT_NE(list.out.find("  host/5@EXAMPLE.ORG  "), std::string::npos) << list.out;
  }
}

// A waiter held up just after it drew its number, as a slow process on a loaded machine is, keeps its turn:
// the process that takes the lock over and over comes upon that number in the line meanwhile and must not take
// its waiter for gone.  Each add pauses once its first number is drawn, until the other process has had the
// lock again.
TEST_F(ConcurrentAddTest, AWaiterHeldUpJustAfterItDrewItsNumberKeepsItsTurn) {
  Unset("KRBCC_LOCK_WAIT_MS");
  Add("API:alice");
  Looper looper(Store(), "alice");
  ASSERT_TRUE(looper.running());
  Set("KRBCC_FAULTS", "pause:line@1");
  const std::filesystem::path paused = Store().string() + ".paused";
  for (int i = 0; i < 6; ++i) {
    std::string server = "host/" + std::to_string(i) + "@EXAMPLE.ORG";
    ProgramResult add;
    std::atomic<bool> ended{false};
    std::thread adder([&] {
      add = Run("cctool", {"add", "API:alice", "alice@EXAMPLE.ORG", server});
      ended = true;
    });
    // An add that never had to wait (or a host whose waiters draw no numbers) does not pause.
    while (!ended && !std::filesystem::exists(paused)) std::this_thread::yield();
    if (!ended) {
      // The round after the next one began after the number was drawn.
      const unsigned long long rounds = looper.rounds();
      while (looper.rounds() < rounds + 2 && !looper.ended()) std::this_thread::yield();
      std::filesystem::remove(paused);
    }
    adder.join();
    EXPECT_EQ(add.status, 0) << i << ": " << add.err;
  }
  EXPECT_FALSE(looper.ended());
}

}  // namespace
