// The notice writer as a running program sees it: with a debugger attached (the platform seam on POSIX
// hosts, the test debugger on Windows) and without one.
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

std::string Probe() { return qwtest::ProgramPath("shim_notice_probe"); }

TEST(ShimDebugTest, SendsEachNoticeThenALineEnd) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({Probe(), "notices"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_TRUE(capture.log_valid);
  EXPECT_EQ(capture.debug_strings,
            (Strings{"Wendlow: function Leash_klist not implemented", "\n", "a=5 b=x", "\n"}));
  EXPECT_EQ(capture.process.exit_code, 0);
}

TEST(ShimDebugTest, LongNoticesArriveWholeAndEachIsEnded) {
  // Around the 1023 characters that bounded buffers elsewhere hold, and well past them: nothing is cut and
  // every notice, 1023 characters long or not, is followed by its own line end.
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({Probe(), "long"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  Strings expected;
  for (size_t length : {1022, 1023, 1024, 5000}) {
    expected.push_back(std::string(length, 'x'));
    expected.push_back("\n");
  }
  EXPECT_EQ(capture.debug_strings, expected);
  EXPECT_EQ(capture.process.exit_code, 0);
}

TEST(ShimDebugTest, DropsTheNoticeWhenItCannotBeFormatted) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({Probe(), "no-memory"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(capture.debug_strings, Strings{});
  EXPECT_NE(Plain(capture.process.standard_output),
            "attempts=0\n");  // The debugger was seen, formatting was tried.
  EXPECT_EQ(capture.process.exit_code, 0);
}

TEST(ShimDebugTest, WithoutDebuggerFormatsAndAllocatesNothing) {
  qwtest::ProcessOptions options;
  options.environment = {{"QW_TEST_DEBUGGER", std::nullopt}};
  qwtest::ProcessResult run = qwtest::RunProcess({Probe(), "no-memory"}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(Plain(run.standard_output), "attempts=0\n");
  EXPECT_EQ(run.standard_error, "");
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
