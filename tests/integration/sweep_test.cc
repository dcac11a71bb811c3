// credsweep --all and cctool list over a store in which something cannot be reached: each such cache is
// reported on a line of its own that names it, every other cache is still destroyed, and the sweep fails;
// only a collection walked to its real end succeeds.  Names of every length are listed and swept.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/store_session.h"
#if !QW_PLATFORM_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using store_session::LockHolder;
using store_session::OneLine;
using store_session::ProgramLines;
using store_session::ProgramResult;
using store_session::Strings;

class SweepTest : public store_session::StoreSessionTest {
 protected:
  // Three caches; the file of API:bob is handed to `spoil`, which puts something unusable in its place.
  void SweepWithBobSpoiled(const std::function<void(const fs::path &)> &spoil, const std::string &expected) {
    Add("API:alice");
    fs::path bob = AddFile("API:bob");
    Add("API:carol");
    spoil(bob);
    ProgramResult result = Sweep({"--all"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string line = OneLine(result);
    EXPECT_EQ(line.rfind("credsweep: krb5_cccol_cursor_next: ", 0), 0u) << line;
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    EXPECT_FALSE(Present("API:alice"));
    EXPECT_FALSE(Present("API:carol"));
    // cctool's listing reports the same entry and fails.
    ProgramResult list = Run("cctool", {"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find(expected), std::string::npos) << list.err;
  }
};

TEST_F(SweepTest, ADirectoryInPlaceOfACacheIsReportedAndTheRestDestroyed) {
  SweepWithBobSpoiled(
      [](const fs::path &file) {
        fs::remove(file);
        fs::create_directory(file);
      },
      "API:bob");
}

TEST_F(SweepTest, ACacheAnotherProcessKeepsLockedIsReportedAndTheRestDestroyed) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  LockHolder holder(Store(), "bob", CC_LOCK_WRITER);
  ASSERT_TRUE(holder.held());
  ProgramResult result = Sweep({"--all"});
  EXPECT_EQ(result.status, 1);
  std::string line = OneLine(result);
  EXPECT_NE(line.find("API:bob"), std::string::npos) << line;
  EXPECT_FALSE(Present("API:alice"));
  EXPECT_FALSE(Present("API:carol"));
}

// A cache another process holds is named and said to be locked, whatever the program was doing with it, with
// the code it always had (input/output failed).  A writer's lock keeps it from being opened; a reader's lets it
// be read and listed, but not added to or destroyed.
TEST_F(SweepTest, ACacheAnotherProcessHoldsIsSaidToBeLockedEverywhere) {
  struct Case {
    int lock_type;
    Strings command;
    std::string said;  // what the line says after "<program>: "
  };
  const std::string locked = ": it is locked by another process: Credential cache input/output failed";
  const Case cases[] = {
      {CC_LOCK_WRITER, {"credsweep", "--all"}, "krb5_cccol_cursor_next: Cannot open API:bob while listing the caches"},
      {CC_LOCK_WRITER, {"cctool", "list"}, "cannot list every cache: Cannot open API:bob while listing the caches"},
      {CC_LOCK_WRITER, {"cctool", "add", "API:bob", "alice@EXAMPLE.ORG", "host/x@EXAMPLE.ORG"},
       "cannot open cache API:bob: Cannot open API:bob"},
      {CC_LOCK_WRITER, {"credsweep", "-c", "API:bob"}, "krb5_cc_resolve: Cannot open API:bob"},
      {CC_LOCK_READER, {"credsweep", "--all"}, "krb5_cc_destroy: Cannot destroy API:bob"},
      {CC_LOCK_READER, {"cctool", "add", "API:bob", "alice@EXAMPLE.ORG", "host/x@EXAMPLE.ORG"},
       "cannot store the credential in API:bob: Cannot store a credential in API:bob"},
      {CC_LOCK_READER, {"credsweep", "-c", "API:bob"}, "krb5_cc_destroy: Cannot destroy API:bob"},
  };
  for (const Case &c : cases) {
    Add("API:bob");
    LockHolder holder(Store(), "bob", c.lock_type);
    ASSERT_TRUE(holder.held());
    ProgramResult result = Run(c.command[0].c_str(), Strings(c.command.begin() + 1, c.command.end()));
    EXPECT_EQ(result.status, 1) << c.command[1];
    EXPECT_EQ(OneLine(result), c.command[0] + ": " + c.said + locked) << c.command[1];
  }
}

#if !QW_PLATFORM_WINDOWS
TEST_F(SweepTest, AFifoInPlaceOfACacheIsReportedNotWaitedFor) {
  SweepWithBobSpoiled(
      [](const fs::path &file) {
        fs::remove(file);
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      },
      "API:bob");
}

TEST_F(SweepTest, ALinkInPlaceOfACacheIsReportedNotFollowed) {
  fs::path elsewhere = fs::path(root_) / "elsewhere";
  SweepWithBobSpoiled(
      [&](const fs::path &file) {
        fs::rename(file, elsewhere);
        fs::create_symlink(elsewhere, file);
      },
      "API:bob");
  EXPECT_TRUE(fs::exists(elsewhere));  // Never destroyed through the link.
}

#endif

// A symbolic link in the store that leads out of it, planted from the host's side where the programs run
// (under Wine, where Windows programs see such a link as a plain file): destroying the cache it stands for
// neither removes what it points to nor reports success, and a listing names it without reading it.
TEST_F(SweepTest, ALinkLeadingOutOfTheStoreIsNeitherRemovedNorRead) {
  Add("API:alice");
  fs::path mallory = AddFile("API:mallory", "HTTP/mallory.example.org@EXAMPLE.ORG", "mallory@EXAMPLE.ORG");
  ASSERT_FALSE(mallory.empty());
  const fs::path elsewhere = fs::path(root_) / "mallory-elsewhere";
  fs::rename(mallory, elsewhere);
  const std::string contents = credsweep_testing::ReadFile(elsewhere.string());
  if (!qwtest::HostSymlink(mallory, "../mallory-elsewhere")) GTEST_SKIP() << "this host makes no symbolic links";

  ProgramResult swept = Sweep({"-c", "API:mallory"});
  EXPECT_EQ(swept.status, 1);
  EXPECT_NE(swept.err.find("krbcc64: not using " + mallory.string() + ": "), std::string::npos) << swept.err;
  EXPECT_EQ(credsweep_testing::ReadFile(elsewhere.string()), contents);
  EXPECT_TRUE(fs::exists(fs::symlink_status(mallory)));

  ProgramResult list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("API:mallory"), std::string::npos) << list.err;
  EXPECT_NE(list.out.find("API:alice"), std::string::npos) << list.out;
  // What the link leads to is never read: neither its principal nor its credential is listed.
  EXPECT_EQ(list.out.find("mallory@EXAMPLE.ORG"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("HTTP/mallory.example.org"), std::string::npos) << list.out;
  EXPECT_TRUE(qwtest::HostRemove(mallory));
}

#if !QW_PLATFORM_WINDOWS
// A store folder that cannot be used: owned by another user (which only the administrator can arrange) or,
// for anyone else, unreadable.  Nothing is swept, and the sweep says so.
TEST_F(SweepTest, AStoreThatCannotBeUsedIsReported) {
  Add("API:alice");
  bool administrator = geteuid() == 0;
  if (administrator) {
    ASSERT_EQ(chown(Store().c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(chmod(Store().c_str(), 0300), 0);
  }
  ProgramResult result = Sweep({"--all"});
  if (administrator) {
    chown(Store().c_str(), 0, 0);
  } else {
    chmod(Store().c_str(), 0700);
  }
  EXPECT_EQ(result.status, 1);
  std::string line = OneLine(result);
  EXPECT_EQ(line.rfind("credsweep: krb5_cccol_cursor_next: ", 0), 0u) << line;
  EXPECT_TRUE(Present("API:alice"));
}
#endif

TEST_F(SweepTest, AWalkFailingPartWayIsReportedAndGoesOn) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  Set("KRBCC_FAULTS", "fetch_ncs:4@2");  // the second step of the service's walk fails
  ProgramResult result = Sweep({"--all"});
  Unset("KRBCC_FAULTS");
  EXPECT_EQ(result.status, 1);
  std::string line = OneLine(result);
  EXPECT_EQ(line,
            "credsweep: krb5_cccol_cursor_next: A cache of the credentials store cannot be listed: "
            "Credential cache "
            "input/output failed");
  for (const char *name : {"API:alice", "API:bob", "API:carol"}) EXPECT_FALSE(Present(name)) << name;
}

TEST_F(SweepTest, AListingThatCannotBeginIsReported) {
  Add("API:alice");
  Set("KRBCC_FAULTS", "seq_fetch_NCs_begin:4");
  ProgramResult result = Sweep({"--all"});
  Unset("KRBCC_FAULTS");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(OneLine(result),
            "credsweep: krb5_cccol_cursor_next: Cannot list the caches of the credentials store: Credential cache "
            "input/output failed");
  EXPECT_TRUE(Present("API:alice"));
}

TEST_F(SweepTest, AStoreUnavailableAtTheFirstCallIsReported) {
  Add("API:alice");
  Set("KRBCC_FAULTS", "initialize:1");
  ProgramResult result = Sweep({"--all"});
  Unset("KRBCC_FAULTS");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ProgramLines(result.err),
            Strings{"credsweep: krb5_cccol_cursor_next: API cache can't be initialized (CC code = 4)"});
  EXPECT_TRUE(Present("API:alice"));
}

// Every name the store accepts is listed and swept, a long one sorting first included.
TEST_F(SweepTest, NamesOfEveryLengthAreListedAndSwept) {
  // A Windows command line holds at most 32767 characters.
  const std::vector<size_t> lengths = {1, 1019, 1020, 5000, QW_PLATFORM_WINDOWS ? 30000u : 65535u};
  for (size_t length : lengths) Add("API:" + std::string(length, 'a'));
  Add("API:zed");
  ProgramResult list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (size_t length : lengths) EXPECT_TRUE(Present("API:" + std::string(length, 'a'))) << length;
  EXPECT_TRUE(Present("API:zed"));
  ProgramResult result = Sweep({"--all"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Run("cctool", {"list"}).out, "");
}

// Writers killed while they rewrite their caches (each rewrite goes through a temporary file that holds the
// cache's session keys): after 200 of them, one sweep of every cache leaves no file in the store holding a key.
TEST_F(SweepTest, NoSessionKeyOutlivesASweepAfterWritersAreKilledMidWrite) {
  krbcc_testing::SetEnv("KRBCC_STORE", Store().string().c_str());  // for the writers, started directly
  const Strings caches = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", std::string(60, 'L')};
  std::mt19937 random(2026);
  // A process takes longest to start under an emulator; each kill comes at a random point after the start.
  const unsigned started_us = QW_PLATFORM_WINDOWS ? 20000 : 2000, spread_us = QW_PLATFORM_WINDOWS ? 80000 : 40000;
  for (size_t killed = 0; killed < 200;) {
    // On a loaded host a start may fail now and then; every writer that did start is killed all the same, so
    // none outlives the test.
    std::vector<krbcc_testing::Child> batch;
    for (const std::string &cache : caches) {
      krbcc_testing::Child child;
      if (krbcc_testing::StartProgram("krbcc64_helper", {"rewrite", cache, "20"}, &child)) batch.push_back(child);
    }
    ASSERT_FALSE(batch.empty()) << "no writer could be started";
    std::this_thread::sleep_for(std::chrono::microseconds(started_us + random() % spread_us));
    for (krbcc_testing::Child &child : batch) krbcc_testing::KillChild(&child);
    killed += batch.size();
  }
  ProgramResult result = Sweep({"--all"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const auto &entry : fs::recursive_directory_iterator(Store())) {
    if (entry.is_directory()) continue;
    EXPECT_EQ(credsweep_testing::ReadFile(entry.path().string()).find("session-key-mark"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
