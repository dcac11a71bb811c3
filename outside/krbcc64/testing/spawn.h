// Starting, waiting for and killing the tests' helper program, and the few process-wide calls the tests need
// that differ between hosts (spawn_posix.cc, spawn_windows.cc).
#ifndef OUTSIDE_KRBCC64_TESTING_SPAWN_H_
#define OUTSIDE_KRBCC64_TESTING_SPAWN_H_

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

namespace krbcc_testing {

struct Child {
  intptr_t id = 0;  // process id on POSIX, process handle on Windows
};

// StartProgram(): starts the program beside the running test program (name without suffix) with the
// arguments; it inherits the environment and the standard streams.  False when it cannot be started.
bool StartProgram(const char *name, const std::vector<std::string> &args, Child *child);

// WaitChild(): waits for the child to end; its exit status, or -1 when it was killed.
int WaitChild(Child *child);

// ChildEnded(): whether the child has ended, without waiting; WaitChild still gives its status afterwards.
bool ChildEnded(Child *child);

// KillChild(): ends the child at once (SIGKILL, TerminateProcess) and waits for it.
void KillChild(Child *child);

// StopChild(), ContinueChild(): stops the child where it is (SIGSTOP; on Windows every thread suspended), false
// when it could not be stopped, and lets it go on.
bool StopChild(Child *child);
void ContinueChild(Child *child);

// HeldByAWriter(): whether a live writer holds the file the way the store's writers hold their temporary files
// (an open-file-description lock on POSIX, an open handle on Windows).
bool HeldByAWriter(const std::filesystem::path &file);

// SetEnv(): sets or replaces an environment variable of this process, inherited by children.
void SetEnv(const char *name, const char *value);

// ProcessId(): this process's id.
unsigned long ProcessId();

}  // namespace krbcc_testing

#endif  // OUTSIDE_KRBCC64_TESTING_SPAWN_H_
