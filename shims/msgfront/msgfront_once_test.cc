// msgfront's first error_message calls, with the core library's registrations replaced by a recording double
// and secmech by its recording double: the eight registrations run once, in order, and every caller waits for
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "outside/secmech/recording/recording.h"
#include "shims/msgfront/msgfront.h"
#include "shims/msgfront/testing/tables_double.h"

namespace {

// The code whose text the last registration adds.
constexpr int32_t kLastTableCode = kDoubleTableBase + 0x600 + 1;

// Reads the double's records until it has no more. Entry i of the result and of
// `secmech_calls_before` describe the same registration; the latter is appended to, so pass it
// empty.
std::vector<std::string> RegistrationsSoFar(std::vector<size_t> *secmech_calls_before) {
  std::vector<std::string> names;
  const char *name = nullptr;
  size_t before = 0;
  for (size_t i = 0; tables_double_get(i, &name, &before); ++i) {
    names.push_back(name);
    secmech_calls_before->push_back(before);
  }
  return names;
}

// Registration happens once per process, so this test meets the real first call only if no earlier
// test has called error_message. Declared first, it runs first in the default order.
TEST(MsgfrontOnceTest, SimultaneousFirstCallsRegisterOnceInOrderAndWaitForIt) {
  // As many threads as error_message has own buffers. With more, some would share a buffer, and
  // another thread could overwrite a text before it is copied below.
  constexpr int kThreads = 64;
  struct Seen {
    std::string text;
    size_t registrations_finished = 0;
  };
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<Seen> seen(kThreads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Every thread reports in and then spins until `go`, so that the first calls overlap as
      // closely as possible.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      seen[i].text = error_message(kLastTableCode);
      // Read after error_message has returned: a caller let through early could see fewer than
      // seven finished.
      seen[i].registrations_finished = tables_double_finished();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (std::thread &thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].text, "initialize_certlib_error_table_r 1") << "thread " << i;
    // Seven, not eight: the secctx registration goes to secmech's double and is counted there.
    EXPECT_EQ(seen[i].registrations_finished, 7u) << "thread " << i;
  }
  std::vector<size_t> secmech_calls_before;
  EXPECT_EQ(RegistrationsSoFar(&secmech_calls_before),
            (std::vector<std::string>{"initialize_dercodec_error_table_r", "initialize_strprep_error_table_r",
                                      "initialize_tktcore_error_table_r", "initialize_tktold_error_table_r",
                                      "initialize_tktconv_error_table_r", "initialize_basecore_error_table_r",
                                      "initialize_certlib_error_table_r"}));
  // secmech's one registration comes second: after the first of the core library's, before the others.
  EXPECT_EQ(secmech_calls_before, (std::vector<size_t>{0, 1, 1, 1, 1, 1, 1}));
  ASSERT_EQ(secmech_recording_count(), 1u);
  secmech_recorded_call call;
  ASSERT_TRUE(secmech_recording_get(0, &call));
  EXPECT_STREQ(call.name, "initialize_secctx_error_table_r");
  // Started equals finished, so no second round was begun.
  EXPECT_EQ(tables_double_started(), 7u);
}

TEST(MsgfrontOnceTest, LaterCallsRegisterNothing) {
  EXPECT_STREQ(error_message(kDoubleTableBase), "initialize_dercodec_error_table_r 0");
  for (int i = 0; i < 100; ++i) error_message(kDoubleTableBase + 0x300 + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { error_message(kDoubleTableBase + 2); });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(tables_double_started(), 7u);
  EXPECT_EQ(secmech_recording_count(), 1u);
  EXPECT_STREQ(error_message(kDoubleTableBase + 0x300 + 1), "initialize_tktold_error_table_r 1");
  // The text gives kDoubleTableBase as 1358954496: offsets 0 and 1 have texts in these tests,
  // while offset 2 falls through to the unknown text.
  EXPECT_STREQ(error_message(kDoubleTableBase + 2), "Unknown error 1358954498");
}

}  // namespace
