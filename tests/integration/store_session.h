// The fixture of the process-level tests of the cache path: a store folder and configuration of each test's own
// (credsweep's fixture), the built programs run as processes, a second process that holds a cache lock, and files
// planted in the store as a careless or hostile user would plant them.
#ifndef TESTS_INTEGRATION_STORE_SESSION_H_
#define TESTS_INTEGRATION_STORE_SESSION_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/testing/spawn.h"
#include "platform/win32.h"
#include "tool/credsweep_fixture.h"

namespace store_session {

using credsweep_testing::ProgramResult;
using Strings = std::vector<std::string>;

// The lines of `text`, without the store's own notices ("krbcc64: ..."), which name a store problem beside the
// program's own message.
inline Strings ProgramLines(const std::string &text) {
  Strings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind("krbcc64: ", 0) != 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// OneLine(): the one line a program wrote on standard error besides the store's notices; empty, failing the
// test, when it wrote another number of lines.
inline std::string OneLine(const ProgramResult &result) {
  Strings lines = ProgramLines(result.err);
  EXPECT_EQ(lines.size(), 1u) << result.err;
  return lines.size() == 1 ? lines[0] : std::string();
}

class StoreSessionTest : public credsweep_testing::CredsweepTest {
 protected:
  void SetUp() override {
    CredsweepTest::SetUp();
    // A cache another process keeps locked is refused after a short wait rather than five seconds.
    Set("KRBCC_LOCK_WAIT_MS", "200");
  }

  std::filesystem::path Store() const { return std::filesystem::path(root_) / "store"; }

  std::set<std::string> StoreFiles() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(Store())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // AddFile(): adds a credential to `cache` (made when missing) and returns the path of the file the store made
  // for it, found as the one file its creation added; empty when there is not exactly one.
  std::filesystem::path AddFile(const std::string &cache) {
    std::set<std::string> before = StoreFiles();
    Add(cache);
    std::vector<std::string> added;
    for (const std::string &name : StoreFiles()) {
      if (before.count(name) == 0) added.push_back(name);
    }
    EXPECT_EQ(added.size(), 1u) << cache;
    return added.size() == 1 ? Store() / added[0] : std::filesystem::path();
  }

  // Listed(): whether cctool's listing (whatever its exit status) shows the cache `name`.
  bool Present(const std::string &name) {
    std::string out = Run("cctool", {"list"}).out;
    for (const std::string &line : ProgramLines(out)) {
      if (line == name || line.rfind(name + " ", 0) == 0) return true;
    }
    return false;
  }
};

// A second process that holds a lock on a cache of the test's store from construction until destruction.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path &store, const std::string &cache, int lock_type) {
    marker_ = store.parent_path() / ("locked-" + std::to_string(lock_type) + "-" + cache);
    krbcc_testing::SetEnv("KRBCC_STORE", store.string().c_str());
    started_ = krbcc_testing::StartProgram("cache_lock_holder", {cache, std::to_string(lock_type), marker_.string()},
                                           &child_);
    // The holder creates the marker once it holds the lock; it never ends by itself.
    for (int i = 0; started_ && i < 6000 && !std::filesystem::exists(marker_); ++i) Sleep(10);
    held_ = started_ && std::filesystem::exists(marker_);
  }
  ~LockHolder() {
    if (started_) krbcc_testing::KillChild(&child_);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool held() const { return held_; }

 private:
  std::filesystem::path marker_;
  krbcc_testing::Child child_;
  bool started_ = false;
  bool held_ = false;
};

}  // namespace store_session

#endif  // TESTS_INTEGRATION_STORE_SESSION_H_
