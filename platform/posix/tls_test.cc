// Dynamic thread-local storage on POSIX hosts: a slot per thread, null until the thread stores a value.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

TEST(ThreadStorageTest, EachThreadSeesOnlyItsOwnValue) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int own = 0;
  ASSERT_TRUE(TlsSetValue(index, &own));
  constexpr int kThreads = 8;
  std::vector<int> values(kThreads);
  std::vector<char> started_null(kThreads), kept(kThreads);  // One byte each: the threads write them at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started_null[t] = TlsGetValue(index) == nullptr;
      TlsSetValue(index, &values[t]);
      for (int round = 0; round < 1000; ++round) std::this_thread::yield();
      kept[t] = TlsGetValue(index) == &values[t];
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(started_null[t]) << "thread " << t;
    EXPECT_TRUE(kept[t]) << "thread " << t;
  }
  EXPECT_EQ(TlsGetValue(index), &own);
  EXPECT_TRUE(TlsFree(index));
}

TEST(ThreadStorageTest, AFreedIndexIsRefusedAndANewOneStartsNull) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int value = 0;
  ASSERT_TRUE(TlsSetValue(index, &value));
  ASSERT_TRUE(TlsFree(index));
  EXPECT_FALSE(TlsFree(index));
  EXPECT_FALSE(TlsSetValue(index, &value));
  // The C library may hand the same key out again: its slots start empty all the same.
  DWORD again = TlsAlloc();
  ASSERT_NE(again, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  EXPECT_TRUE(TlsFree(again));
}

}  // namespace
