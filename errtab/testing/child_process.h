// Runs a program that lies beside the running test program as a child process and collects the bytes it
// writes to its standard error.
#ifndef ERRTAB_TESTING_CHILD_PROCESS_H_
#define ERRTAB_TESTING_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace errtab_testing {

struct ChildResult {
  bool started = false;  // False when the program could not be started; the rest is then meaningless.
  int exit_status = -1;
  std::string standard_error;  // Exactly the bytes the child wrote, nothing translated.
};

// RunBeside()
//
// Starts `program` (a file name, found in the running program's own folder) with `args`, which must be plain
// words (no spaces or quotes), and waits for it to end.  Its standard error goes to a pipe that is read to
// the end; its standard input and output are the caller's.
ChildResult RunBeside(const std::string &program, const std::vector<std::string> &args);

}  // namespace errtab_testing

#endif  // ERRTAB_TESTING_CHILD_PROCESS_H_
