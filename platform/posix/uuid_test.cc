// Time-based UUIDs and their text form on POSIX hosts.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

// Exercises the making of time-based UUIDs, their text form and the release of that text. One
// helper rebuilds the 60-bit time from the three leading fields so that tests can compare times;
// the other formats a UUID, checks the status codes and frees the text. The test of the
// environment switch removes the variable at its end, because later tests expect RPC_S_OK.
uint64_t Timestamp(const UUID &uuid) {
  // The mask drops the version digit: a Data3 of 0x11B2 contributes 0x1B2 as the top 12 bits.
  return static_cast<uint64_t>(uuid.Data3 & 0x0FFF) << 48 | static_cast<uint64_t>(uuid.Data2) << 32 |
         uuid.Data1;
}

std::string Text(const UUID &uuid) {
  RPC_CSTR text = nullptr;
  EXPECT_EQ(UuidToStringA(&uuid, &text), RPC_S_OK);
  // Copies the text before the buffer is freed below; a std::string must not be built from a null
  // pointer.
  std::string result = text != nullptr ? reinterpret_cast<char *>(text) : "";
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  return result;
}

// The test switch QW_UUID_LOCAL_ONLY: the status says "unique only on this computer", the UUID is made as always.
TEST(UuidTest, TestSwitchReportsUuidsUniqueOnlyOnThisComputer) {
  setenv("QW_UUID_LOCAL_ONLY", "1", 1);
  UUID first;
  UUID second;
  EXPECT_EQ(UuidCreateSequential(&first), RPC_S_UUID_LOCAL_ONLY);
  EXPECT_EQ(UuidCreateSequential(&second), RPC_S_UUID_LOCAL_ONLY);
  EXPECT_NE(Text(first), Text(second));
  EXPECT_EQ(first.Data3 >> 12, 1);
  // A value of "0" counts as off, although the variable is set.
  setenv("QW_UUID_LOCAL_ONLY", "0", 1);
  EXPECT_EQ(UuidCreateSequential(&first), RPC_S_OK);
  unsetenv("QW_UUID_LOCAL_ONLY");
}

TEST(UuidTest, IsVersionOneWithAMulticastRandomNode) {
  UUID uuid;
  ASSERT_EQ(UuidCreateSequential(&uuid), RPC_S_OK);
  EXPECT_EQ(uuid.Data3 >> 12, 1);         // Version 1: time-based.
  EXPECT_EQ(uuid.Data4[0] & 0xC0, 0x80);  // The standard variant.
  EXPECT_EQ(uuid.Data4[2] & 0x01, 0x01);  // The multicast bit: never a network card's address.
  // 100-nanosecond intervals since 15 October 1582: within a minute of now.
  uint64_t now = 0x01B21DD213814000ull + static_cast<uint64_t>(time(nullptr)) * 10000000ull;
  uint64_t stamp = Timestamp(uuid);
  // Subtracts the smaller from the larger because the values are unsigned; 600000000 intervals of
  // 100 ns are 60 seconds.
  EXPECT_LT(stamp > now ? stamp - now : now - stamp, 600000000ull);
}

TEST(UuidTest, SuccessiveUuidsIncreaseAndShareTheirNode) {
  UUID previous;
  ASSERT_EQ(UuidCreateSequential(&previous), RPC_S_OK);
  for (int i = 0; i < 10000; ++i) {
    UUID next;
    ASSERT_EQ(UuidCreateSequential(&next), RPC_S_OK);
    // Strict even when two calls read the same clock tick, since the maker then uses the last time
    // plus one.
    ASSERT_GT(Timestamp(next), Timestamp(previous));
    ASSERT_EQ(memcmp(next.Data4, previous.Data4, 8), 0);  // Clock sequence and node stay.
    previous = next;
  }
}

TEST(UuidTest, UniqueAcrossThreadsAndProcesses) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  // Each thread fills its own list, so the lists need no lock; the outer vector is never resized
  // while they run.
  for (auto &list : made) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 2000; ++i) {
        UUID uuid;
        UuidCreateSequential(&uuid);
        list.push_back(Text(uuid));
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  // A forked child makes its own node, so its UUIDs cannot repeat the parent's.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Forks after the joins, so no other test thread can hold the UUID lock at that moment. The
  // child inherits the parent's node and must notice the changed process number to draw its own.
  pid_t child = fork();
  if (child == 0) {
    UUID uuid;
    UuidCreateSequential(&uuid);
    (void)!write(pipe_fds[1], &uuid, sizeof uuid);
    // Leaves without running the exit handlers or flushing the output buffers inherited from the
    // parent.
    _exit(0);
  }
  UUID theirs = {}, ours = {};
  UuidCreateSequential(&ours);
  // Blocks until the child has written its 16 bytes.
  ASSERT_EQ(read(pipe_fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  waitpid(child, nullptr, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  // Skips the two clock sequence bytes and compares the six node bytes alone.
  EXPECT_NE(memcmp(theirs.Data4 + 2, ours.Data4 + 2, 6), 0);

  std::set<std::string> all;
  for (const auto &list : made) all.insert(list.begin(), list.end());
  all.insert(Text(theirs));
  // A repeated text would make the set smaller than 8001; `ours` is not inserted.
  EXPECT_EQ(all.size(), 4u * 2000u + 1u);
}

TEST(UuidTest, TextIsLowerCaseHexInGroups) {
  // The row starting with 0xA shows that short fields are padded with zeros to full width.
  struct Case {
    UUID uuid;
    const char *text;
  } cases[] = {
      {{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}},
       "01234567-89ab-cdef-fedc-ba9876543210"},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "00000000-0000-0000-0000-000000000000"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {{0xA, 0xB, 0xC, {0, 1, 2, 3, 4, 5, 6, 7}}, "0000000a-000b-000c-0001-020304050607"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(c.uuid), c.text);
  UUID made;
  UuidCreateSequential(&made);
  std::string text = Text(made);
  ASSERT_EQ(text.size(), 36u);
  for (size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4 and 4 digits put the hyphens at 8, 13, 18 and 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(hyphen ? text[i] == '-' : strchr("0123456789abcdef", text[i]) != nullptr) << text;
  }
}

TEST(UuidTest, NullArgumentsAreRefused) {
  EXPECT_EQ(UuidCreateSequential(nullptr), RPC_S_INVALID_ARG);
  UUID uuid = {};
  EXPECT_EQ(UuidToStringA(&uuid, nullptr), RPC_S_INVALID_ARG);
  EXPECT_EQ(RpcStringFreeA(nullptr), RPC_S_INVALID_ARG);
  RPC_CSTR text = nullptr;
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);          // Freeing a null text is harmless.
  ASSERT_EQ(UuidToStringA(nullptr, &text), RPC_S_OK);  // The nil UUID.
  EXPECT_STREQ(reinterpret_cast<char *>(text), "00000000-0000-0000-0000-000000000000");
  RpcStringFreeA(&text);
}

}  // namespace
