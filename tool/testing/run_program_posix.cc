// The helpers of run_program.h on POSIX hosts: posix_spawn with file actions, waitpid.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tool/testing/run_program.h"

// Starts a program with posix_spawn(), its input from /dev/null and its two output streams sent to
// files, waits for it to end and then reads the files back. The child gets this process's
// environment, so a change made with SetEnv() or UnsetEnv() must come before RunProgram().
extern char **environ;

namespace tool_testing {

std::string ProgramPath(const char *name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  // Keeps the directory with its slash; if the link cannot be read, the bare name is returned
  // above.
  return path.substr(0, path.rfind('/') + 1) + name;
}

ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &out_file,
                         const std::string &err_file) {
  ProgramResult result;
  // The pointers borrow from `path` and `args`, which outlive the spawn call.
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  // Tries again when a signal interrupts the wait; the files are complete only after the child has
  // ended.
  while (waitpid(pid, &status, 0) < 0) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(out_file);
  result.err = ReadFile(err_file);
  return result;
}

void SetEnv(const char *name, const char *value) { setenv(name, value, 1); }
void UnsetEnv(const char *name) { unsetenv(name); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tool_testing
