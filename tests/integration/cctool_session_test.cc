// cctool as a process over a store of each test's own: a cache that cannot be read is reported and never
// shown as empty or complete, and adding a credential never empties or damages a cache it cannot read.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/store_session.h"

namespace {

namespace fs = std::filesystem;
using store_session::OneLine;
using store_session::ProgramLines;
using store_session::ProgramResult;
using store_session::Strings;

class CctoolSessionTest : public store_session::StoreSessionTest {
 protected:
  // Flips the last byte of a cache file: the last credential record no longer reads back.
  static void FlipLastByte(const fs::path &file) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(-1, std::ios::end);
    char byte = 0;
    stream.get(byte);
    stream.seekp(-1, std::ios::end);
    stream.put(static_cast<char>(byte ^ 0x5a));
  }

  void WriteConfig(const std::string &text) { std::ofstream(config_, std::ios::trunc) << text; }

  // Stores two credentials for the principal text `principal` into the cache `name`, as another client of the
  // store would, straight through the store's own calls.
  void StoreAsAnotherClient(const std::string &name, const std::string &principal) {
    ProgramResult stored = Run("krbcc64_helper", {"store", name, principal, "2", "host"});
    ASSERT_EQ(stored.status, 0) << stored.err;
  }
};

TEST_F(CctoolSessionTest, ListReportsADamagedCacheAndStillListsTheOthers) {
  Add("API:bob");
  fs::path alice = AddFile("API:alice");
  Add("API:alice", "host/files@EXAMPLE.ORG");
  FlipLastByte(alice);
  ProgramResult list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 1);
  std::string line = OneLine(list);
  EXPECT_EQ(line,
            "cctool: cannot list the credentials of API:alice: Cannot read the credentials of API:alice: "
            "Credential "
            "cache has a bad format");
  EXPECT_NE(list.out.find("API:bob\n  principal: alice@EXAMPLE.ORG\n  krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"),
            std::string::npos)
      << list.out;
}

// Whatever part of a cache is damaged, and so whichever step of the listing finds it, the listing names that
// cache on standard error (and no other), shows the caches before and after it in full, and fails.
TEST_F(CctoolSessionTest, ListNamesADamagedCacheWhereverItIsDamagedAndListsTheCachesAroundIt) {
  struct Case {
    const char *label;
    void (*damage)(const fs::path &file);
  } cases[] = {
      {"a flipped byte in its last credential", FlipLastByte},
      {"a flipped byte in its principal",  // bob's cache is alice's
       [](const fs::path &file) {
         std::string bytes = credsweep_testing::ReadFile(file.string());
         size_t at = bytes.find("alice@EXAMPLE.ORG");
         ASSERT_NE(at, std::string::npos);
         std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
         stream.seekp(static_cast<std::streamoff>(at));
         stream.put('B');
       }},
      {"a flipped byte in its header", [](const fs::path &file) {
         std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
         stream.put('X');
       }},
      {"cut short", [](const fs::path &file) { fs::resize_file(file, fs::file_size(file) - 7); }},
      {"a folder in its place",
       [](const fs::path &file) {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Run("credsweep", {"--all"});
    Add("API:alice");
    fs::path bob = AddFile("API:bob");
    ASSERT_FALSE(bob.empty());
    Add("API:bob", "host/files@EXAMPLE.ORG");
    Add("API:carol", "host/carol@EXAMPLE.ORG", "carol@EXAMPLE.ORG");
    c.damage(bob);
    ProgramResult list = Run("cctool", {"list"});
    EXPECT_EQ(list.status, 1);
    Strings lines = ProgramLines(list.err);
    EXPECT_FALSE(lines.empty()) << list.err;
    for (const std::string &line : lines) {
      EXPECT_NE(line.find("API:bob"), std::string::npos) << line;
      EXPECT_EQ(line.find("API:alice"), std::string::npos) << line;
      EXPECT_EQ(line.find("API:carol"), std::string::npos) << line;
    }
    EXPECT_NE(list.out.find("API:alice (default)\n  principal: alice@EXAMPLE.ORG\n  krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("API:carol\n  principal: carol@EXAMPLE.ORG\n  host/carol@EXAMPLE.ORG"),
              std::string::npos)
        << list.out;
  }
}

TEST_F(CctoolSessionTest, AddIntoADamagedCacheFailsAndAppendsNothing) {
  fs::path alice = AddFile("API:alice");
  Add("API:alice", "host/files@EXAMPLE.ORG");
  FlipLastByte(alice);
  uintmax_t size = fs::file_size(alice);
  ProgramResult add = Run("cctool", {"add", "API:alice", "alice@EXAMPLE.ORG", "host/more@EXAMPLE.ORG"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.out, "");
  std::string line = OneLine(add);
  EXPECT_NE(line.find("API:alice"), std::string::npos) << line;
  EXPECT_NE(line.find("Credential cache has a bad format"), std::string::npos) << line;
  EXPECT_EQ(fs::file_size(alice), size);
}

// Only "there is no such cache" lets add create one: a cache whose principal cannot be read keeps its
// credentials, and the add fails.
TEST_F(CctoolSessionTest, AddNeverEmptiesACacheWhosePrincipalCannotBeRead) {
  struct Case {
    const char *what;
    const char *config;  // the configuration during the add
    const char *faults;
    const char *message;
  };
  const Case cases[] = {
      // A principal another client stored without a realm, read where no default realm is configured.
      {"realm-less principal", "[libdefaults]\n", "", "cannot read the principal of cache API:alice: "},
      // The store fails to read it.
      {"read failure", "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n", "get_principal:4",
       "cannot read the principal of cache API:alice: Cannot read the principal of API:alice: Credential "
       "cache "
       "input/output failed"},
  };
  for (const Case &c : cases) {
    WriteConfig("[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n");
    Run("credsweep", {"--all"});
    StoreAsAnotherClient("alice", "alice");
    WriteConfig(c.config);
    Set("KRBCC_FAULTS", c.faults);
    ProgramResult add =
        Run("cctool", {"add", "API:alice", "alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"});
    Unset("KRBCC_FAULTS");
    EXPECT_EQ(add.status, 1) << c.what;
    EXPECT_EQ(add.out, "") << c.what;
    std::string line = OneLine(add);
    EXPECT_EQ(line.rfind(std::string("cctool: ") + c.message, 0), 0u) << c.what << "\n" << line;
    // Both credentials are still there.
    WriteConfig("[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n");
    ProgramResult list = Run("cctool", {"list"});
    EXPECT_EQ(list.status, 0) << c.what << "\n" << list.err;
    EXPECT_NE(list.out.find("  principal: alice@EXAMPLE.ORG\n  host/0@EXAMPLE.ORG"), std::string::npos)
        << c.what << "\n"
        << list.out;
    EXPECT_NE(list.out.find("\n  host/1@EXAMPLE.ORG"), std::string::npos) << c.what << "\n" << list.out;
  }
}

}  // namespace
