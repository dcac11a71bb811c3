// The test helpers of spawn.h on POSIX hosts: posix_spawn, waitpid, SIGKILL.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outside/krbcc64/testing/spawn.h"

extern char **environ;

namespace krbcc_testing {

bool StartProgram(const char *name, const std::vector<std::string> &args, Child *child) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::string path(self);
  path = path.substr(0, path.rfind('/') + 1) + name;
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  child->id = pid;
  return true;
}

int WaitChild(Child *child) {
  int status = 0;
  while (waitpid(static_cast<pid_t>(child->id), &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KillChild(Child *child) {
  kill(static_cast<pid_t>(child->id), SIGKILL);
  WaitChild(child);
}

void SetEnv(const char *name, const char *value) { setenv(name, value, 1); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace krbcc_testing
