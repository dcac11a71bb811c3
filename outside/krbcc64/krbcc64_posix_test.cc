// The store on POSIX hosts against what only POSIX can make: planted links, FIFOs, hard links and files of
// other users; a store folder another user owns, one that cannot be read or written, one removed under a
// writer; writers killed or stopped at random moments; and listings taken while other processes rewrite caches
// on tmpfs.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The user that files of "another user" belong to, and that a test run as root becomes where the permissions
// it sets must count (root passes every permission check).
constexpr uid_t kOtherUser = 65534;

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class StorePosixTest : public StoreTest {
 protected:
  void TearDown() override {
    // A test may have closed the folder to its own user; open it again so that it can be removed.
    std::error_code ignored;
    fs::permissions(store_, fs::perms::owner_all, ignored);
    StoreTest::TearDown();
  }

  // Continues the test as an ordinary user when it runs as root, which passes every permission check.  The
  // test's folder is handed over first.  False when the switch is refused.
  bool BecomeOrdinaryUser() {
    if (geteuid() != 0) return true;
    if (lchown(root_.c_str(), kOtherUser, kOtherUser) != 0) return false;
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
      if (lchown(entry.path().c_str(), kOtherUser, kOtherUser) != 0) return false;
    }
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      return false;
    }
    // A changed user makes the process undumpable, which would keep the leak checker from inspecting it.
    prctl(PR_SET_DUMPABLE, 1);
    return true;
  }
};

struct Plant {
  const char *what;
  bool needs_root;
  // Puts the entry at `at`; `outside` is a healthy cache file of this user outside the store.
  std::function<void(const fs::path &at, const fs::path &outside)> make;
};

