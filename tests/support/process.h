// Running a program as a child process for tests, on POSIX hosts and on Windows alike: arguments, an edited
// environment, a working folder and standard input go in; the exit code and everything written to standard
// output and standard error come back.
//
//   qwtest::ProcessOptions options;
//   options.environment = {{"COLUMNS", "40"}, {"GETARGMANDOC", std::nullopt}};
//   qwtest::ProcessResult run = qwtest::RunProcess({qwtest::ProgramPath("credsweep"), "--help"}, options);
//   EXPECT_EQ(run.exit_code, 0);
//   EXPECT_EQ(run.standard_error, "");
#ifndef TESTS_SUPPORT_PROCESS_H_
#define TESTS_SUPPORT_PROCESS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qwtest {

struct ProcessOptions {
  // Changes to the child's copy of this process's environment, in order: a value sets the variable, nullopt
  // removes it.  Names compare as the host does (without regard to case on Windows).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // The child's working folder; empty for this process's.
  std::string working_directory;
  // What the child reads from standard input, followed by end of file.
  std::string standard_input;
  // The child is ended after this many seconds (`timed_out` is then set); 0 waits for ever.
  int timeout_seconds = 120;
  // On POSIX hosts with QW_VALGRIND set, a program of our own runs under valgrind's memcheck, with ten times
  // the time; false runs it as it is, for a test of this runner's own time limit.
  bool memcheck = true;
  // Output comes back as the child wrote its bytes.  Set, "\r\n" in it becomes "\n" on Windows (what a
  // text-mode stream writes for a line end), so expected texts read the same on every host; no effect on POSIX.
  bool translate_line_ends = false;
};

struct ProcessResult {
  bool started = false;  // False when the program could not be started; `error` says why.
  std::string error;
  int exit_code = -1;  // The exit status; on POSIX hosts 128 + the signal number for a program ended by one.
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

// RunProcess()
//
// Runs `argv` (argv[0] is the program: a path, or on POSIX hosts a name looked up in PATH) and waits for it
// to end.  Standard output and standard error are collected in temporary files, so a chatty child never
// blocks.  On Windows the arguments are quoted so that the child's C runtime splits them back unchanged.
ProcessResult RunProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// ProgramPath()
//
// The path of the built program `name` (without an extension) in the folder of the running program, where
// the build puts every program (and on Windows every DLL): "<folder>/name", "<folder>\name.exe" on Windows.
std::string ProgramPath(const std::string &name);

// TemporaryPath()
//
// A new path in the host's temporary folder that no other process or call uses: `label`, the process number
// and a counter.  Nothing is created; the caller removes what it makes there.
std::string TemporaryPath(const std::string &label);

// HostSymlink(), HostRemove()
//
// HostSymlink makes `at` a symbolic link of the host system to `target` (relative to the link's folder; both
// plain names without quotes), as a user of the host makes one, from outside the program's own file calls: on
// POSIX hosts with symlink(), under Wine by running the host's own ln (Wine shows such a link to Windows
// programs as a plain file, and the Windows calls that remove it remove what it points to).  False when no
// link was made, as on Windows itself.  HostRemove removes the entry `at` itself in the same way, a link that
// leads nowhere included; false when it is still there.
bool HostSymlink(const std::filesystem::path &at, const std::string &target);
bool HostRemove(const std::filesystem::path &at);

// HostReplaceBySymlink()
//
// Moves the entry `at` to `moved_to` and puts a symbolic link of the host to `target` at its name (both relative
// to `at`'s folder, plain names without quotes), in one go of the host's own programs, as HostSymlink makes a
// link.  False when either was not done, as on Windows itself.
bool HostReplaceBySymlink(const std::filesystem::path &at, const std::string &moved_to, const std::string &target);

// QuoteWindowsArgument()
//
// `argument` as one word of a Windows command line, quoted so that the C runtime's splitter gives it back
// unchanged: in double quotes when it is empty or holds white space or a quote, with the backslashes before a
// quote and before the closing quote doubled.
std::string QuoteWindowsArgument(const std::string &argument);

}  // namespace qwtest

#endif  // TESTS_SUPPORT_PROCESS_H_
