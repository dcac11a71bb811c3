// Critical sections, interlocked arithmetic, Sleep and module notifications on POSIX hosts.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

// Checks the lock, interlocked, sleep and module-notification calls as callers reach them through
// platform/win32.h. The threaded cases share locals captured by reference, so each joins its
// threads before it reads the final result and before those locals go out of scope. The others
// compare return values and stored results with fixed expectations, or elapsed time with a lower
// bound.
TEST(CriticalSectionTest, OwnerMayEnterAgain) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  // Undoes one of the two enters: the hold count drops from 2 to 1, so this thread still owns the
  // section.
  LeaveCriticalSection(&section);
  // Gives the other thread time to reach its enter. If it starts late, the check below merely
  // proves less; it cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered) << "one leave released two enters";
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;  // Deliberately not atomic: only the section protects it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        // A separate read and write: without the section two threads could both read 7 and both
        // store 8, losing a step.
        counter = counter + 1;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&section);
}

TEST(InterlockedTest, ResultsAreThoseOfWindows) {
  // `result` is what the call returns and `after` what it leaves in memory; they differ only in
  // the ExchangeAdd rows.
  struct Case {
    const char *call;
    LONG start, argument, result, after;
  } cases[] = {
      {"ExchangeAdd", 5, 3, 5, 8},  // The value before the addition.
      {"ExchangeAdd", 1, -1, 1, 0},
      {"ExchangeAdd", INT32_MAX, 1, INT32_MAX, INT32_MIN},  // Wraps as two's complement.
      {"Increment", 0, 0, 1, 1},                            // The value after the change.
      {"Increment", -1, 0, 0, 0},
      {"Increment", INT32_MAX, 0, INT32_MIN, INT32_MIN},
      {"Decrement", 1, 0, 0, 0},
      {"Decrement", 0, 0, -1, -1},
      {"Decrement", INT32_MIN, 0, INT32_MAX, INT32_MAX},
  };
  for (const Case &c : cases) {
    LONG volatile value = c.start;
    // The first letter of the name picks the call; only ExchangeAdd uses `argument`.
    LONG result = c.call[0] == 'E'   ? InterlockedExchangeAdd(&value, c.argument)
                  : c.call[0] == 'I' ? InterlockedIncrement(&value)
                                     : InterlockedDecrement(&value);
    EXPECT_EQ(result, c.result) << c.call << " from " << c.start;
    EXPECT_EQ(value, c.after) << c.call << " from " << c.start;
  }
}

TEST(InterlockedTest, ConcurrentChangesLoseNothing) {
  LONG volatile value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        InterlockedIncrement(&value);
        InterlockedExchangeAdd(&value, 2);
        InterlockedDecrement(&value);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  // Each round adds 1 + 2 - 1 = 2, so the total is 400000.
  EXPECT_EQ(value, 4 * 50000 * 2);
}

TEST(SleepTest, ZeroYieldsAndOtherValuesWaitAtLeastThatLong) {
  Sleep(0);
  auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ModuleNotificationsTest, DisableThreadLibraryCallsSucceeds) {
  EXPECT_TRUE(DisableThreadLibraryCalls(nullptr));
}

}  // namespace
