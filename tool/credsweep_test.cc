// credsweep as a process: its options, usage, version banner, manual page and the failures that need no
// credential cache.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tool/credsweep_fixture.h"

namespace {

using credsweep_testing::CredsweepTest;
using credsweep_testing::kUsage80;
using credsweep_testing::ProgramResult;
using credsweep_testing::ReadFile;

// Each test but the last check of the binary's bytes runs credsweep and compares the exit status
// and both output streams. Usage, version banner and diagnostics are expected on standard error,
// and only the manual page on standard output. The fixture's SetUp() supplies what the
// expectations rest on: COLUMNS of 80 for kUsage80, a valid configuration file and API:alice as
// the default cache. A test that needs another environment or file changes it before Sweep(),
// since each run receives the environment as it stands then.
TEST_F(CredsweepTest, HelpWritesTheUsageAndSucceeds) {
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--help", "--version"}, {"-Ah"}}) {
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_EQ(result.err, kUsage80) << args[0];
  }
}


TEST_F(CredsweepTest, OptionErrorsAndOperandsGiveTheUsageAndFail) {
  // "--c" fits both --credential and --cache, so it is refused as ambiguous, while "-c" and
  // "--cache" lack their value. An operand is refused even after "--". In the last list the error
  // wins over --help, so the status is 1 although the text is the same.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"-x"}, {"extra"}, {"--", "extra"}, {"-c"}, {"--cache"}, {"--c=API:alice"},
           {"--help", "--bogus"}}) {
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
    EXPECT_EQ(result.err, kUsage80) << args[0];
  }
}


TEST_F(CredsweepTest, UnknownCacheTypeEndsWithResolveFailure) {
  ProgramResult result = Sweep({"--cache=NOSUCHTYPE:x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 tests for a prefix; what follows the call's name is left open.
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


TEST_F(CredsweepTest, HelpFollowsTheWidthFromColumns) {
  Set("COLUMNS", "40");
  ProgramResult result = Sweep({"--help"});
  EXPECT_EQ(result.status, 0);
  // The trailing space in the search text matters: in the synopsis the word is followed by "]", so
  // the cut falls at the option lines. The fourth line, 3 + 16 + 1 + 11 + 1 + 8 characters, fills
  // all 40 columns, and the synopsis then ends with a line of blanks only.
  EXPECT_EQ(result.err.substr(0, result.err.find("--credential=principal ")),
            "Usage: credsweep [-Ah]\n"
            "   [--credential=principal]\n"
            "   [--cache=cache] [-c cache] [--all]\n"
            "   [--no-delete-v4] [--version] [--help]\n"
            "   \n");
}


TEST_F(CredsweepTest, BrokenConfigurationEndsWithTheInitCode) {
  // The temporary stream is closed at the end of this statement, so the broken text is in the file
  // before credsweep starts.
  std::ofstream(config_, std::ios::trunc) << "[libdefaults\n  = = {\n";
  ProgramResult result = Sweep({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string head = "credsweep: krb5_init_context failed: ";
  ASSERT_EQ(result.err.substr(0, head.size()), head) << result.err;
  std::string code = result.err.substr(head.size());
  // back() and pop_back() below need a non-empty string, hence the ASSERT.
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
  // Builder, host and target differ between builds, so only the closing mark after the version is
  // looked for.
  EXPECT_NE(binary.find(" $", at), std::string::npos);
}

// A cache of a known type that was never made counts as destroyed, as the manual page says: nothing is
// written and the status is 0, and the caches that do exist are left alone.
TEST_F(CredsweepTest, ACacheThatDoesNotExistIsDestroyedSilently) {
  Add("API:bob");
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-c", "API:never-made"}, {"--cache=API:never-made"}, {"-c", "MEMORY:never-made"},
           {} /* the default, API:alice */, {"--"}}) {
    // The fourth list is empty, so args[0] may be read only after this check.
    SCOPED_TRACE(args.empty() ? std::string("no arguments") : args[0]);
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_TRUE(Listed("API:bob")) << Listing();
  // API:alice was never added, so finding it would mean that a sweep had created it.
  EXPECT_FALSE(Listed("API:alice")) << Listing();
}

TEST_F(CredsweepTest, UnknownDefaultCacheTypeEndsWithDefaultFailure) {
  Set("KRB5CCNAME", "NOSUCHTYPE:x");
  ProgramResult result = Sweep({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_default", 0), 0u) << result.err;
}

TEST_F(CredsweepTest, PrincipalThatCannotBeParsedEndsTheRun) {
  ProgramResult result = Sweep({"--credential=@@", "-c", "MEMORY:x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: Can't parse principal @@", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Removing a credential from a missing cache is an error, whereas destroying such a cache
// succeeds.
TEST_F(CredsweepTest, CredentialsThatCannotBeRemovedEndTheRun) {
  // A MEMORY cache of a new process does not exist yet, so nothing can be removed from it.
  ProgramResult result = Sweep({"--credential=host/files.example.org@EXAMPLE.ORG", "--cache=MEMORY:x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: Failed to remove principal host/files.example.org@EXAMPLE.ORG", 0), 0u)
      << result.err;
}

}  // namespace