const Plant kPlants[] = {
    {"a symbolic link", false, [](const fs::path &at, const fs::path &outside) { fs::create_symlink(outside, at); }},
    {"a FIFO", false, [](const fs::path &at, const fs::path &) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    {"a second name of a file", false,
     [](const fs::path &at, const fs::path &outside) { fs::create_hard_link(outside, at); }},
    {"a file open to other users", false,
     [](const fs::path &at, const fs::path &outside) {
       fs::copy_file(outside, at);
       fs::permissions(
           at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
     }},
    {"a file of another user", true,
     [](const fs::path &at, const fs::path &outside) {
       fs::copy_file(outside, at);
       ASSERT_EQ(chown(at.c_str(), kOtherUser, kOtherUser), 0);
     }},
};

// What a planted entry is: its kind, and for files their bytes, link count and mode.
std::string Describe(const fs::path &path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::string out =
      std::to_string(info.st_mode) + "/" + std::to_string(info.st_nlink) + "/" + std::to_string(info.st_uid);
  if (S_ISLNK(info.st_mode)) return out + " -> " + fs::read_symlink(path).string();
  if (S_ISREG(info.st_mode)) return out + " " + ReadFile(path);
  return out;
}

using StorePosixRefusalTest = StorePosixTest;

TEST_F(StorePosixRefusalTest, PlantedEntriesAreListedRefusedAndNeverFollowedOrWrittenInto) {
  const fs::path outside = AliceAndBobElsewhere();
  const std::string outside_bytes = ReadFile(outside);
  for (const Plant &plant : kPlants) {
    if (plant.needs_root && geteuid() != 0) continue;
    const fs::path at = ShortCacheFile("bob");
    plant.make(at, outside);
    const std::string before = Describe(at);
    std::string said = EveryUseRefused("bob", {"alice", "bob"}, plant.what);
    // One line names the entry and why it is refused, however often it was met.
    EXPECT_EQ(Count(said, at.string()), 1u) << plant.what << ": " << said;
    EXPECT_EQ(said.rfind("krbcc64: ", 0), 0u) << said;
    EXPECT_EQ(Describe(at), before) << plant.what;
    EXPECT_EQ(ReadFile(outside), outside_bytes) << plant.what;
    EXPECT_EQ(Creds("alice"), Strings{}) << plant.what;
    fs::remove(at);
  }
}

// KRBCC_FAULTS=pause:open@2: the store's first sweep of the temporary files opens a leftover of a writer that is
// gone (the process's second open, after the lock file) and pauses there, while another process removes that
// file, as a second sweeper or a writer giving up would.  The store then finds a file with no name left, which
// is not one with a second name: it goes on without a word.
TEST_F(StorePosixRefusalTest, AFileRemovedWhileTheStoreLooksAtItRaisesNoAlarm) {
  fs::create_directories(store_ / "temporary");
  fs::permissions(store_, fs::perms::owner_all);
  fs::permissions(store_ / "temporary", fs::perms::owner_all);
  const fs::path leftover = store_ / "temporary" / "c61.cc.t99999.1";
  WriteFile(leftover, "a writer's temporary file");
  fs::permissions(leftover, fs::perms::owner_read | fs::perms::owner_write);
  SetEnv("KRBCC_FAULTS", "pause:open@2");
  std::thread other([&] {
    const fs::path paused = store_.string() + ".paused";
    while (!fs::exists(paused)) std::this_thread::yield();
    fs::remove(leftover);
    fs::remove(paused);
  });
  testing::internal::CaptureStderr();
  Context();
  other.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(StorePosixRefusalTest, APlantedLockFileOrChangeTimeRecordIsRefused) {
  const fs::path outside = root_ / "elsewhere";
  WriteFile(outside, std::string(64, 'x'));
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  for (const char *record : {"locks", "change-time"}) {
    for (const Plant &plant : kPlants) {
      if (plant.needs_root && geteuid() != 0) continue;
      fs::remove_all(store_);
      fs::create_directory(store_);
      fs::permissions(store_, fs::perms::owner_all);
      const fs::path at = store_ / record;
      plant.make(at, outside);
      const std::string before = Describe(at);
      testing::internal::CaptureStderr();
      apiCB *context = nullptr;
      cc_result begun = cc_initialize(&context, CC_API_VER_2, nullptr, nullptr);
      if (std::string(record) == "locks") {
        EXPECT_EQ(begun, CC_IO) << record << ", " << plant.what;
      } else {
        // The change-time record is needed by the first change, which then changes nothing.
        ASSERT_EQ(begun, CC_NOERROR) << plant.what;
        ccache_p *handle = nullptr;
        EXPECT_EQ(cc_create(context, "alice", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_IO) << plant.what;
        EXPECT_TRUE(CacheFiles().empty()) << plant.what;
        cc_time_t now = 0;
        EXPECT_EQ(cc_get_change_time(context, &now), CC_IO) << plant.what;
        EXPECT_EQ(now, 0) << plant.what;
        cc_shutdown(&context);
      }
      std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(Count(said, at.string()), 1u) << record << ", " << plant.what << ": " << said;
      EXPECT_EQ(Describe(at), before) << record << ", " << plant.what;
      EXPECT_EQ(ReadFile(outside), std::string(64, 'x'));
    }
  }
}

using StorePosixFolderTest = StorePosixTest;

// Each way the store folder can fail a user has a text of its own, naming the folder.
TEST_F(StorePosixFolderTest, AStoreOwnedByAnotherUserIsRefusedAtTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(store_);
  fs::permissions(store_, fs::perms::owner_all);
  ASSERT_EQ(chown(store_.c_str(), kOtherUser, kOtherUser), 0);
  testing::internal::CaptureStderr();
  apiCB *context = nullptr;
  EXPECT_EQ(cc_initialize(&context, CC_API_VER_2, nullptr, nullptr), CC_IO);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "krbcc64: cannot use the store folder " + store_.string() + ": it belongs to another user\n");
  // Given away while in use, it is not listed as this user's either.
  ASSERT_EQ(chown(store_.c_str(), 0, 0), 0);
  ccache_p *handle = Create("alice");
  cc_close(Context(), &handle);
  ASSERT_EQ(chown(store_.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(Walk(), Strings{"begin error 4"});
}

// A store folder whose path is too long for the store is refused with a line of its own, as on Windows.
TEST_F(StorePosixFolderTest, AStorePathTooLongIsToldInItsOwnLine) {
  const std::string too_long = (root_ / std::string(1500, 'x')).string();
  SetEnv("KRBCC_STORE", too_long.c_str());
  testing::internal::CaptureStderr();
  apiCB *context = nullptr;
  EXPECT_EQ(cc_initialize(&context, CC_API_VER_2, nullptr, nullptr), CC_IO);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "krbcc64: cannot use the folder KRBCC_STORE names: the path is too long\n");
  if (context != nullptr) cc_shutdown(&context);
}

TEST_F(StorePosixFolderTest, AStoreThatCannotBeReadFailsTheListing) {
  ASSERT_TRUE(BecomeOrdinaryUser());
  ccache_p *handle = Create("alice");
  cc_close(Context(), &handle);
  fs::permissions(store_, fs::perms::owner_write | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Walk(), Strings{"begin error 4"});
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "krbcc64: cannot read the store folder " + store_.string() + ": Permission denied\n");
}

TEST_F(StorePosixFolderTest, AStoreThatCannotBeWrittenRefusesChangesWithAWriteError) {
  ASSERT_TRUE(BecomeOrdinaryUser());
  ccache_p *alice = Create("alice");
  fs::permissions(store_, fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  ccache_p *handle = nullptr;
  EXPECT_EQ(cc_create(Context(), "bob", "bob@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_WRITE);
  EXPECT_EQ(cc_destroy(Context(), &alice), CC_WRITE);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "krbcc64: cannot write in the store folder " + store_.string() + ": Permission denied\n");
  fs::permissions(store_, fs::perms::owner_all);
  EXPECT_EQ(Walk(), Strings{"alice"});
}

TEST_F(StorePosixFolderTest, AStoreRemovedUnderAnAddSaysSo) {
  ccache_p *handle = Create("alice");
  fs::remove_all(store_);
  testing::internal::CaptureStderr();
  V5Sample sample("alice@EXAMPLE.ORG", "host/a", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NO_EXIST);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "krbcc64: the store folder " + store_.string() + " no longer exists\n");
  cc_close(Context(), &handle);
}

using StorePosixChangeTimeTest = StorePosixTest;

// A process that took the change time's lock (byte 0 of the store's lock file) and was stopped there; its id,
// or -1 (failing the test) when it could not be made.
pid_t StoppedChangeTimeHolder(const fs::path &store) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t holder = fork();
  if (holder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never left stopped behind a test that was ended
    int fd = open((store / "locks").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  char ok = 0;
  int status = 0;
  bool made = holder > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y' &&
              waitpid(holder, &status, WUNTRACED) == holder;
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(made);
  return made ? holder : -1;
}

TEST_F(StorePosixChangeTimeTest, AChangeTimeLockHeldByAStoppedProcessFailsNoChange) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  Context();
  pid_t holder = StoppedChangeTimeHolder(store_);
  ASSERT_GT(holder, 0);
  int status = 0;
  cc_time_t last = 0;
  EveryChangeMovesTheTimeOn("alice", &last);
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  // Once the lock is free again the time goes on from where it was.
  EveryChangeMovesTheTimeOn("bob", &last);
}

// While a stopped process holds the change-time record, thousands of changes keep the change time near the
// clock and the marks file within its slots, and the first change after the process is gone goes on from there.
TEST_F(StorePosixChangeTimeTest, TheMarksFileStaysSmallWhileTheRecordIsHeld) {
  Context();
  pid_t holder = StoppedChangeTimeHolder(store_);
  ASSERT_GT(holder, 0);
  int status = 0;
  ManyChangesKeepTheTimeNearTheClock(2000);
  cc_time_t before = 0;
  ASSERT_EQ(cc_get_change_time(Context(), &before), CC_NOERROR);
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  TheTimeGoesOnFrom(before);
}

using StorePosixDurabilityTest = StorePosixTest;

// After a cache file is renamed into the store folder or removed from it, the folder itself is flushed before
// the next change, so a power cut cannot bring back a removed credential or cache.  The helper creates a
// cache, stores into it, removes a credential and destroys the cache under strace; of what it does to the
// store folder's entries, each change is followed by an fsync of the folder.
TEST_F(StorePosixDurabilityTest, EveryRenameAndRemovalInTheFolderIsFollowedByAFlushOfTheFolder) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here (tools/bootstrap installs it)";
  }
  Context();  // makes the store folder
  const fs::path folder = fs::canonical(store_);  // as strace shows a descriptor's file
  const fs::path trace = root_ / "trace";
  const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "krbcc64_helper";
  // LeakSanitizer cannot stop a traced process; the leak check has nothing to do with this test.
  std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o '" + trace.string() +
                        "' -e trace=rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync '" +
                        helper.string() + "' cycle alice";
  ASSERT_EQ(system(command.c_str()), 0) << command;

  // The changes to the folder's entries ("rename FILE", "unlink FILE") and the flushes of the folder, in order.
  std::vector<std::string> events;
  std::istringstream lines(ReadFile(trace));
  const std::regex change(R"(^\d+ +(rename|renameat2?|unlink|unlinkat)\((.*)\) += 0$)");
  const std::regex flush(R"(^\d+ +f(data)?sync\(\d+<(.*)>\) += 0$)");
  const std::regex quoted(R"re("([^"]*)")re");
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_match(line, found, change)) {
      // The path the call changes in its folder: the last one it names.
      std::string arguments = found[2], path;
      for (std::sregex_iterator it(arguments.begin(), arguments.end(), quoted), end; it != end; ++it) {
        path = (*it)[1];
      }
      // Named as the store was given (the traced calls' own text), or resolved.
      fs::path parent = fs::path(path).parent_path();
      if (parent == store_ || parent == folder) {
        events.push_back(std::string(found[1]).substr(0, 6) + " " + fs::path(path).filename().string());
      }
    } else if (std::regex_match(line, found, flush) && fs::path(found[2].str()) == folder) {
      events.push_back("flush");
    }
  }
  // The store's key is made with its first sealed credential, and put in place as a cache file is.
  const std::string file = ShortCacheFile("alice").filename().string();
  EXPECT_EQ(events, (Strings{"rename " + file, "flush", "rename store-key", "flush", "rename " + file, "flush",
                             "unlink " + file, "flush"}))
      << ReadFile(trace);
}

// Each write reaches the device before the step that counts it: a rewrite's temporary file is flushed after
// its last write and before it is renamed into place; an append's record is flushed, then the header that
// counts it is written and flushed.  The helper makes each change once under strace, which shows the writes,
// flushes and renames of the cache file and the temporary files in order.
TEST_F(StorePosixDurabilityTest, EveryWriteIsFlushedBeforeTheStepThatCountsIt) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here (tools/bootstrap installs it)";
  }
  Context();
  const fs::path folder = fs::canonical(store_);
  const fs::path trace = root_ / "trace";
  const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "krbcc64_helper";
  std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o '" + trace.string() +
                        "' -e trace=pwrite64,fsync,fdatasync,rename,renameat,renameat2 '" + helper.string() +
                        "' cycle alice";
  ASSERT_EQ(system(command.c_str()), 0) << command;

  const std::string cache = (folder / ShortCacheFile("alice").filename()).string();
  // The cache's own temporary files: "<cache file>.t<pid>.<n>".
  const std::string temporary = (folder / "temporary" / ShortCacheFile("alice").filename()).string() + ".t";
  const std::regex written(R"(^\d+ +pwrite64\(\d+<(.*)>, .*, \d+, (\d+)\) += \d+$)");
  const std::regex flushed(R"(^\d+ +f(data)?sync\(\d+<(.*)>\) += 0$)");
  const std::regex renamed(R"re(^\d+ +rename(at2?)?\(.*"([^"]*)"[^"]*\) += 0$)re");
  std::vector<std::string> events;
  auto add = [&](const std::string &event) {
    if (events.empty() || events.back() != event) events.push_back(event);  // one write may take several calls
  };
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_match(line, found, written)) {
      std::string file = found[1];
      if (file.rfind(temporary, 0) == 0) add("write temporary");
      if (file == cache) add(found[2] == "16" ? "write header" : "write record");
    } else if (std::regex_match(line, found, flushed)) {
      std::string file = found[2];
      if (file.rfind(temporary, 0) == 0) add("flush temporary");
      if (file == cache) add("flush cache");
    } else if (std::regex_match(line, found, renamed) &&
               (found[2] == cache || found[2] == ShortCacheFile("alice").string())) {
      add("rename");
    }
  }
  const Strings rewrite = {"write temporary", "flush temporary", "rename"};
  const Strings append = {"write record", "flush cache", "write header", "flush cache"};
  Strings expected;
  for (const Strings *step : {&rewrite, &append, &append, &rewrite}) expected.insert(expected.end(), step->begin(), step->end());
  EXPECT_EQ(events, expected) << ReadFile(trace);
}

// A store on tmpfs holding kCaches caches "n0000", "n0001", ...: tmpfs hands out a folder's entries in
// batches, and an entry renamed over while a listing is between two batches can be skipped; the store's caches
// are rewritten by renaming, all the time.
class StorePosixListingTest : public StorePosixTest {
 protected:
  static constexpr int kCaches = 2000;

  void SetUp() override {
    StorePosixTest::SetUp();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    folder_ = fs::path("/dev/shm") / ("krbcc64-listing-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    SetEnv("KRBCC_STORE", folder_.c_str());
    for (int i = 0; i < kCaches; ++i) {
      char name[16];
      snprintf(name, sizeof name, "n%04d", i);
      names_.push_back(name);
      ccache_p *handle = Create(name);
      cc_close(Context(), &handle);
    }
  }
  void TearDown() override {
    if (context_ != nullptr) cc_shutdown(&context_);
    if (!folder_.empty()) fs::remove_all(folder_);
    StorePosixTest::TearDown();
  }

  fs::path folder_;
  Strings names_;
};

TEST_F(StorePosixListingTest, AListingWhileOtherProcessesRewriteCachesMissesNone) {
  std::vector<Child> churners(2);
  for (Child &child : churners) {
    ASSERT_TRUE(StartProgram("krbcc64_helper", {"churn", "n", std::to_string(kCaches)}, &child));
  }
  int complete = 0;
  for (int listing = 0; listing < 60; ++listing) {
    if (Walk() == names_) ++complete;
  }
  for (Child &child : churners) KillChild(&child);
  EXPECT_EQ(complete, 60);
}

// The same within one process: its own threads rewrite while it lists.
TEST_F(StorePosixListingTest, AListingWhileThreadsOfTheProcessRewriteCachesMissesNone) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> churners;
  for (int t = 0; t < 2; ++t) {
    churners.emplace_back([&, t] {
      std::mt19937 random(t);
      while (!stop) {
        ccache_p *handle = nullptr;
        if (cc_create(Context(), names_[random() % kCaches].c_str(), "churn@R", CC_CRED_V5, 0, &handle) ==
            CC_NOERROR) {
          cc_close(Context(), &handle);
        }
      }
    });
  }
  int complete = 0;
  for (int listing = 0; listing < 20; ++listing) {
    if (Walk() == names_) ++complete;
  }
  stop = true;
  for (std::thread &thread : churners) thread.join();
  EXPECT_EQ(complete, 20);
}

}  // namespace
}  // namespace krbcc_testing
