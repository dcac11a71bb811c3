// The formatting engine: its conversions as a table checked in both destinations, cutting at every buffer size,
// the allocating forms' cap, and a seeded comparison with the C library's snprintf where the two agree.
#include "runtime/format.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"

namespace {

struct FormatCase {
  const char *call;  // The format and arguments as written, for failure messages.
  std::string expected;
  std::function<int(char *, size_t)> fixed;
  std::function<int(char **)> grow;
};

#define FORMAT_CASE(expected, ...)                                                                \
  FormatCase {                                                                                    \
    #__VA_ARGS__, expected, [](char *buf, size_t size) { return rt_snprintf(buf, size, __VA_ARGS__); }, \
        [](char **out) { return rt_asprintf(out, __VA_ARGS__); }                                  \
  }

const std::vector<FormatCase> &Cases() {
  static const std::vector<FormatCase> cases = {
      FORMAT_CASE("plain text", "plain text"),
      FORMAT_CASE("API:alice", "API:%s", "alice"),
      FORMAT_CASE("Unknown error 5", "Unknown error %ld", 5L),
      FORMAT_CASE("%", "%5%"),
      FORMAT_CASE("%", "%-05.3%"),
      FORMAT_CASE("a%b", "a%%b"),
      FORMAT_CASE("%y", "%5y"),
      FORMAT_CASE("%y|7", "%*y|%d", 3, 7),  // The '*' takes its argument; the unknown conversion takes none.
      FORMAT_CASE("%hd", "%hhd"),
      FORMAT_CASE("%ld", "%llld"),
      FORMAT_CASE(std::string("abc\0", 4), "abc%"),
      FORMAT_CASE(std::string("abc\0", 4), "abc%-5"),
      FORMAT_CASE(std::string("abc\0", 4), "abc%.*", 3),
      FORMAT_CASE("", "%.0d", 0),
      FORMAT_CASE("     ", "%5.0d", 0),
      FORMAT_CASE("+", "%+.0d", 0),
      FORMAT_CASE("010", "%#o", 8),
      FORMAT_CASE("0", "%#o", 0),
      FORMAT_CASE("", "%#.0o", 0),
      FORMAT_CASE("00010", "%#.5o", 8),
      FORMAT_CASE("1777777777777777777777", "%llo", ~0ULL),
      FORMAT_CASE("0xff", "%#x", 255),
      FORMAT_CASE("0XFF", "%#X", 255),
      FORMAT_CASE("0", "%#x", 0),
      FORMAT_CASE("0x00ff", "%#06x", 255),
      FORMAT_CASE("  0xff", "%#6x", 255),
      FORMAT_CASE("0xff  ", "%-#6x", 255),
      FORMAT_CASE("1F", "%p", reinterpret_cast<void *>(31)),
      FORMAT_CASE("0X1F", "%#p", reinterpret_cast<void *>(31)),
      FORMAT_CASE("0", "%p", static_cast<void *>(nullptr)),
      FORMAT_CASE("FFFFFFFFFFFFFFFF", "%p", reinterpret_cast<void *>(UINTPTR_MAX)),
      FORMAT_CASE("+5", "%+ d", 5),
      FORMAT_CASE(" 5", "% d", 5),
      FORMAT_CASE("+0", "%+d", 0),
      FORMAT_CASE("5", "%+u", 5u),
      FORMAT_CASE("5    ", "%-05d", 5),
      FORMAT_CASE("     005", "%08.3d", 5),
      FORMAT_CASE("-0005", "%05d", -5),
      FORMAT_CASE("+0005", "%+05d", 5),
      FORMAT_CASE("1234567", "%'d", 1234567),
      FORMAT_CASE("-9223372036854775808", "%lld", LLONG_MIN),
      FORMAT_CASE("18446744073709551615", "%llu", ULLONG_MAX),
      FORMAT_CASE("-1", "%hd", 65535),
      FORMAT_CASE("0", "%hu", 65536),
      FORMAT_CASE("ffff", "%hx", -1),
      FORMAT_CASE(std::to_string(LONG_MIN), "%ld", LONG_MIN),
      FORMAT_CASE(std::to_string(ULONG_MAX), "%lu", ULONG_MAX),
      FORMAT_CASE("18446744073709551615", "%zu", SIZE_MAX),
      FORMAT_CASE("-1", "%zd", SIZE_MAX),
      FORMAT_CASE("100000000|", "%zx|", static_cast<size_t>(1) << 32),
      FORMAT_CASE("ab", "%.2s", "abcdef"),
      FORMAT_CASE("        ab", "%10.2s", "abcdef"),
      FORMAT_CASE("        ab", "%10.5s", "ab"),
      FORMAT_CASE("ab  ", "%-4s", "ab"),
      FORMAT_CASE("abc", "%.*s", -1, "abc"),
      FORMAT_CASE("abc", "%0+#s", "abc"),
      FORMAT_CASE("(null)", "%s", static_cast<const char *>(nullptr)),
      FORMAT_CASE("(nu", "%.3s", static_cast<const char *>(nullptr)),
      FORMAT_CASE("  A", "%3c", 'A'),
      FORMAT_CASE("A  ", "%-3c", 'A'),
      FORMAT_CASE("A", "%c", 0x141),
      FORMAT_CASE(std::string("[\0]", 3), "[%c]", 0),
      FORMAT_CASE("[-x", "[-%c", 'x'),
      FORMAT_CASE("7", "%*d", -5, 7),
      FORMAT_CASE("7   ", "%-*d", 4, 7),
      FORMAT_CASE("   042|x", "%*.*d|%s", 6, 3, 42, "x"),
      FORMAT_CASE("00042", "%05.*d", -1, 42),
      FORMAT_CASE("000000ff", "%08x", 255),
      FORMAT_CASE("krb5cc-ab", "krb5cc-%s", "ab"),
      FORMAT_CASE("name                   |", "%-23s|", "name"),
      // Runs longer than the scanner looks at by itself: literal text around and between conversions, a long
      // string argument, a long fill.  Every buffer size cuts them exactly where single characters would be.
      FORMAT_CASE("Usage: credsweep [-A | --all] [--credential=principal] [-c cache | --cache=cache]",
                  "Usage: credsweep [-A | --all] [--credential=principal] [-c cache | --cache=cache]"),
      FORMAT_CASE("a literal run of thirty-two chars|API:0b6f1d2e-3c4a-11ef-9a5b-0242ac120002|then more text",
                  "a literal run of thirty-two chars|%s%s|then more text", "API:",
                  "0b6f1d2e-3c4a-11ef-9a5b-0242ac120002"),
      FORMAT_CASE(std::string(40, ' ') + "x" + std::string(30, '0') + "7" + std::string(20, '-'),
                  "%41s%031d%s", "x", 7, "--------------------"),
  };
  return cases;
}

TEST(FormatTest, FixedBufferGivesEveryConversion) {
  for (const FormatCase &c : Cases()) {
    char buf[256];
    int len = c.fixed(buf, sizeof buf);
    EXPECT_EQ(len, static_cast<int>(c.expected.size())) << c.call;
    EXPECT_EQ(std::string(buf, len >= 0 ? len : 0), c.expected) << c.call;
    EXPECT_EQ(buf[len], '\0') << c.call;
  }
}

TEST(FormatTest, AllocatingFormGivesTheSameText) {
  for (const FormatCase &c : Cases()) {
    char *text = nullptr;
    int len = c.grow(&text);
    ASSERT_NE(text, nullptr) << c.call;
    EXPECT_EQ(len, static_cast<int>(c.expected.size())) << c.call;
    EXPECT_EQ(std::string(text, len), c.expected) << c.call;
    EXPECT_EQ(text[len], '\0') << c.call;
    rt_free(text);
  }
}

// Every size from 0 to past the output: the first size - 1 characters and a terminator, nothing written at or
// beyond size, and always the full length.
TEST(FormatTest, CutsAtSizeMinusOne) {
  constexpr char kGuard = '\x5a';
  for (const FormatCase &c : Cases()) {
    size_t full = c.expected.size();
    EXPECT_EQ(c.fixed(nullptr, 0), static_cast<int>(full)) << c.call;
    for (size_t size = 0; size <= full + 2; ++size) {
      std::vector<char> buf(size + 16, kGuard);
      int len = c.fixed(buf.data(), size);
      EXPECT_EQ(len, static_cast<int>(full)) << c.call << " size " << size;
      if (size != 0) {
        size_t kept = full < size - 1 ? full : size - 1;
        EXPECT_EQ(std::string(buf.data(), kept), c.expected.substr(0, kept)) << c.call << " size " << size;
        EXPECT_EQ(buf[kept], '\0') << c.call << " size " << size;
        for (size_t i = kept + 1; i < size; ++i) EXPECT_EQ(buf[i], kGuard) << c.call << " size " << size;
      }
      for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard) << c.call << " size " << size;
    }
  }
}

