// Message texts and table names of the built faultlog module, with their fall-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "contracts/faultlog.h"

namespace {

// The process's list outlives a test and init_error_table appends to it, so the first table
// registered at this base answers for its codes. Each test that registers here therefore needs a
// list with no earlier table covering the same codes.
constexpr int32_t kBase = 0x2A000;

TEST(ErrorMessageTest, GivesRegisteredText) {
  static const char *const texts[] = {"Bad thing", "Worse thing"};
  init_error_table(texts, kBase, 2);
  EXPECT_STREQ(error_message(kBase), "Bad thing");
  EXPECT_STREQ(error_message(kBase + 1), "Worse thing");
}

TEST(ErrorMessageTest, NegativeUnregisteredCodeGivesUnknownError) {
  EXPECT_STREQ(error_message(-1), "Unknown error -1");
  // The lowest code also exercises the 64-bit offset arithmetic in FindText; negative codes never
  // reach strerror.
  EXPECT_STREQ(error_message(INT32_MIN), "Unknown error -2147483648");
}

TEST(ErrorMessageTest, EmptyOrMissingTextGivesUnknownErrorAndCode) {
  static const char *const texts[] = {"", nullptr};
  init_error_table(texts, kBase, 2);
  EXPECT_STREQ(error_message(kBase), ("Unknown error " + std::to_string(kBase)).c_str());
  EXPECT_STREQ(error_message(kBase + 1), ("Unknown error " + std::to_string(kBase + 1)).c_str());
}

TEST(ErrorMessageTest, NonNegativeUnregisteredCodeGivesRuntimeText) {
  // The module and this program share one C runtime, so its strerror texts are the ones expected.
  for (int32_t code : {0, 2, 12, 100000, INT32_MAX}) {
    // Copied into a string because error_message may call strerror itself and overwrite the
    // runtime's buffer.
    std::string expected = std::strerror(static_cast<int>(code));
    // The module's 128-byte buffer leaves 127 characters beside the terminator; min keeps resize
    // from padding a shorter text with null characters.
    expected.resize(std::min<size_t>(expected.size(), 127));
    EXPECT_EQ(error_message(code), expected) << "code " << code;
  }
}

TEST(ErrorMessageTest, CodeZeroIsLookedUpLikeAnyOther) {
  // 0 means "no error" to callers, yet it is an ordinary code here: without a table the runtime's text, with
  // one the table's, and the unknown-code text only for an empty table text.
  std::string runtime_text = std::strerror(0);
  // An empty runtime text would turn the next result into "Unknown error 0".
  ASSERT_FALSE(runtime_text.empty());
  EXPECT_EQ(error_message(0), runtime_text.substr(0, 127));
  static const char *const zero_first[] = {"zero, first of its table"};
  static const char *const zero_second[] = {"minus one", "zero, second of its table"};
  static const char *const zero_empty[] = {"minus two", "minus one", ""};
  // The bases must differ, since add_to_error_table ignores a node whose base is already listed.
  // Code 0 sits at offset 0 - base: 0, 1 and 2 in turn.
  static const error_table tables[] = {{zero_first, 0, 1}, {zero_second, -1, 2}, {zero_empty, -2, 3}};
  // Static because the list keeps linking to these nodes after the test returns.
  static et_list nodes[3] = {};
  const char *expected[] = {zero_first[0], zero_second[1], "Unknown error 0"};
  for (int i = 0; i < 3; ++i) {
    nodes[i].table = &tables[i];
    add_to_error_table(&nodes[i]);  // Searched before the tables added earlier.
    EXPECT_STREQ(error_message(0), expected[i]) << "table " << i;
  }
}

TEST(ErrorMessageTest, TableTextWinsOverRuntimeText) {
  static const char *const texts[] = {"our own text for two"};
  init_error_table(texts, 2, 1);
  EXPECT_STREQ(error_message(2), "our own text for two");
}

TEST(ErrorMessageTest, CutsLongTextTo127Characters) {
  // The table stores only the pointer, so the string must live as long as the registration.
  static const std::string long_text(300, 'q');
  static const char *const texts[] = {long_text.c_str()};
  init_error_table(texts, kBase, 1);
  EXPECT_EQ(std::string(error_message(kBase)), std::string(127, 'q'));
}

TEST(ErrorMessageTest, OneBufferOverwrittenByEveryCall) {
  const char *first = error_message(-1);
  const char *second = error_message(-2);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Unknown error -2");
}

struct NameCase {
  // 64 bits wide so that both 0x96C73AC3 and -1 fit without narrowing.
  int64_t code;  // Read as a 32-bit code.
  const char *name;
};

void PrintTo(const NameCase &c, std::ostream *out) { *out << "code " << c.code; }

class ErrorTableNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ErrorTableNameTest, SpellsFourSixBitGroups) {
  EXPECT_STREQ(error_table_name(static_cast<int32_t>(static_cast<uint32_t>(GetParam().code))), GetParam().name);
}

// Each group must lie in 0 to 63. The arithmetic is 64-bit because a first group of 32 or more
// reaches bit 31. Groups(1, 2, 3, 4) gives 0x420C45A.
constexpr int64_t Groups(int a, int b, int c, int d) {
  return ((int64_t{a} << 18 | int64_t{b} << 12 | int64_t{c} << 6 | d) << 8) | 0x5A;  // Low 8 bits do not count.
}

// 0x96C73AC3 holds groups 37, 44, 28 and 58, hence "krb5". Zero groups are skipped, not padded, so
// 0, 5, 0, 6 gives "EF"; INT32_MIN has only a leading 32, "f".
INSTANTIATE_TEST_SUITE_P(
    Names, ErrorTableNameTest,
    ::testing::Values(NameCase{0x96C73AC3, "krb5"}, NameCase{Groups(1, 2, 3, 4), "ABCD"}, NameCase{0, ""},
                      NameCase{0xFF, ""}, NameCase{-1, "____"}, NameCase{Groups(26, 27, 52, 53), "Zaz0"},
                      NameCase{Groups(62, 63, 0, 0), "9_"}, NameCase{Groups(0, 0, 0, 1), "A"},
                      NameCase{Groups(0, 5, 0, 6), "EF"}, NameCase{INT32_MIN, "f"}));

TEST(ErrorTableNameBufferTest, OneBufferOverwrittenByEveryCall) {
  const char *first = error_table_name(0x96C73AC3);
  const char *second = error_table_name(-1);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "____");
}

}  // namespace
