// Debugger output on POSIX hosts: the capture seam, a traced process, and silence otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "tests/debugger/debug_log.h"
#include "tests/support/process.h"

namespace {

// The tests put the process in each of three states: capture seam on, neither seam nor tracer, and
// traced. Output sent through OutputDebugStringA is then looked for where that state should put
// it: in the log file, nowhere, or on standard error. The seam is switched by an environment
// variable shared by the whole process, so the fixture clears it before and after each test and
// removes the log.
class DebuggerTest : public testing::Test {
 protected:
  void SetUp() override {
    log_ = qwtest::TemporaryPath("qw-debugger-test");
    unsetenv("QW_TEST_DEBUGGER");
  }
  void TearDown() override {
    unsetenv("QW_TEST_DEBUGGER");
    unlink(log_.c_str());
  }
  std::string log_;
};

TEST_F(DebuggerTest, SeamRecordsEachCallWhole) {
  setenv("QW_TEST_DEBUGGER", log_.c_str(), 1);
  EXPECT_TRUE(IsDebuggerPresent());
  OutputDebugStringA("APIcc: first\n");
  // An empty text still makes a record, "0:,\n", so it comes back as an empty string, while the
  // null call below leaves none.
  OutputDebugStringA("");
  OutputDebugStringA("two\nlines");
  OutputDebugStringA(nullptr);  // Nothing to send.
  bool valid = false;
  EXPECT_EQ(qwtest::ReadDebugLog(log_, &valid),
            (std::vector<std::string>{"APIcc: first\n", "", "two\nlines"}));
  EXPECT_TRUE(valid);
  struct stat status;
  ASSERT_EQ(stat(log_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DebuggerTest, SeamKeepsRecordsOfManyThreadsApart) {
  // The variable is set before any thread starts, because changing the environment while other
  // threads read it is a data race.
  setenv("QW_TEST_DEBUGGER", log_.c_str(), 1);
  constexpr int kThreads = 8, kCalls = 200;
  std::vector<std::thread> threads;
  // Thread t sends 100 + t copies of the letter 'a' + t and then the call number: call 5 of thread
  // 2 is 102 times 'c' followed by "5". The first letter thus names the sender, and the differing
  // lengths would expose a record mixed with another.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i)
        OutputDebugStringA((std::string(100 + t, 'a' + t) + std::to_string(i)).c_str());
    });
  }
  for (std::thread &thread : threads) thread.join();
  bool valid = false;
  std::vector<std::string> texts = qwtest::ReadDebugLog(log_, &valid);
  EXPECT_TRUE(valid);
  ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kCalls));
  std::vector<int> next(kThreads, 0);
  for (const std::string &text : texts) {
    int t = text[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    // Each thread's records arrive whole and in its own call order.
    EXPECT_EQ(text, std::string(100 + t, 'a' + t) + std::to_string(next[t]++));
  }
}

TEST_F(DebuggerTest, SilentWithoutTracerOrSeam) {
  EXPECT_FALSE(IsDebuggerPresent());
  testing::internal::CaptureStderr();
  OutputDebugStringA("nobody listens\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The log must not even be created, since the file is opened only while the seam is on.
  EXPECT_EQ(access(log_.c_str(), F_OK), -1);
}

TEST_F(DebuggerTest, TracedProcessWritesToStandardError) {
  // A child that asks to be traced by this process: its TracerPid names us while it runs.
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    // Exit code 77 tells the parent that tracing is refused here, which skips the test; 1 means
    // the tracer went unnoticed.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(77);
    if (!IsDebuggerPresent()) _exit(1);
    OutputDebugStringA("traced text\n");
    _exit(0);  // No exit handlers: a leak checker cannot attach to a traced process.
  }
  // The parent must drop its own write end, or the read loop below would never see end of file
  // after the child exits.
  close(output[1]);
  std::string text;
  char buffer[256];
  // Reading to the end before waitpid means the child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this host does not allow tracing";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "IsDebuggerPresent was false while traced";
  EXPECT_EQ(text, "traced text\n");
}

}  // namespace