TEST(FormatTest, CountStoresWhatTheBufferHolds) {
  int stored = -1;
  char small[2];
  EXPECT_EQ(rt_snprintf(small, sizeof small, "abc%n", &stored), 3);
  EXPECT_EQ(stored, 1);
  EXPECT_STREQ(small, "a");

  int before = -1;
  int after = -1;
  char *text = nullptr;
  EXPECT_EQ(rt_asprintf(&text, "%nab%5d%n!", &before, 1, &after), 8);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 7);
  EXPECT_STREQ(text, "ab    1!");
  rt_free(text);
}

TEST(FormatTest, EmptyFormatAllocatesAnEmptyString) {
  char *text = nullptr;
  EXPECT_EQ(rt_asprintf(&text, ""), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  rt_free(text);
}

TEST(FormatTest, CapCountsTheTerminator) {
  struct {
    size_t max_size;
    const char *text;
    int expected;
  } const cases[] = {
      {4, "abc", 3}, {4, "abcd", -1}, {1, "", 0}, {1, "a", -1}, {3, "ab", 2}, {3, "abc", -1},
      {5, "abc", 3}, {1000, "abc", 3}, {0, "abcdefghijklmnopqrstuvwxyz", 26},
      {27, "abcdefghijklmnopqrstuvwxyz", 26}, {26, "abcdefghijklmnopqrstuvwxyz", -1},
  };
  for (const auto &c : cases) {
    char *text = reinterpret_cast<char *>(&text);  // Any value: a failure must set it to null.
    int len = rt_asnprintf(&text, c.max_size, "%s", c.text);
    EXPECT_EQ(len, c.expected) << c.max_size << " " << c.text;
    if (c.expected < 0) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
    rt_free(text);
  }
}

int CallVasnprintf(char **out, size_t max_size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = rt_vasnprintf(out, max_size, fmt, args);
  va_end(args);
  return len;
}

int CallVasprintf(char **out, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = rt_vasprintf(out, fmt, args);
  va_end(args);
  return len;
}

int CallVsnprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = rt_vsnprintf(buf, size, fmt, args);
  va_end(args);
  return len;
}

