// The fixture of credsweep's process tests: a folder of each test's own for the cache store and the
// configuration file, and runs of the built programs with the environment the test chose.
#ifndef TOOL_CREDSWEEP_FIXTURE_H_
#define TOOL_CREDSWEEP_FIXTURE_H_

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

namespace credsweep_testing {

// What one run wrote, with the host's line ends turned into "\n".
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text as written, with the line ends of the host turned into "\n".
inline std::string Unix(std::string text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    out.push_back(text[k]);
  }
  return out;
}

inline constexpr const char kUsage80[] =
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
    return RunPath(qwtest::ProgramPath(program), args);
  }

  // RunPath(): Run for the program at `path`.
  ProgramResult RunPath(const std::string &path, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {path};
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

}  // namespace credsweep_testing

#endif  // TOOL_CREDSWEEP_FIXTURE_H_
