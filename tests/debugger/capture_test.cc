// Debugger output captured from a program and from a module it loads: through the POSIX seam on Linux, and
// through the Windows debug interface under our test debugger.
#include "tests/debugger/capture.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

std::string Speaker() { return qwtest::ProgramPath("debug_speaker"); }

TEST(DebugCaptureTest, CapturesProgramAndModuleStrings) {
  qwtest::ProcessOptions options;
  options.translate_line_ends = true;
  qwtest::DebugCapture capture =
      qwtest::RunUnderDebugger({Speaker(), "first test string", "probe:second test string\n"}, options);
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_TRUE(capture.log_valid);
  EXPECT_EQ(capture.debug_strings, (Strings{"first test string", "second test string\n"}));
  EXPECT_EQ(capture.process.standard_output, "present=1\n");
  EXPECT_EQ(capture.process.standard_error, "");
  EXPECT_EQ(capture.process.exit_code, 3);
}

TEST(DebugCaptureTest, KeepsCallBoundaries) {
  // Line ends, a lone line end and text that looks like a record stay separate strings, in call order.
  int exit_code = 0;
  Strings strings = qwtest::RunCapturingDebugStrings(
      {Speaker(), "one\ntwo", "\n", "3:abc,\n", "probe:from module", "last"}, &exit_code);
  EXPECT_EQ(strings, (Strings{"one\ntwo", "\n", "3:abc,\n", "from module", "last"}));
  EXPECT_EQ(exit_code, 3);
}

TEST(DebugCaptureTest, CapturesLongStringsWhole) {
  // Longer than the 16-bit length of the Windows debug event and than a memory page.
  int exit_code = 0;
  Strings strings = qwtest::RunCapturingDebugStrings({Speaker(), "repeat:70000:q", "after"}, &exit_code);
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0], std::string(70000, 'q'));
  EXPECT_EQ(strings[1], "after");
}

TEST(DebugCaptureTest, NoDebuggerAndNoOutputWithoutCapture) {
  qwtest::ProcessOptions options;
  options.environment = {{"QW_TEST_DEBUGGER", std::nullopt}};
  options.translate_line_ends = true;
  qwtest::ProcessResult run = qwtest::RunProcess({Speaker(), "unseen", "probe:unseen too"}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.standard_output, "present=0\n");
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(run.exit_code, 3);
}

TEST(DebugCaptureTest, ReportsAProgramThatCannotStart) {
  int exit_code = 0;
  Strings strings =
      qwtest::RunCapturingDebugStrings({qwtest::ProgramPath("no_such_program_here")}, &exit_code);
  EXPECT_TRUE(strings.empty());
  // POSIX hosts cannot start it at all; on Windows the test debugger starts and reports the failure.
  EXPECT_TRUE(exit_code == -1 || exit_code == 125) << exit_code;
}

}  // namespace
