// The store shared between processes: a helper program stores what this process lists and destroys, several
// writers of one cache lose nothing, locks hold across processes, a writer killed at any moment leaves every
// cache readable and whole, and no session key of a killed writer outlives its cache.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {
namespace {

using Strings = std::vector<std::string>;

bool WaitForFile(const std::filesystem::path &path) {
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
}

using StoreServiceProcessTest = StoreTest;

TEST_F(StoreServiceProcessTest, HelperStoresWhatThisProcessListsAndDestroys) {
  ASSERT_EQ(RunHelper({"store", "from-helper", "helper@EXAMPLE.ORG", "3", "host"}), 0);
  ASSERT_EQ(RunHelper({"storev4", "from-helper", "2", "rcmd"}), 0);
  EXPECT_EQ(CacheNames(), Strings{"from-helper"});
  EXPECT_EQ(Creds("from-helper"), (Strings{"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG", "v5:host/2@EXAMPLE.ORG",
                                           "v4:rcmd.i0", "v4:rcmd.i1"}));
  ccache_p *handle = nullptr;
  ASSERT_EQ(cc_open(Context(), "from-helper", CC_CRED_V5, 0, &handle), CC_NOERROR);
  char *principal = nullptr;
  ASSERT_EQ(cc_get_principal(Context(), handle, &principal), CC_NOERROR);
  EXPECT_STREQ(principal, "helper@EXAMPLE.ORG");
  cc_free_principal(Context(), &principal);
  cc_time_t before = 0, after = 0;
  cc_get_change_time(Context(), &before);
  time_t clock = time(nullptr);
  EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  cc_get_change_time(Context(), &after);
  EXPECT_TRUE(after > before || MayRunNoFurther(before, clock));
  EXPECT_EQ(CacheNames(), Strings{});
  // And the other way round: the helper sees that the cache is gone and makes it anew.
  ASSERT_EQ(RunHelper({"store", "from-helper", "again@EXAMPLE.ORG", "1", "x"}), 0);
  EXPECT_EQ(Creds("from-helper"), Strings{"v5:x/0@EXAMPLE.ORG"});
}

// Another process's changes move the time on as this process sees it, after this process made changes of its
// own, and this process's next change goes on from there.
TEST_F(StoreServiceProcessTest, ChangesOfAnotherProcessMoveTheTimeThisProcessSees) {
  ccache_p *handle = Create("here");
  cc_time_t mine = 0, theirs = 0, next = 0;
  ASSERT_EQ(cc_get_change_time(Context(), &mine), CC_NOERROR);
  time_t clock = time(nullptr);
  ASSERT_EQ(RunHelper({"store", "there", "helper@EXAMPLE.ORG", "2", "host"}), 0);
  ASSERT_EQ(cc_get_change_time(Context(), &theirs), CC_NOERROR);
  EXPECT_TRUE(theirs > mine || MayRunNoFurther(mine, clock)) << mine << " then " << theirs;
  clock = time(nullptr);
  V5Sample sample("here@EXAMPLE.ORG", "host/here@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  ASSERT_EQ(cc_get_change_time(Context(), &next), CC_NOERROR);
  EXPECT_TRUE(next > theirs || MayRunNoFurther(theirs, clock)) << theirs << " then " << next;
  EXPECT_LE(next, time(nullptr) + kChangeTimeAhead);
  cc_close(Context(), &handle);
}

// Hundreds of changes within a few seconds move the change time on, but leave it near the clock.
TEST_F(StoreServiceProcessTest, ManyChangesInAShortTimeLeaveTheChangeTimeNearTheClock) {
  ManyChangesKeepTheTimeNearTheClock(600);
}

TEST_F(StoreServiceProcessTest, SeveralWritersOfOneCacheLoseNothing) {
  ccache_p *handle = Create("shared");
  cc_close(Context(), &handle);
  constexpr int kWriters = 4, kEach = 40;
  std::vector<Child> children(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(StartProgram("krbcc64_helper",
                             {"store", "shared", "alice@EXAMPLE.ORG", std::to_string(kEach), "w" + std::to_string(w)},
                             &children[w]));
  }
  for (Child &child : children) EXPECT_EQ(WaitChild(&child), 0);
  Strings creds = Creds("shared");
  Strings expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) expected.push_back("v5:w" + std::to_string(w) + "/" + std::to_string(i) + "@EXAMPLE.ORG");
  }
  std::sort(creds.begin(), creds.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(creds, expected);
}

TEST_F(StoreServiceProcessTest, LockOfAnotherProcessMakesConflictingRequestsAnswerLocked) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  ccache_p *handle = Create("alice");
  std::filesystem::path marker = root_ / "locked";
  Child child;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"lock", "alice", "3", marker.string(), "60000"}, &child));
  ASSERT_TRUE(WaitForFile(marker));
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_READER), CC_LOCKED);
  V5Sample sample("a@R", "s@R", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_LOCKED);
  // Other caches are not affected.
  ccache_p *other = Create("bob");
  EXPECT_EQ(cc_store(Context(), other, sample.Union()), CC_NOERROR);
  cc_close(Context(), &other);
  // A holder killed without unlocking leaves no lock behind.
  KillChild(&child);
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_WRITER), CC_NOERROR);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  cc_close(Context(), &handle);
}

