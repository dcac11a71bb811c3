// credsweep as a process, against "API:" caches in a store folder of each test's own, filled with cctool.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace {

// What one run wrote, with the host's line ends turned into "\n".
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text as written, with the line ends of the host turned into "\n".
std::string Unix(std::string text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    out.push_back(text[k]);
  }
  return out;
}

constexpr const char kUsage80[] =
    "Usage: credsweep [-Ah] [--credential=principal] [--cache=cache] [-c cache]\n"
    "   [--all] [--no-delete-v4] [--version] [--help] \n"
    "--credential=principal  remove one credential\n"
    "-c cache, --cache=cache cache to destroy\n"
    "-A, --all               destroy all caches\n"
    "--no-delete-v4          do not destroy v4 tickets\n";

class CredsweepTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = qwtest::TemporaryPath("credsweep");
    std::filesystem::create_directories(std::filesystem::path(root_) / "store");
    config_ = (std::filesystem::path(root_) / "krb5.conf").string();
    std::ofstream(config_) << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n";
    Set("KRBCC_STORE", (std::filesystem::path(root_) / "store").string());
    Set("KRB5_CONFIG", config_);
    Set("KRB5CCNAME", "API:alice");
    Set("COLUMNS", "80");
    Unset("GETARGMANDOC");
    Unset("KRBCC_FAULTS");
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Set(), Unset(): the environment of the programs run from now on.
  void Set(const std::string &name, const std::string &value) { environment_.push_back({name, value}); }
  void Unset(const std::string &name) { environment_.push_back({name, std::nullopt}); }

  ProgramResult Run(const char *program, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {qwtest::ProgramPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    qwtest::ProcessOptions options;
    options.environment = environment_;
    qwtest::ProcessResult run = qwtest::RunProcess(argv, options);
    EXPECT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.timed_out);
    return {run.exit_code, Unix(run.standard_output), Unix(run.standard_error)};
  }

  ProgramResult Sweep(const std::vector<std::string> &args) { return Run("credsweep", args); }

  // Add(): a cache for `client` (made when missing) holding one credential for `server`.
  void Add(const std::string &cache, const std::string &server = "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG",
           const std::string &client = "alice@EXAMPLE.ORG") {
    ProgramResult added = Run("cctool", {"add", cache, client, server});
    ASSERT_EQ(added.status, 0) << added.err;
  }

  // Listing(): what cctool lists for the whole collection.
  std::string Listing() {
    ProgramResult listed = Run("cctool", {"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return listed.out;
  }

  bool Listed(const std::string &text) { return Listing().find(text) != std::string::npos; }

  std::string root_;
  std::string config_;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
};

TEST_F(CredsweepTest, NoArgumentsDestroysTheDefaultCache) {
  Add("API:alice");
  Add("API:bob");
  ProgramResult result = Sweep({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(Listed("API:alice"));
  EXPECT_TRUE(Listed("API:bob"));
}

TEST_F(CredsweepTest, CacheOptionInEveryFormDestroysThatCache) {
  const std::vector<std::vector<std::string>> forms = {
      {"-c", "API:bob"}, {"-cAPI:bob"}, {"--cache=API:bob"}, {"--ca=API:bob"}, {"--no-delete-v4", "-c", "API:bob"}};
  for (const std::vector<std::string> &form : forms) {
    Add("API:alice");
    Add("API:bob");
    ProgramResult result = Sweep(form);
    EXPECT_EQ(result.status, 0) << form[0];
    EXPECT_EQ(result.out + result.err, "") << form[0];
    std::string listing = Listing();
    EXPECT_EQ(listing.find("API:bob"), std::string::npos) << form[0] << "\n" << listing;
    EXPECT_NE(listing.find("API:alice"), std::string::npos) << form[0] << "\n" << listing;
  }
}

TEST_F(CredsweepTest, AllDestroysEveryCacheAndIgnoresTheCacheName) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  ProgramResult result = Sweep({"--all", "--cache=API:nobody"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  std::string listing = Listing();
  EXPECT_EQ(listing.find("API:"), std::string::npos) << listing;
}

TEST_F(CredsweepTest, AllGoesOnPastACacheThatCannotBeDestroyed) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  Set("KRBCC_FAULTS", "destroy:4@2");  // the second destruction fails
  ProgramResult result = Sweep({"-A"});
  Unset("KRBCC_FAULTS");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_destroy", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  std::string listing = Listing();
  int left = 0;
  for (const char *name : {"API:alice", "API:bob", "API:carol"}) left += listing.find(name) != std::string::npos;
  EXPECT_EQ(left, 1) << listing;
}

TEST_F(CredsweepTest, AllOverAnEmptyCollectionSaysNothing) {
  ProgramResult result = Sweep({"--all"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
}

TEST_F(CredsweepTest, CredentialModeRemovesMatchingCredentialsAndKeepsTheCache) {
  Add("API:alice", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG");
  Add("API:alice", "host/files.example.org@EXAMPLE.ORG");
  ProgramResult result = Sweep({"--credential=host/files.example.org@EXAMPLE.ORG", "-c", "API:alice"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  std::string listing = Listing();
  EXPECT_NE(listing.find("API:alice"), std::string::npos) << listing;
  EXPECT_NE(listing.find("krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("host/files.example.org"), std::string::npos) << listing;
}

TEST_F(CredsweepTest, CacheThatCannotBeDestroyedWarnsAndFails) {
  ProgramResult result = Sweep({"-c", "API:nobody"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_destroy", 0), 0u) << result.err;
}

TEST_F(CredsweepTest, UnknownCacheTypeEndsWithResolveFailure) {
  ProgramResult result = Sweep({"--cache=NOSUCHTYPE:x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_resolve", 0), 0u) << result.err;
}

TEST_F(CredsweepTest, VersionWritesThreeLines) {
  ProgramResult result = Sweep({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "credsweep (Quenwick 1.6.3)\n"
            "Copyright (c) 2019-2026 The Quenwick Project. All rights reserved.\n"
            "Send bug-reports to quenwick-bugs@quenwick.example\n");
}

TEST_F(CredsweepTest, HelpWritesTheUsageAndSucceeds) {
  Add("API:alice");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--version"}, {"-Ah"}}) {
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_EQ(result.err, kUsage80) << args[0];
  }
  EXPECT_TRUE(Listed("API:alice"));
}

TEST_F(CredsweepTest, HelpFollowsTheWidthFromColumns) {
  Set("COLUMNS", "40");
  ProgramResult result = Sweep({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.substr(0, result.err.find("--credential=principal ")),
            "Usage: credsweep [-Ah]\n"
            "   [--credential=principal]\n"
            "   [--cache=cache] [-c cache] [--all]\n"
            "   [--no-delete-v4] [--version] [--help]\n"
            "   \n");
}

TEST_F(CredsweepTest, OptionErrorsAndOperandsGiveTheUsageAndFail) {
  Add("API:alice");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"-x"}, {"extra"}, {"--", "extra"}, {"-c"}, {"--cache"}, {"--c=API:alice"},
           {"--help", "--bogus"}}) {
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_EQ(result.err, kUsage80) << args[0];
  }
  EXPECT_TRUE(Listed("API:alice"));
}

TEST_F(CredsweepTest, DoubleDashAloneDestroysTheDefaultCache) {
  Add("API:alice");
  ProgramResult result = Sweep({"--"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(Listed("API:alice"));
}

TEST_F(CredsweepTest, BrokenConfigurationEndsWithTheInitCode) {
  std::ofstream(config_, std::ios::trunc) << "[libdefaults\n  = = {\n";
  ProgramResult result = Sweep({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string head = "credsweep: krb5_init_context failed: ";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;
  std::string code = result.err.substr(head.size());
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.back(), '\n');
  code.pop_back();
  EXPECT_NE(code, "0");
  EXPECT_EQ(code.find_first_not_of("-0123456789"), std::string::npos) << code;
}

TEST_F(CredsweepTest, ManualPageGoesToStandardOutput) {
  Set("GETARGMANDOC", "1");
  ProgramResult result = Sweep({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind(".\\\" Things to fix:\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\n.Dt CREDSWEEP SECTION\n"), std::string::npos);
  EXPECT_NE(result.out.find("\n.Op Fl h | Fl Fl help\n"), std::string::npos);
}

TEST_F(CredsweepTest, BinaryCarriesTheBuildIdentification) {
  std::string binary = ReadFile(qwtest::ProgramPath("credsweep"));
  size_t at = binary.find("@(#)$Version: Quenwick 1.6.3 by ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(binary.find(" $", at), std::string::npos);
}

}  // namespace
