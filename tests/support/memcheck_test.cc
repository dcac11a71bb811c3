// The memcheck run of process-level tests (QW_VALGRIND): a fault in a child fails the test that ran it, while
// the child's own output and exit code come back unchanged.  Without QW_VALGRIND there is nothing to check.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

bool MemcheckRequested() {
  const char *value = getenv("QW_VALGRIND");
  return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
}

TEST(MemcheckTest, LeakInAChildFailsTheTest) {
  if (!MemcheckRequested()) GTEST_SKIP() << "only in the memcheck run (QW_VALGRIND=1)";
  EXPECT_NONFATAL_FAILURE(
      {
        qwtest::ProcessResult run = qwtest::RunProcess({qwtest::ProgramPath("process_probe"), "leak", "out:done"});
        EXPECT_EQ(run.standard_output, "done");
      },
      "definitely lost");
}

TEST(MemcheckTest, CleanChildKeepsItsOutputAndExitCode) {
  qwtest::ProcessResult run = qwtest::RunProcess({qwtest::ProgramPath("process_probe"), "out:a", "err:b", "exit:3"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.standard_output, "a");
  EXPECT_EQ(run.standard_error, "b");
}

}  // namespace
