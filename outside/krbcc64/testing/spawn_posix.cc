// The test helpers of spawn.h on POSIX hosts: posix_spawn, waitpid, SIGKILL, SIGSTOP, F_OFD_GETLK.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outside/krbcc64/testing/spawn.h"

// Starts the helper as a direct child and keeps its process id in Child, which the signalling and
// waiting calls then use. Once WaitChild or KillChild has reaped the child, that id no longer
// names it. The lock probe works on a path alone and needs no Child.
extern char **environ;

namespace krbcc_testing {

bool StartProgram(const char *name, const std::vector<std::string> &args, Child *child) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::string path(self);
  // Keeps the directory with its slash: /out/tests and name helper give /out/helper.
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

bool ChildEnded(Child *child) {
  siginfo_t info = {};
  // WNOWAIT leaves the child waitable, so WaitChild can still collect its status; si_pid stays 0
  // while it runs.
  return waitid(P_PID, static_cast<id_t>(child->id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void KillChild(Child *child) {
  kill(static_cast<pid_t>(child->id), SIGKILL);
  WaitChild(child);
}

bool StopChild(Child *child) {
  const pid_t pid = static_cast<pid_t>(child->id);
  kill(pid, SIGSTOP);
  int status = 0;
  // WUNTRACED makes waitpid report the stop, so true means the child has really halted.
  return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

void ContinueChild(Child *child) { kill(static_cast<pid_t>(child->id), SIGCONT); }

bool HeldByAWriter(const std::filesystem::path &file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Zeroing matters: l_len 0 covers the whole file, and F_OFD_GETLK requires l_pid 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

void SetEnv(const char *name, const char *value) { setenv(name, value, 1); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace krbcc_testing
