// The formatting engine called from many threads at once: every call keeps its state on its own stack, so
// each thread's texts come out whole and unmixed with another's, into fixed buffers and into new strings.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/format.h"
#include "runtime/memory.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// What thread `t` writes in round `r`, by the host's formatter on this thread alone.
std::string Expected(int t, int r) {
  char text[160];
  snprintf(text, sizeof text, "API:%s-%d|%-6s|%08x|%lld|%c%c", "alice@EXAMPLE.ORG", t, "cc", static_cast<unsigned>(r),
           static_cast<long long>(t) * 1000000007LL + r, 'a' + t, 'A' + r % 26);
  return text;
}

// Runs `body(t, mismatches)` on kThreads threads released together, and returns the number of mismatches.
template <typename Body>
int RunTogether(Body body) {
  std::atomic<int> waiting{kThreads};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread starts formatting at the same moment, so the calls overlap as much as they can.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(t, mismatches);
    });
  }
  for (std::thread &thread : threads) thread.join();
  return mismatches.load();
}

TEST(FormatThreadsTest, FixedBuffersStayApartAcrossThreads) {
  std::vector<std::vector<std::string>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) expected[t].push_back(Expected(t, r));
  int mismatches = RunTogether([&](int t, std::atomic<int> &bad) {
    char buf[160];
    for (int r = 0; r < kRounds; ++r) {
      int len = rt_snprintf(buf, sizeof buf, "API:%s-%d|%-6s|%08x|%lld|%c%c", "alice@EXAMPLE.ORG", t, "cc",
                            static_cast<unsigned>(r), static_cast<long long>(t) * 1000000007LL + r, 'a' + t,
                            'A' + r % 26);
      if (len != static_cast<int>(expected[t][r].size()) || expected[t][r] != buf) bad.fetch_add(1);
    }
  });
  EXPECT_EQ(mismatches, 0);
}

TEST(FormatThreadsTest, NewStringsStayApartAcrossThreads) {
  std::vector<std::vector<std::string>> expected(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) expected[t].push_back(Expected(t, r));
  int mismatches = RunTogether([&](int t, std::atomic<int> &bad) {
    for (int r = 0; r < kRounds; ++r) {
      char *text = nullptr;
      int len = rt_asprintf(&text, "API:%s-%d|%-6s|%08x|%lld|%c%c", "alice@EXAMPLE.ORG", t, "cc",
                            static_cast<unsigned>(r), static_cast<long long>(t) * 1000000007LL + r, 'a' + t,
                            'A' + r % 26);
      if (text == nullptr || len != static_cast<int>(expected[t][r].size()) || expected[t][r] != text)
        bad.fetch_add(1);
      rt_free(text);
    }
  });
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