TEST_F(StoreServiceProcessTest, ReadLocksOfTwoProcessesAgree) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  ccache_p *handle = Create("alice");
  std::filesystem::path marker = root_ / "locked";
  Child child;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"lock", "alice", "2", marker.string(), "60000"}, &child));
  ASSERT_TRUE(WaitForFile(marker));
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_READER), CC_NOERROR);
  EXPECT_EQ(Creds(handle), Strings{});
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_WRITER), CC_LOCKED);
  KillChild(&child);
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_WRITER), CC_NOERROR);
  cc_close(Context(), &handle);
}

// Two handles of this process hold read locks on a cache; one lets go, and the other's lock still keeps another
// process's write lock out; once both let go it is had.
TEST_F(StoreServiceProcessTest, AReadLockOneHandleGivesBackStillHoldsForTheOther) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  ccache_p *one = Create("alice");
  ccache_p *two = nullptr;
  ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &two), CC_NOERROR);
  ASSERT_EQ(cc_lock_request(Context(), one, CC_LOCK_READER), CC_NOERROR);
  ASSERT_EQ(cc_lock_request(Context(), two, CC_LOCK_READER), CC_NOERROR);
  ASSERT_EQ(cc_lock_request(Context(), one, CC_LOCK_UNLOCK), CC_NOERROR);
  // The helper makes the marker once it holds the lock (and ends without unlocking, which its end does).
  const std::string marker = (root_ / "locked").string();
  EXPECT_NE(RunHelper({"lock", "alice", "3", marker, "0"}), 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_EQ(cc_lock_request(Context(), two, CC_LOCK_UNLOCK), CC_NOERROR);
  RunHelper({"lock", "alice", "3", marker, "0"});
  EXPECT_TRUE(std::filesystem::exists(marker));
  cc_close(Context(), &one);
  cc_close(Context(), &two);
}

TEST_F(StoreServiceProcessTest, WriterKilledMidWritesLeavesEveryCacheWhole) {
  ccache_p *steady = Create("steady", "steady@EXAMPLE.ORG");
  for (int i = 0; i < 5; ++i) {
    V5Sample sample("steady@EXAMPLE.ORG", ("keep/" + std::to_string(i)).c_str(), i);
    ASSERT_EQ(cc_store(Context(), steady, sample.Union()), CC_NOERROR);
  }
  Strings steady_creds = Creds(steady);
  cc_close(Context(), &steady);
  std::mt19937 random(12345);
  size_t grown = 0;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    Child child;
    ASSERT_TRUE(StartProgram("krbcc64_helper", {"hammer"}, &child));
    // Let the writer get going (process start takes longest under an emulator), then kill it at a random point.
    for (int i = 0; i < 3000 && Creds("grow").size() <= grown + 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    KillChild(&child);
    // Every cache reads back whole: no damaged file, nothing lost.
    Strings names = CacheNames();
    for (const std::string &name : names) {
      Strings creds = Creds(name);
      ASSERT_TRUE(creds.empty() || creds.back().rfind("error", 0) != 0) << name << " " << creds.back();
    }
    EXPECT_EQ(Creds("steady"), steady_creds);
    Strings grow = Creds("grow");
    EXPECT_GT(grow.size(), grown) << "round " << round;
    grown = grow.size();
    Strings swap = Creds("swap");
    EXPECT_LE(swap.size(), 1u);
  }
}

using StoreWriterTest = StoreTest;

// A writer in another process is stopped in the middle of a rewrite, its temporary file written and held
// (pause:rename@1); a process that opens the store meanwhile, sweeping the leftovers of writers that are gone,
// and destroys another cache leaves that file alone, and the writer's rewrite then completes.
TEST_F(StoreWriterTest, ALiveWritersRewriteSurvivesASweepAndADestroyMeanwhile) {
  Context();
  SetEnv("KRBCC_FAULTS", "pause:rename@1");
  Child writer;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"store", "alice", "alice@EXAMPLE.ORG", "1", "host"}, &writer));
  SetEnv("KRBCC_FAULTS", "");
  const std::filesystem::path paused = store_.string() + ".paused";
  ASSERT_TRUE(WaitForFile(paused));
  auto temporary = [&] { return FilesIn(store_ / "temporary", [](const std::string &) { return true; }); };
  ASSERT_EQ(temporary().size(), 1u);
  EXPECT_EQ(RunHelper({"cycle", "bob"}), 0);
  EXPECT_EQ(temporary().size(), 1u);
  std::filesystem::remove(paused);
  EXPECT_EQ(WaitChild(&writer), 0);
  EXPECT_EQ(Creds("alice"), Strings{"v5:host/0@EXAMPLE.ORG"});
  EXPECT_TRUE(temporary().empty());
}

