// The notice writer while single allocations fail, as a running program under a debugger sees it: an attempt
// whose formatting meets a failure writes nothing at all, the first unhindered attempt writes its whole text
// and the line end, and nothing leaks (the probe's exit code carries the leak checker's verdict).
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/debugger/capture.h"

namespace {

TEST(ShimDebugWalkTest, AFailedFormattingWritesNothingAndTheNextAttemptWritesAll) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({qwtest::ProgramPath("shim_notice_walk_probe")});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(capture.process.exit_code, 0) << capture.process.standard_error;
  EXPECT_TRUE(capture.log_valid);
  long short_attempts = -1, long_attempts = -1;
  ASSERT_EQ(sscanf(capture.process.standard_output.c_str(), "short=%ld long=%ld", &short_attempts,
                   &long_attempts),
            2)
      << capture.process.standard_output;
  EXPECT_GE(short_attempts, 1);  // Formatting allocates at least once.
  EXPECT_GE(long_attempts, 1);
  EXPECT_EQ(capture.debug_strings,
            (std::vector<std::string>{"short " + std::to_string(short_attempts) + ": a=5 b=x", "\n",
                                      "long " + std::to_string(long_attempts) + ": " + std::string(5000, 'L'),
                                      "\n"}));
}

}  // namespace
