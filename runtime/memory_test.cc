// The allocation forwarders, the bounded string helpers and the status-code formatter.
#include "runtime/memory.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Exercises the runtime's heap calls, rt_strnlen, rt_strlcpy, rt_strlcat and StringCchPrintfA by
// calling them directly and comparing both the result and the bytes left behind. The tests that
// write into a buffer mostly fill it with 'X' first, so a byte stored past the stated size shows
// up as a changed 'X'. rt_strlcpy and rt_strlcat answer with a length, and a result equal to or
// above the size means the text was cut; StringCchPrintfA answers with a status code instead. The
// tests share no changing state, so they can run in any order.
TEST(MemoryTest, ReallocOfNullAllocates) {
  auto *block = static_cast<unsigned char *>(rt_realloc(nullptr, 16));
  ASSERT_NE(block, nullptr);
  memset(block, 0xab, 16);  // All 16 bytes are ours (the address sanitizer checks).
  // After a successful resize only the returned pointer is valid, so `block` is not touched again.
  // Byte 15, the last of the old block, shows that the old contents were carried over to their
  // end.
  auto *grown = static_cast<unsigned char *>(rt_realloc(block, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[15], 0xab);
  rt_free(grown);
  // Freeing null must do nothing, so cleanup code can release a pointer that was never filled.
  rt_free(nullptr);
}

TEST(MemoryTest, ReallocToZeroBytesStillHandsBackABlock) {
  // A null answer would mean the old block is still the caller's; it must not have been released behind its back.
  void *block = rt_malloc(16);
  ASSERT_NE(block, nullptr);
  // The C library's realloc may free the block and answer null for size 0, which a caller could
  // not tell from a failure. The forwarder must answer with a real block here.
  void *resized = rt_realloc(block, 0);
  ASSERT_NE(resized, nullptr);
  // The resized block replaces the old one, so one release covers both; freeing `block` as well
  // would be a double free.
  rt_free(resized);
}

TEST(MemoryTest, CallocZeroFills) {
  auto *block = static_cast<unsigned char *>(rt_calloc(32, 4));
  ASSERT_NE(block, nullptr);
  // 32 elements of 4 bytes make 128 bytes, and each of them is checked.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(block[i], 0);
  rt_free(block);
}

TEST(MemoryTest, DuplicatesKeepTheirTerminator) {
  char *copy = rt_strdup("API:alice");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "API:alice");
  rt_free(copy);

  wchar_t *wide = rt_wcsdup(L"SOFTWARE\\MIT\\Kerberos5");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"SOFTWARE\\MIT\\Kerberos5");
  rt_free(wide);

  // An empty text still needs one byte for its terminator, so the copy is a real block and null
  // keeps its one meaning, failure.
  char *empty = rt_strdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  rt_free(empty);
}

TEST(MemoryTest, StrnlenStopsAtMaxAndAcceptsNull) {
  // Null counts as an empty text whatever the maximum is; the wrapper tests for it before it calls
  // strnlen.
  EXPECT_EQ(rt_strnlen(nullptr, 10), 0u);
  EXPECT_EQ(rt_strnlen("abc", 10), 3u);
  EXPECT_EQ(rt_strnlen("abc", 2), 2u);
  EXPECT_EQ(rt_strnlen("abc", 0), 0u);
  // There is no terminator in these four bytes, so the measure has to stop at the maximum without
  // reading a fifth.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(rt_strnlen(unterminated, sizeof unterminated), 4u);
}

TEST(MemoryTest, StrlcpyCutsAtSizeMinusOne) {
  // For size 4 the source length is 6, so min(6, 3) = 3 characters are copied, "abc" plus the
  // terminator. Size 7 is the smallest that holds all six characters, and size 1 leaves room for
  // the terminator alone.
  struct {
    size_t size;
    const char *src;
    const char *stored;
  } const cases[] = {
      {4, "abcdef", "abc"}, {1, "abcdef", ""}, {7, "abcdef", "abcdef"}, {16, "abcdef", "abcdef"},
      {6, "abcdef", "abcde"}, {1, "", ""},
  };
  for (const auto &c : cases) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    // The result is the full source length even when the copy is cut: 6 for size 4, and 6 >= 4
    // tells the caller that text was lost.
    EXPECT_EQ(rt_strlcpy(buf, c.src, c.size), strlen(c.src)) << c.size << " " << c.src;
    EXPECT_STREQ(buf, c.stored) << c.size << " " << c.src;
    // Only bytes from `size` on are checked; those below it belong to the call.
    for (size_t i = c.size; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'X') << "written beyond size " << c.size;
  }
  char untouched = 'X';
  // With size 0 there is no room even for a terminator, so nothing is stored and the destination
  // may be null. The call then serves to measure the source.
  EXPECT_EQ(rt_strlcpy(&untouched, "abcdef", 0), 6u);
  EXPECT_EQ(untouched, 'X');
  EXPECT_EQ(rt_strlcpy(nullptr, "abcdef", 0), 6u);
}