TEST(FormatTest, ArgumentListFormsMatchTheVariadicOnes) {
  char buf[32];
  EXPECT_EQ(CallVsnprintf(buf, sizeof buf, "%s-%04d", "x", 7), 6);
  EXPECT_STREQ(buf, "x-0007");

  char *text = nullptr;
  EXPECT_EQ(CallVasprintf(&text, "%s-%04d", "x", 7), 6);
  EXPECT_STREQ(text, "x-0007");
  rt_free(text);

  EXPECT_EQ(CallVasnprintf(&text, 6, "%s-%04d", "x", 7), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(CallVasnprintf(&text, 7, "%s-%04d", "x", 7), 6);
  EXPECT_STREQ(text, "x-0007");
  rt_free(text);
}

TEST(FormatTest, LongOutputGrowsToExactLength) {
  char *text = nullptr;
  int len = rt_asprintf(&text, "%-100000s|%d", "a", 1);
  ASSERT_EQ(len, 100002);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 'a');
  EXPECT_EQ(text[99999], ' ');
  EXPECT_STREQ(text + 100000, "|1");
  rt_free(text);
}

TEST(FormatTest, HugeWidthsSaturateWithoutOverflow) {
  // A width beyond int saturates; the output is counted in full but only the buffer's share is stored.
  char buf[8];
  EXPECT_EQ(rt_snprintf(buf, sizeof buf, "%*d", INT_MIN, 5), 1);
  EXPECT_STREQ(buf, "5");
  EXPECT_EQ(rt_snprintf(buf, sizeof buf, "%-*d|", INT_MIN, 5), 2);
  EXPECT_STREQ(buf, "5|");
  EXPECT_EQ(rt_snprintf(buf, sizeof buf, "%.*d", INT_MIN, 5), 1);
}

