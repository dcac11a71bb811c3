// The UTF-8 conversions of the POSIX stand-ins: exact both ways, what is not UTF-8 (or no character) refused
// with the flag and replaced by U+FFFD without it, sizes as Windows counts them.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

std::wstring ToWide(const std::string &bytes, DWORD flags, int *result) {
  wchar_t out[32] = {};
  *result = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), out, 32);
  return std::wstring(out, *result > 0 ? *result : 0);
}

TEST(UnicodeTest, Utf8ToWideIsExactAndRefusesWhatIsNotUtf8) {
  struct Case {
    const char *label;
    std::string bytes;
    std::wstring exact;    // with MB_ERR_INVALID_CHARS; empty when refused
    std::wstring lenient;  // without it
  } cases[] = {
      {"ASCII", "API:alice", L"API:alice", L"API:alice"},
      {"two, three and four bytes", "\xC5\x81\xE6\x97\xA5\xF0\x9F\x98\x80", L"\u0141\u65E5\U0001F600",
       L"\u0141\u65E5\U0001F600"},
      {"a stray continuation byte", "a\x80" "b", L"", L"a\uFFFDb"},
      {"an overlong form", "\xC0\x80", L"", L"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", L"", L"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", L"", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short", "\xE6\x97", L"", L"\uFFFD\uFFFD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    int result = 0;
    EXPECT_EQ(ToWide(c.bytes, MB_ERR_INVALID_CHARS, &result), c.exact);
    EXPECT_EQ(result, static_cast<int>(c.exact.size()));
    EXPECT_EQ(ToWide(c.bytes, 0, &result), c.lenient);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, 0),
              static_cast<int>(c.lenient.size()));
  }
}

TEST(UnicodeTest, WideToUtf8IsExactAndRefusesWhatIsNoCharacter) {
  const wchar_t name[] = L"API:\u0141\U0001F600";
  char out[16];
  // -1 counts the terminator, as Windows does.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr), 11);
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, out, sizeof out, nullptr, nullptr), 11);
  EXPECT_STREQ(out, "API:\xC5\x81\xF0\x9F\x98\x80");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, name, -1, out, 10, nullptr, nullptr), 0);  // no room for all

  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xDC00), L'b'};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, out, sizeof out, nullptr, nullptr), 0);
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, sizeof out, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBD" "b");

  // UTF-8 takes no default character, and no other code page is offered.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, name, -1, out, sizeof out, "?", nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, name, -1, out, sizeof out, nullptr, &used), 0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, name, -1, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, nullptr, 0), 0);
}

}  // namespace