TEST(MemoryTest, StrlcatAppendsWhatFits) {
  // "ab" + "cd" in 4 bytes: two characters are there already, the remaining 2 bytes take 'c' and
  // the terminator, and the result is 2 + 2 = 4, which is not below the size and so reports the
  // cut. In 3 bytes only the terminator fits and "ab" stays as it was.
  struct {
    const char *dst;
    const char *src;
    size_t size;
    const char *result;
    size_t expected;
  } const cases[] = {
      {"ab", "cd", 8, "abcd", 4},  {"ab", "cd", 4, "abc", 4},  {"ab", "cd", 5, "abcd", 4},
      {"ab", "cd", 3, "ab", 4},    {"", "abc", 2, "a", 3},     {"abc", "", 4, "abc", 3},
      {"", "", 1, "", 0},
  };
  for (const auto &c : cases) {
    char buf[32];
    memset(buf, 'X', sizeof buf);
    strcpy(buf, c.dst);
    EXPECT_EQ(rt_strlcat(buf, c.src, c.size), c.expected) << c.dst << "+" << c.src << " in " << c.size;
    EXPECT_STREQ(buf, c.result) << c.dst << "+" << c.src << " in " << c.size;
    // The strcpy above also writes into the buffer, so the check starts after its terminator or
    // after `size`, whichever is further.
    for (size_t i = std::max(c.size, strlen(c.dst) + 1); i < sizeof buf; ++i) {
      EXPECT_EQ(buf[i], 'X') << "written beyond size " << c.size;
    }
  }
}

TEST(MemoryTest, StrlcatOntoUnterminatedBufferWritesNothing) {
  char buf[4] = {'a', 'b', 'c', 'd'};
  // No terminator is found in the 4 bytes, so the existing length counts as 4 and the result is 4
  // + 3 = 7. Appending at buf + 4 would already be outside the buffer.
  EXPECT_EQ(rt_strlcat(buf, "xyz", sizeof buf), sizeof buf + 3);
  EXPECT_EQ(std::string(buf, sizeof buf), "abcd");
  // A null destination measures as 0, and 0 >= 0 takes the same path that writes nothing, leaving
  // just the source length 3.
  EXPECT_EQ(rt_strlcat(nullptr, "xyz", 0), 3u);
}

// Both codes have the top bit set, so as int32_t they are negative, while success is 0. The
// formatter keeps its own constants private to its file, so the values are spelled out again here.
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x8007007Au);

TEST(MemoryTest, StringCchPrintfRejectsBadSizesUntouched) {
  char buf[8];
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(StringCchPrintfA(buf, 0, "Unknown error %d", 5), kInvalidArgument);
  // 2147483648 is 0x7FFFFFFF + 1, the first size above the limit. The buffer really has 8 bytes,
  // so the size must be refused before anything is written.
  EXPECT_EQ(StringCchPrintfA(buf, 2147483648u, "Unknown error %d", 5), kInvalidArgument);
  EXPECT_EQ(std::string(buf, sizeof buf), "XXXXXXXX");
}

TEST(MemoryTest, StringCchPrintfReportsCutWithTerminatedPrefix) {
  // "Unknown error 5" has 15 characters and needs 16 bytes with its terminator. Size 15 leaves
  // room for 14, which drops the 5 and keeps the trailing space; size 1 stores just the
  // terminator.
  struct {
    size_t size;
    int32_t status;
    const char *stored;
  } const cases[] = {
      {1024, 0, "Unknown error 5"},
      {16, 0, "Unknown error 5"},  // Exactly size - 1 characters.
      {15, kInsufficientBuffer, "Unknown error "},
      {10, kInsufficientBuffer, "Unknown e"},
      {1, kInsufficientBuffer, ""},
  };
  for (const auto &c : cases) {
    char buf[1024];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(StringCchPrintfA(buf, c.size, "Unknown error %d", 5), c.status) << c.size;
    EXPECT_STREQ(buf, c.stored) << c.size;
    // The texts end well before byte 32, so the check stops there; for size 1024 the loop does not
    // run.
    for (size_t i = c.size; i < 32; ++i) EXPECT_EQ(buf[i], 'X') << "written beyond size " << c.size;
  }
}

TEST(MemoryTest, StringCchPrintfUsesTheCRuntimeConversions) {
  // Floating point is the C runtime's, not the engine's.
  char buf[32];
  EXPECT_EQ(StringCchPrintfA(buf, sizeof buf, "%.2f|%s", 1.5, "x"), 0);
  EXPECT_STREQ(buf, "1.50|x");
}

TEST(MemoryTest, StringCchPrintfSpellsNumbersAsTheSystemCRuntime) {
  // The Windows C runtime writes three exponent digits; a replacement formatter would write two.
  char buf[32];
  EXPECT_EQ(StringCchPrintfA(buf, sizeof buf, "%e|%g", 1.0, 1e-5), 0);
  // %g switches to exponent form for 1e-5 because its exponent is below -4, so both conversions
  // show how many exponent digits are written.
  EXPECT_STREQ(buf, QW_PLATFORM_WINDOWS ? "1.000000e+000|1e-005" : "1.000000e+00|1e-05");
}

TEST(MemoryTest, StringCchPrintfFillsTheWholeBufferExactly) {
  // Output of exactly dest_size - 1 characters, from a conversion whose length is not known in advance.
  char buf[8];
  memset(buf, 'X', sizeof buf);
  // The width 7 pads 2.500 to "002.500", which fills all the room in the 8 bytes. _vsnprintf then
  // adds no terminator itself, so this passes only if the formatter stores one in the last byte.
  EXPECT_EQ(StringCchPrintfA(buf, sizeof buf, "%07.3f", 2.5), 0);
  EXPECT_STREQ(buf, "002.500");
  // One more column gives "0002.500", 8 characters for a room of 7. The last digit is dropped and
  // the terminator takes its place.
  EXPECT_EQ(StringCchPrintfA(buf, sizeof buf, "%08.3f", 2.5), kInsufficientBuffer);
  EXPECT_STREQ(buf, "0002.50");
}

}  // namespace