// An output of INT_MAX characters is only counted, never stored whole: by a call with a null buffer of size 0,
// and by one with a small buffer that keeps the beginning.  (Each counting takes seconds, so each is a case of
// its own, and the cases run side by side.)
TEST(FormatTest, OutputOfExactlyIntMaxCharactersReportsItsLength) {
  EXPECT_EQ(rt_snprintf(nullptr, 0, "x%*s", INT_MAX - 1, ""), INT_MAX);
}

TEST(FormatTest, OutputOfIntMaxCharactersKeepsWhatTheSmallBufferHolds) {
  char buf[8];
  memset(buf, 'X', sizeof buf);
  EXPECT_EQ(rt_snprintf(buf, sizeof buf, "x%*s", INT_MAX - 1, ""), INT_MAX);
  EXPECT_STREQ(buf, "x      ");
}

TEST(FormatTest, OutputBeyondIntMaxCharactersIsAFailure) {
  // One character more has a length an int cannot hold; the buffer still holds a terminated beginning.
  char buf[8];
  EXPECT_EQ(rt_snprintf(buf, sizeof buf, "xy%*s", INT_MAX - 1, ""), -1);
  EXPECT_STREQ(buf, "xy     ");
}

// The comparison with the C library covers the part of the format language where both are meant to agree:
// no 'p' (upper-case digits without a prefix here), no 'n' (here it stores what the buffer holds), no unknown
// conversions, no format ending inside a conversion, no negative '*' width or precision, no "hh", no length
// modifier on 'c' or 's' (wide characters in C), no null strings, no flags C leaves undefined ('#' on decimal
// conversions, '0', '+', space and '#' on 'c' and 's'), and no '#' octal of zero at precision zero (C prints
// "0" there, this engine nothing).
class HostComparison {
 public:
  explicit HostComparison(uint64_t seed) : rng_(seed) {}

