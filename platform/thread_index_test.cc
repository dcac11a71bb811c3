// A module's thread-storage index, asked for by many threads at once: under the real TlsAlloc of each host.
#include "platform/thread_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// FreeIndexes()
//
// How many indexes TlsAlloc can still hand out; every one it handed out here is given back.
size_t FreeIndexes() {
  std::vector<DWORD> taken;
  for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
  for (DWORD index : taken) EXPECT_TRUE(TlsFree(index));
  return taken.size();
}

// Threads that start together all ask a fresh index for its value: they all get the same one, and of the
// indexes they allocated between them only that one stays allocated.  Many rounds, so that threads really do
// allocate at the same moment and some of them lose.
TEST(ThreadIndexTest, ThreadsAskingAtOnceShareOneIndexAndOnlyItStaysAllocated) {
  constexpr int kRounds = 100;
  constexpr int kThreads = 16;
  const size_t free_before = FreeIndexes();
  ASSERT_GT(free_before, 0u);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    qw::ThreadIndex index;
    ASSERT_EQ(index.Peek(), TLS_OUT_OF_INDEXES);
    std::atomic<int> waiting{kThreads};
    std::vector<DWORD> got(kThreads, TLS_OUT_OF_INDEXES);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread waits until all have started, then all ask at once.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        got[t] = index.Get();
      });
    }
    for (std::thread &thread : threads) thread.join();
    const DWORD kept = index.Peek();
    ASSERT_NE(kept, TLS_OUT_OF_INDEXES);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], kept) << "thread " << t;
    EXPECT_EQ(FreeIndexes(), free_before - 1);
    EXPECT_TRUE(TlsFree(kept));
  }
  EXPECT_EQ(FreeIndexes(), free_before);
}

}  // namespace
