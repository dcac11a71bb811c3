// Runs a program with its debugger output recorded, under the test debugger or through the POSIX seam.
#include "tests/debugger/capture.h"

#include <stdio.h>

#include "platform/win32.h"
#include "tests/debugger/debug_log.h"

namespace qwtest {

DebugCapture RunUnderDebugger(const std::vector<std::string> &argv, const ProcessOptions &options) {
  DebugCapture capture;
  std::string log = TemporaryPath("qw-debug-log");
  // Copied because `options` is const and the POSIX branch adds an environment entry.
  ProcessOptions run = options;
#if QW_PLATFORM_WINDOWS
  // qw_debugger expects the record file first, then the program and its arguments.
  std::vector<std::string> command = {ProgramPath("qw_debugger"), log};
  command.insert(command.end(), argv.begin(), argv.end());
#else
  const std::vector<std::string> &command = argv;
  run.environment.push_back({"QW_TEST_DEBUGGER", log});
#endif
  capture.process = RunProcess(command, run);
  // A log that was never created reads as no strings with `log_valid` true, since empty contents
  // decode as zero records.
  capture.debug_strings = ReadDebugLog(log, &capture.log_valid);
  remove(log.c_str());
  return capture;
}

std::vector<std::string> RunCapturingDebugStrings(const std::vector<std::string> &argv, int *exit_code) {
  DebugCapture capture = RunUnderDebugger(argv);
  // On Windows `started` describes qw_debugger, so a program it cannot launch yields 125, not -1.
  if (exit_code != nullptr) *exit_code = capture.process.started ? capture.process.exit_code : -1;
  return capture.debug_strings;
}

}  // namespace qwtest