// The store's temporary files and the caches "rewrite" writers work on, one of them long-named.
bool IsTemporary(const std::string &file) { return file.find(".cc.t") != std::string::npos; }

// Stops a "rewrite" writer at random moments until it is caught with its temporary file in the store, and
// gives that file's name (none when it never was).  With `held`, only once it holds the file (not in the
// moment between making it and taking hold of it).
Strings StopWhileWriting(Child *writer, const std::filesystem::path &store, bool held) {
  std::mt19937 random(7);
  for (int attempt = 0; attempt < 5000; ++attempt) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (!StopChild(writer)) return {};
    Strings temporary;
    if (std::filesystem::exists(store)) {
      for (const auto &entry : std::filesystem::recursive_directory_iterator(store)) {
        if (IsTemporary(entry.path().filename().string()) && (!held || HeldByAWriter(entry.path()))) {
          temporary.push_back(entry.path().filename().string());
        }
      }
    }
    if (!temporary.empty()) return temporary;
    ContinueChild(writer);
  }
  return {};
}

TEST_F(StoreWriterTest, DestroyingACacheRemovesTheTemporaryFileItsKilledWriterLeft) {
  Context();  // this process has looked at the store before the writer dies
  Child writer;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"rewrite", "victim", "200"}, &writer));
  // Caught while it rewrites the cache, not while it makes it.
  for (int i = 0; i < 3000 && !std::filesystem::exists(ShortCacheFile("victim")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(StopWhileWriting(&writer, store_, false).size(), 1u);
  KillChild(&writer);
  ccache_p *victim = nullptr;
  ASSERT_EQ(cc_open(Context(), "victim", CC_CRED_V5, 0, &victim), CC_NOERROR);
  EXPECT_EQ(cc_destroy(Context(), &victim), CC_NOERROR);
  EXPECT_EQ(FilesIn(store_, IsTemporary), Strings{});
  EXPECT_EQ(FilesIn(store_, [](const std::string &f) { return f.find(".cc") != std::string::npos; }), Strings{});
}

TEST_F(StoreWriterTest, ALiveWritersTemporaryFileIsKeptAndGoesAsSoonAsTheWriterIsGone) {
  Child writer;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"rewrite", "live", "200"}, &writer));
  Strings temporary = StopWhileWriting(&writer, store_, true);
  ASSERT_EQ(temporary.size(), 1u);
  // Other processes opening the store meanwhile leave it: its writer lives, only stopped.
  EXPECT_EQ(RunHelper({"store", "other", "o@EXAMPLE.ORG", "1", "x"}), 0);
  EXPECT_EQ(FilesIn(store_, IsTemporary), temporary);
  KillChild(&writer);
  EXPECT_EQ(RunHelper({"store", "other", "o@EXAMPLE.ORG", "1", "y"}), 0);
  EXPECT_EQ(FilesIn(store_, IsTemporary), Strings{});
  EXPECT_NE(Walk(), Strings{});
}

TEST_F(StoreWriterTest, NoSessionKeyOutlivesItsCacheAfterWritersAreKilledMidWrite) {
  Context();  // this process's own look at the store comes first: the destroys below must clear up
  const Strings caches = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", std::string(60, 'L')};
  std::mt19937 random(2024);
  // A process takes longest to start under an emulator; each kill comes at a random point after the start.
  const bool emulated = std::filesystem::path::preferred_separator != '/';
  const unsigned started_us = emulated ? 20000 : 2000, spread_us = emulated ? 80000 : 40000;
  constexpr int kKills = 200;
  for (int killed = 0; killed < kKills;) {
    std::vector<Child> batch(caches.size());
    for (size_t i = 0; i < caches.size(); ++i)
      ASSERT_TRUE(StartProgram("krbcc64_helper", {"rewrite", caches[i], "20"}, &batch[i]));
    std::this_thread::sleep_for(std::chrono::microseconds(started_us + random() % spread_us));
    for (Child &child : batch) KillChild(&child);
    killed += static_cast<int>(batch.size());
  }
  Strings listed = Walk();
  for (const std::string &name : listed) {
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_open(Context(), name.c_str(), CC_CRED_V5, 0, &handle), CC_NOERROR) << name;
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << name;
  }
  EXPECT_EQ(FilesIn(store_, [](const std::string &f) { return f.find(".cc") != std::string::npos; }), Strings{});
  for (const auto &entry : std::filesystem::recursive_directory_iterator(store_)) {
    if (entry.is_directory()) continue;
    EXPECT_EQ(ReadFile(entry.path()).find("session-key-mark"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace krbcc_testing
