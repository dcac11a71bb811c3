// The bounded formatters with the results of the Windows C runtime.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "runtime/memory.h"
#include "runtime/testing/alloc_failure.h"

namespace {

int Format(char *buffer, size_t count, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

TEST(VsnprintfTest, ResultsAndTerminatorAsOnWindows) {
  struct Case {
    size_t count;
    int result;
    const char *buffer;  // The buffer afterwards; it starts as "########"; "\0" marks a terminator.
    size_t buffer_length;
  } cases[] = {
      {8, 3, "abc\0####", 8},  // Fits: terminated.
      {4, 3, "abc\0####", 8},  // Just fits with its terminator.
      {3, 3, "abc#####", 8},   // Exactly full: no terminator, and the length.
      {2, -1, "ab######", 8},  // Does not fit: cut, unterminated, -1.
      {0, -1, "########", 8},  // No room at all.
  };
  for (const Case &c : cases) {
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(Format(buffer, c.count, "%s%c", "ab", 'c'), c.result) << "count " << c.count;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(c.buffer, c.buffer_length))
        << "count " << c.count;
  }
  char empty[1] = {'#'};
  EXPECT_EQ(Format(empty, 0, "%s", ""), 0);  // An empty text fills a zero-sized buffer exactly.
  EXPECT_EQ(empty[0], '#');
}

TEST(VsnprintfTest, LongTextsAreCutLikeShortOnes) {
  // Past the formatter's stack buffer the same rules hold.
  std::string text(3000, 'L');
  text[1022] = 'y';
  text[2999] = 'z';
  std::string buffer(3100, '#');
  EXPECT_EQ(Format(buffer.data(), 1023, "%s", text.c_str()), -1);
  EXPECT_EQ(buffer.substr(0, 1024), text.substr(0, 1023) + "#");
  buffer.assign(3100, '#');
  EXPECT_EQ(Format(buffer.data(), 3000, "%s", text.c_str()), 3000);
  EXPECT_EQ(buffer.substr(0, 3001), text + "#");
  buffer.assign(3100, '#');
  EXPECT_EQ(Format(buffer.data(), 3001, "%s", text.c_str()), 3000);
  EXPECT_EQ(buffer.substr(0, 3001), text + '\0');
}

TEST(VsnprintfTest, NullBufferGivesFailureOrTheLengthNeeded) {
  EXPECT_EQ(Format(nullptr, 4, "x"), -1);
  EXPECT_EQ(Format(nullptr, 0, "%s", "four"), 4);  // Asks for the length the text needs.
}

// A text of 512 bytes or more that reaches the buffer's last byte is formatted whole once more on the heap, to
// learn that byte.  Without the memory for it the result is never "fits": the text would be cut.
TEST(VsnprintfTest, WithoutMemoryToFinishALongTextItIsNeverReportedAsFitting) {
  for (size_t length : {size_t{512}, size_t{3000}}) {
    SCOPED_TRACE(length);
    std::string text(length, 'L');
    text.back() = 'z';
    for (size_t count : {length, length - 1}) {  // Exactly full; one byte short.
      SCOPED_TRACE(count);
      std::string buffer(length + 8, '#');
      int result;
      {
        ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
        errno = 0;
        result = Format(buffer.data(), count, "%s", text.c_str());
        EXPECT_EQ(failure.failures(), 1);
      }
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, ENOMEM);
      EXPECT_EQ(buffer.substr(0, count + 1), text.substr(0, count - 1) + '\0' + '#');
      // With the memory the same call gives the text whole.
      buffer.assign(length + 8, '#');
      EXPECT_EQ(Format(buffer.data(), count, "%s", text.c_str()), count == length ? static_cast<int>(length) : -1);
      EXPECT_EQ(buffer.substr(0, count + 1), text.substr(0, count) + '#');
    }
    // The safe-string formatter over it says the text was cut rather than that it fitted.
    std::string dest(length + 1, '#');
    {
      ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
      EXPECT_EQ(StringCchPrintfA(dest.data(), dest.size(), "%s", text.c_str()), static_cast<int32_t>(0x8007007Au));
    }
    EXPECT_EQ(dest, text.substr(0, length - 1) + '\0' + '\0');
    EXPECT_EQ(StringCchPrintfA(dest.data(), dest.size(), "%s", text.c_str()), 0);
    EXPECT_EQ(dest, text + '\0');
  }
}

TEST(SprintfSTest, FitsOrGivesAnEmptyBufferAndMinusOne) {
  struct Case {
    size_t size;
    const char *name;
    int result;
    const char *text;
  } cases[] = {
      {46, "0123456789abcdef", 23, "krb5cc-0123456789abcdef"},
      {24, "0123456789abcdef", 23, "krb5cc-0123456789abcdef"},  // Just fits with its terminator.
      {23, "0123456789abcdef", -1, ""},  // One byte short: empty, and the process goes on.
      {1, "x", -1, ""},
  };
  for (const Case &c : cases) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    errno = 0;
    EXPECT_EQ(sprintf_s(buffer, c.size, "krb5cc-%s", c.name), c.result) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
    if (c.result < 0) {
      EXPECT_EQ(errno, ERANGE);
    }
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

TEST(SprintfSTest, InvalidArgumentsGiveMinusOne) {
  char buffer[8] = "keep";
  errno = 0;
  EXPECT_EQ(sprintf_s(nullptr, 8, "x"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sprintf_s(buffer, 0, "x"), -1);
  EXPECT_STREQ(buffer, "keep");  // A size of 0 leaves the buffer alone.
}

}  // namespace
