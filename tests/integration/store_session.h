// The fixture of the process-level tests of the cache path: a store folder and configuration of each test's
// own (credsweep's fixture), the built programs run as processes, a second process that holds a cache lock,
// and files planted in the store as a careless or hostile user would plant them.
#ifndef TESTS_INTEGRATION_STORE_SESSION_H_
#define TESTS_INTEGRATION_STORE_SESSION_H_

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "contracts/krbcc64.h"
#include "tests/integration/lock_holder.h"
#include "tool/credsweep_fixture.h"

namespace store_session {

using credsweep_testing::ProgramResult;
using store_testing::LockHolder;
using Strings = std::vector<std::string>;

// The lines of `text`, without the store's own notices ("krbcc64: ..."), which name a store problem beside
// the program's own message.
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

  // AddFile(): adds a credential to `cache` (made when missing) and returns the path of the file the store
  // made for it, found as the one new regular file that holds the cache's name (the store's own files the
  // first use makes do not); empty when there is not exactly one.
  std::filesystem::path AddFile(const std::string &cache, const std::string &server = "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG",
                                const std::string &client = "alice@EXAMPLE.ORG") {
    std::set<std::string> before = StoreFiles();
    Add(cache, server, client);
    std::string residual = cache.substr(cache.find(':') + 1);
    std::vector<std::string> added;
    for (const std::string &name : StoreFiles()) {
      if (before.count(name) != 0 || !std::filesystem::is_regular_file(Store() / name)) continue;
      if (credsweep_testing::ReadFile((Store() / name).string()).find(residual) != std::string::npos) {
        added.push_back(name);
      }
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

}  // namespace store_session

#endif  // TESTS_INTEGRATION_STORE_SESSION_H_
