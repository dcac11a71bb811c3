// mechfront's debugger notices as a program sees them, against the real secmech.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/debugger/capture.h"

namespace {

// A program's standard output with the line ends of the Windows C runtime's text mode made plain.
std::string Plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

using Strings = std::vector<std::string>;

const Strings kEntered = {"Wendlow: mit_gss_import_name entered", "\n"};

std::string Caller() { return qwtest::ProgramPath("mechfront_caller"); }

TEST(MechfrontNoticeTest, EveryImportSendsTheEntryNotice) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger(
      {Caller(), "import:user", "import:hostbased", "import:principal-name", "import:principal-object"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(capture.process.exit_code, 0) << capture.process.standard_error;
  EXPECT_TRUE(capture.log_valid);
  Strings expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), kEntered.begin(), kEntered.end());
  EXPECT_EQ(capture.debug_strings, expected);
  // The refused principal object is mechfront's own answer; the text names are secmech's.
  EXPECT_NE(Plain(capture.process.standard_output).find("import:principal-object=01000000\n"),
            std::string::npos)
      << capture.process.standard_output;
}

TEST(MechfrontNoticeTest, StubsSendTheirNoticeAndForwardersNone) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({Caller(), "release", "sign", "verify", "release"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(Plain(capture.process.standard_output),
            "release=00000000\nsign=000D0000\nverify=000D0000\nrelease=00000000\n");
  EXPECT_EQ(capture.debug_strings, (Strings{"Wendlow: function gss_sign not implemented", "\n",
                                            "Wendlow: function gss_verify not implemented", "\n"}));
}

TEST(MechfrontNoticeTest, WithoutDebuggerNothingIsWritten) {
  qwtest::ProcessOptions options;
  options.environment = {{"QW_TEST_DEBUGGER", std::nullopt}};
  qwtest::ProcessResult run =
      qwtest::RunProcess({Caller(), "import:user", "import:principal-object", "sign"}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_error, "");
}

}  // namespace
