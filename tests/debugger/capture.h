// Capturing what a program writes to a debugger: on Windows the program runs under the test debugger
// qw_debugger, which receives every debug string through the system's debug events; on POSIX hosts it runs
// with QW_TEST_DEBUGGER, the platform layer's seam, set to a record file.  Either way the program sees a
// debugger attached.
//
//   int exit_code = 0;
//   std::vector<std::string> lines = qwtest::RunCapturingDebugStrings({qwtest::ProgramPath("shim_caller")},
//   &exit_code); EXPECT_EQ(lines, (std::vector<std::string>{"Wendlow: function Leash_klist not implemented",
//   "\n"}));
#ifndef TESTS_DEBUGGER_CAPTURE_H_
#define TESTS_DEBUGGER_CAPTURE_H_

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace qwtest {

struct DebugCapture {
  ProcessResult process;  // The program's run (on Windows the debugger passes its exit code on).
  std::vector<std::string> debug_strings;  // One text per OutputDebugStringA call, in order.
  bool log_valid = false;                  // False when the record file was cut or malformed.
};

// RunUnderDebugger()
//
// Runs `argv` as RunProcess does, with a debugger attached that records every debug string.
DebugCapture RunUnderDebugger(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// RunCapturingDebugStrings()
//
// The debug strings of one run of `argv`; its exit code goes to `*exit_code` when given (-1 when it could not
// be started).
std::vector<std::string> RunCapturingDebugStrings(const std::vector<std::string> &argv, int *exit_code);

}  // namespace qwtest

#endif  // TESTS_DEBUGGER_CAPTURE_H_
