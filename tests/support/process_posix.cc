// Child processes for tests on POSIX hosts, over posix_spawn.  With QW_VALGRIND set (and not "0") in the
// environment, every built program a test runs goes under valgrind's memcheck, and whatever memcheck finds in
// the child fails the calling test.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/process.h"

extern char **environ;

namespace qwtest {
namespace {

// An unnamed temporary file, closed on exec (the child gets its own copy through dup2 only).
class TemporaryFile {
 public:
  TemporaryFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qw-process-XXXXXX").string();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(pattern.c_str());
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  int fd() const { return fd_; }

  bool Write(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t written = write(fd_, text.data() + done, text.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += static_cast<size_t>(written);
    }
    return lseek(fd_, 0, SEEK_SET) == 0;
  }

  std::string ReadAll() {
    std::string text;
    if (lseek(fd_, 0, SEEK_SET) != 0) return text;
    char buffer[8192];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return text;
      text.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  int fd_ = -1;
};

std::vector<std::string> ChildEnvironment(const ProcessOptions &options) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto &[name, value] : options.environment) {
    std::string prefix = name + "=";
    std::erase_if(entries,
                  [&](const std::string &entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The exit code memcheck answers with when it found an error in the child.
constexpr int kMemcheckExitCode = 99;

bool MemcheckRequested() {
  const char *value = getenv("QW_VALGRIND");
  return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
}

// Only programs of our own (named by a path and in the host's executable format) are put under memcheck: the
// shell, interpreters and other tools a test runs are not ours to check.
bool IsNativeProgram(const std::string &path) {
  if (path.find('/') == std::string::npos) return false;
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  return file.read(magic, sizeof magic) && memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// The command line that runs `argv` under memcheck, writing its findings to `log`: errors and definite leaks
// count, the leaks that a program's still-reachable process-wide state leaves do not.
std::vector<std::string> UnderMemcheck(const std::vector<std::string> &argv, const std::string &log) {
  std::vector<std::string> wrapped = {"valgrind",
                                      "--quiet",
                                      "--error-exitcode=" + std::to_string(kMemcheckExitCode),
                                      "--leak-check=full",
                                      "--show-leak-kinds=definite",
                                      "--errors-for-leak-kinds=definite",
                                      "--trace-children=no",
                                      "--log-file=" + log};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

ProcessResult Run(const std::vector<std::string> &argv, const ProcessOptions &options);

}  // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
  if (argv.empty() || !options.memcheck || !MemcheckRequested() || !IsNativeProgram(argv[0]))
    return Run(argv, options);
  std::string log = TemporaryPath("qw-memcheck") + ".log";
  ProcessOptions slower = options;
  // memcheck runs a program many times slower; a limit meant for the bare program would end it early.
  if (slower.timeout_seconds > 0) slower.timeout_seconds *= 10;
  ProcessResult result = Run(UnderMemcheck(argv, log), slower);
  std::string findings = ReadFile(log);
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  if (result.started && result.exit_code == kMemcheckExitCode && !findings.empty())
    ADD_FAILURE() << "memcheck found errors in " << argv[0] << ":\n" << findings;
  return result;
}

namespace {

ProcessResult Run(const std::vector<std::string> &argv, const ProcessOptions &options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  TemporaryFile input, output, error;
  if (input.fd() < 0 || output.fd() < 0 || error.fd() < 0 || !input.Write(options.standard_input)) {
    result.error = std::string("temporary files: ") + strerror(errno);
    return result;
  }
  std::vector<char *> arguments;
  for (const std::string &argument : argv) arguments.push_back(const_cast<char *>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(options);
  std::vector<char *> variables;
  for (std::string &entry : environment) variables.push_back(entry.data());
  variables.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.fd(), STDERR_FILENO);
  if (!options.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  pid_t child = -1;
  bool search = argv[0].find('/') == std::string::npos;
  int spawned =
      search ? posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, arguments.data(), variables.data())
             : posix_spawn(&child, argv[0].c_str(), &actions, nullptr, arguments.data(), variables.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.error = "cannot run " + argv[0] + ": " + strerror(spawned);
    return result;
  }
  result.started = true;

  int status = 0;
  double deadline = Seconds() + options.timeout_seconds;
  for (;;) {
    pid_t done = waitpid(child, &status, options.timeout_seconds > 0 ? WNOHANG : 0);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      result.error = std::string("waitpid: ") + strerror(errno);
      return result;
    }
    if (done == 0) {
      if (Seconds() >= deadline) {
        kill(child, SIGKILL);
        result.timed_out = true;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  result.standard_output = output.ReadAll();
  result.standard_error = error.ReadAll();
  return result;
}

}  // namespace

std::string ProgramPath(const std::string &name) {
  std::error_code failure;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
  return (program.parent_path() / name).string();
}

bool HostSymlink(const std::filesystem::path &at, const std::string &target) {
  return symlink(target.c_str(), at.c_str()) == 0;
}

bool HostRemove(const std::filesystem::path &at) { return unlink(at.c_str()) == 0 || errno == ENOENT; }

bool HostReplaceBySymlink(const std::filesystem::path &at, const std::string &moved_to, const std::string &target) {
  return rename(at.c_str(), (at.parent_path() / moved_to).c_str()) == 0 && HostSymlink(at, target);
}

std::string TemporaryPath(const std::string &label) {
  static std::atomic<unsigned> counter{0};
  // The random part keeps a name left behind by an ended process of the same number from being reused.
  static const unsigned salt = std::random_device()();
  std::string leaf =
      label + "-" + std::to_string(getpid()) + "-" + std::to_string(salt) + "-" + std::to_string(counter++);
  return (std::filesystem::temp_directory_path() / leaf).string();
}

}  // namespace qwtest