  void RunOne() {
    static const char kConversions[] = "diuoxXcs";
    char conversion = kConversions[Pick(8)];
    std::string directive = "%";
    bool integer = conversion != 'c' && conversion != 's';
    bool decimal = conversion == 'd' || conversion == 'i' || conversion == 'u';
    const char *flags = conversion == 'c' || conversion == 's' ? "-" : decimal ? "-+ 0'" : "-0#";
    if (conversion == 'u') flags = "-0'";
    size_t nflags = strlen(flags);
    for (int i = 0, n = static_cast<int>(Pick(4)); i < n; ++i) directive += flags[Pick(nflags)];
    bool alt = directive.find('#') != std::string::npos;

    std::vector<int> stars;
    switch (Pick(3)) {
      case 0: break;
      case 1: directive += std::to_string(1 + Pick(30)); break;
      default:
        directive += '*';
        stars.push_back(static_cast<int>(Pick(31)));
        break;
    }
    int precision = -1;
    if (conversion != 'c') {
      switch (Pick(4)) {
        case 0: break;
        case 1: directive += '.'; precision = 0; break;
        case 2:
          precision = static_cast<int>(Pick(25));
          directive += '.' + std::to_string(precision);
          break;
        default:
          directive += ".*";
          precision = static_cast<int>(Pick(25));
          stars.push_back(precision);
          break;
      }
    }

    int length = integer ? static_cast<int>(Pick(5)) : 0;
    static const char *const kLengths[] = {"", "h", "l", "ll", "z"};
    directive += kLengths[length];
    directive += conversion;
    std::string fmt = Text() + directive + Text();

    uint64_t bits = Value();
    if (conversion == 'o' && alt && precision == 0) bits = 8;
    if (conversion == 's') {
      static const char *const kStrings[] = {"", "a", "alice", "krb5cc-0123456789abcdef", "API:", "x y z"};
      Call(fmt, stars, kStrings[Pick(6)]);
    } else if (conversion == 'c') {
      Call(fmt, stars, static_cast<int>(32 + Pick(95)));
    } else if (conversion == 'd' || conversion == 'i') {
      switch (length) {
        case 2: Call(fmt, stars, static_cast<long>(bits)); break;
        case 3: Call(fmt, stars, static_cast<long long>(bits)); break;
        case 4: Call(fmt, stars, static_cast<size_t>(bits)); break;
        default: Call(fmt, stars, static_cast<int>(bits)); break;
      }
    } else {
      switch (length) {
        case 2: Call(fmt, stars, static_cast<unsigned long>(bits)); break;
        case 3: Call(fmt, stars, static_cast<unsigned long long>(bits)); break;
        case 4: Call(fmt, stars, static_cast<size_t>(bits)); break;
        default: Call(fmt, stars, static_cast<unsigned>(bits)); break;
      }
    }
  }

 private:
  uint64_t Pick(uint64_t n) { return rng_() % n; }

  std::string Text() {
    static const char *const kTexts[] = {"", "", "API:", "Unknown error ", "[-", "|", "%%", "a%%b"};
    return kTexts[Pick(8)];
  }

  uint64_t Value() {
    static const uint64_t kEdges[] = {0, 1, 7, 8, 255, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000,
                                      0xffffffff, 0x7fffffffffffffff, 0x8000000000000000, ~0ULL};
    if (Pick(3) == 0) return kEdges[Pick(sizeof kEdges / sizeof kEdges[0])];
    uint64_t v = rng_() >> Pick(64);
    return Pick(2) ? v : 0 - v;
  }

  template <typename T>
  void Call(const std::string &fmt, const std::vector<int> &stars, T value) {
    switch (stars.size()) {
      case 0: Compare(fmt, value); break;
      case 1: Compare(fmt, stars[0], value); break;
      default: Compare(fmt, stars[0], stars[1], value); break;
    }
  }

  template <typename... Args>
  void Compare(const std::string &fmt, Args... args) {
    constexpr char kGuard = '\x5a';
    char ours[128];
    char host[128];
    memset(ours, kGuard, sizeof ours);
    memset(host, kGuard, sizeof host);
    size_t size = Pick(4) == 0 ? Pick(12) : 96;
    int ours_len = rt_snprintf(size ? ours : nullptr, size, fmt.c_str(), args...);
    int host_len = snprintf(size ? host : nullptr, size, fmt.c_str(), args...);
    ASSERT_EQ(ours_len, host_len) << "format \"" << fmt << "\" size " << size;
    ASSERT_EQ(std::string(ours, sizeof ours), std::string(host, sizeof host))
        << "format \"" << fmt << "\" size " << size << ": \"" << ours << "\" vs \"" << host << "\"";
  }

  std::mt19937_64 rng_;
};

TEST(FormatTest, AgreesWithTheHostOnTheCommonLanguage) {
  constexpr uint64_t kSeed = 0x51f0c0de2026ULL;
  HostComparison comparison(kSeed);
  for (int i = 0; i < 20000 && !::testing::Test::HasFatalFailure(); ++i) comparison.RunOne();
}

}  // namespace
