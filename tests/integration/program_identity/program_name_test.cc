// Every line a program writes names it the same way: the core library's diagnostics (krb5_err, krb5_warn)
// spell the program's name as the program records it for its own usage text and messages, also when the
// program's file is named in capitals and with an ".EXE" tail.
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tool/credsweep_fixture.h"

namespace {

using credsweep_testing::ProgramResult;

class ProgramNameInDiagnosticsTest : public credsweep_testing::CredsweepTest {
 protected:
  void SetUp() override {
    CredsweepTest::SetUp();
    // A copy beside the original, where the same partners are found.
    std::filesystem::path original = qwtest::ProgramPath("credsweep");
    copy_ = original.parent_path() / "Sweep-Tool.EXE";
    std::filesystem::copy_file(original, copy_, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(copy_, ignored);
    CredsweepTest::TearDown();
  }

  ProgramResult RunCopy(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {copy_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    qwtest::ProcessOptions options;
    options.environment = environment_;
    qwtest::ProcessResult run = qwtest::RunProcess(argv, options);
    EXPECT_TRUE(run.started) << run.error;
    return {run.exit_code, credsweep_testing::Unix(run.standard_output), credsweep_testing::Unix(run.standard_error)};
  }

  std::filesystem::path copy_;
};

TEST_F(ProgramNameInDiagnosticsTest, LibraryDiagnosticsNameTheProgramAsItsUsageDoes) {
  ProgramResult usage = RunCopy({"--no-such-option"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err.rfind("Usage: sweep-tool [-Ah]", 0), 0u) << usage.err;

  // krb5_err: the cache cannot be resolved.
  ProgramResult failed = RunCopy({"-c", "NOSUCHTYPE:x"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err.rfind("sweep-tool: krb5_cc_resolve: ", 0), 0u) << failed.err;

  // krb5_warn: the cache cannot be destroyed.
  Add("API:alice");
  Set("KRBCC_FAULTS", "destroy:4");
  ProgramResult warned = RunCopy({"-c", "API:alice"});
  EXPECT_EQ(warned.status, 1);
  EXPECT_EQ(warned.err.rfind("sweep-tool: krb5_cc_destroy: ", 0), 0u) << warned.err;
}

}  // namespace
