// Runs a program of the build as a process with its standard output and error captured, and the few
// process-wide calls the tests need that differ between hosts (run_program_posix.cc, run_program_windows.cc).
#ifndef TOOL_TESTING_RUN_PROGRAM_H_
#define TOOL_TESTING_RUN_PROGRAM_H_

#include <string>
#include <vector>

namespace tool_testing {

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program could not be started or was killed
  std::string out;  // standard output, line ends as written
  std::string err;  // standard error
};

// ProgramPath(): the path of the program `name` (without suffix) beside the running test program.
std::string ProgramPath(const char *name);

// RunProgram(): runs the program at `path` with `args`, the environment of this process and standard input
// from nothing; its standard output and error go to the files `out_file` and `err_file`, which are read back.
ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &out_file,
                         const std::string &err_file);

// SetEnv(), UnsetEnv(): change this process's environment, which children inherit.
void SetEnv(const char *name, const char *value);
void UnsetEnv(const char *name);

// ProcessId(): this process's id.
unsigned long ProcessId();

// ReadFile(): the whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);

}  // namespace tool_testing

#endif  // TOOL_TESTING_RUN_PROGRAM_H_
