// The record format of captured debugger output.
#include "tests/debugger/debug_log.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugLogTest, RoundTripsAnyText) {
  std::vector<std::string> texts = {
      "", "plain", "a\nb", std::string("nul\0inside", 10), "9:x,\n", std::string(1000, 'z')};
  std::string contents;
  for (const std::string &text : texts) contents += qwtest::EncodeDebugRecord(text);
  std::vector<std::string> decoded;
  EXPECT_TRUE(qwtest::DecodeDebugRecords(contents, &decoded));
  EXPECT_EQ(decoded, texts);
  EXPECT_EQ(qwtest::EncodeDebugRecord("hello"), "5:hello,\n");
}

TEST(DebugLogTest, RejectsCutOrMalformedRecords) {
  struct Case {
    const char *contents;
    size_t whole_records;
  } cases[] = {
      {"5:hello,\n3:ab", 1},                // Cut inside the text.
      {"5:hello,\n3:abc,", 1},              // Cut before the line end.
      {"5:hello;\n", 0},                    // Wrong closing mark.
      {"x:hello,\n", 0},                    // Not a count.
      {":,\n", 0},                          // No count.
      {"99999999999999999999999:a,\n", 0},  // A count beyond any file.
  };
  for (const Case &c : cases) {
    std::vector<std::string> decoded;
    EXPECT_FALSE(qwtest::DecodeDebugRecords(c.contents, &decoded)) << c.contents;
    EXPECT_EQ(decoded.size(), c.whole_records) << c.contents;
  }
}

}  // namespace
