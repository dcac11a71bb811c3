// Child processes for the tests on POSIX hosts: posix_spawn with the standard error on a pipe.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "errtab/testing/child_process.h"

// Spawns a program from the running test's folder, drains its standard error and then reaps it.
// The parent closes its own write end before reading, or the read loop would never see the end of
// the pipe, and it reads before waiting, so a child that fills the pipe cannot block for good.
// Failures up to the spawn return with started still false.
extern char **environ;

namespace errtab_testing {

ChildResult RunBeside(const std::string &program, const std::vector<std::string> &args) {
  ChildResult result;
  char self[PATH_MAX];
  // readlink adds no terminator, so the path is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return result;
  std::string path(self, static_cast<size_t>(length));
  path = path.substr(0, path.rfind('/') + 1) + program;

  std::vector<char *> argv;
  argv.push_back(path.data());
  // argv needs writable pointers, and these copies keep them valid through the spawn.
  std::vector<std::string> copies(args);
  for (std::string &arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  pid_t child = 0;
  int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    return result;
  }
  result.started = true;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.standard_error.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  // A child ended by a signal leaves exit_status at -1.
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace errtab_testing
