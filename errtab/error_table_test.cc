// Registration, release and lookup over the built faultlog module.  Each test is its own process, so _et_list
// starts empty in every one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "contracts/faultlog.h"

namespace {

// Checks the error-table chain through small text arrays registered at known bases, so a code's
// expected entry is simply code minus base. Tests on the fixture build a private chain in head_,
// while the others work on the process-wide _et_list. Registration is judged by the chain's length
// and order, lookup by which array entry com_right or com_right_r yields. Most pointer checks
// compare addresses rather than text, because the tables are expected to hold the caller's arrays
// themselves.
const char *const kLow[] = {"low 0", "low 1", "low 2", "low 3", "low 4",
                            "low 5", "low 6", "low 7", "low 8", "low 9"};
const char *const kHigh[] = {"high 0", "high 1", "high 2", "high 3", "high 4"};
const char *const kOther[] = {"other 0", "other 1", "other 2", "other 3", "other 4"};

// Counts by following next until null, so an empty list gives 0 and a chain linked into a cycle
// would never return.
int Length(const et_list *list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// A caller-owned list, released as its owner must release it.
class OwnedList : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early. A test that registered nothing passes null,
  // which free_error_table accepts.
  ~OwnedList() override { free_error_table(head_); }
  et_list *head_ = nullptr;
};

using InitializeErrorTableTest = OwnedList;

TEST_F(InitializeErrorTableTest, AppendsInRegistrationOrder) {
  initialize_error_table_r(&head_, kLow, 10, 100);
  initialize_error_table_r(&head_, kHigh, 5, 200);
  // An assertion, not an expectation, because the lines below dereference both nodes.
  ASSERT_EQ(Length(head_), 2);
  EXPECT_EQ(head_->table->messages, kLow);
  EXPECT_EQ(head_->table->base, 100);
  EXPECT_EQ(head_->table->count, 10);
  EXPECT_EQ(head_->next->table->messages, kHigh);
  EXPECT_EQ(head_->next->next, nullptr);
}

TEST_F(InitializeErrorTableTest, SameArrayTwiceLeavesOneNode) {
  initialize_error_table_r(&head_, kLow, 10, 100);
  initialize_error_table_r(&head_, kLow, 10, 100);
  initialize_error_table_r(&head_, kLow, 3, 500);  // Identity decides, not base or count.
  EXPECT_EQ(Length(head_), 1);
  EXPECT_EQ(head_->table->base, 100);
}

// A different array is a different table even at an equal base, so a second node appears. Lookup
// stops at the first node that holds the code, which leaves kOther shadowed for all of 200..204.
TEST_F(InitializeErrorTableTest, OtherArrayOverSameRangeIsAddedButNeverReached) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  initialize_error_table_r(&head_, kOther, 5, 200);
  EXPECT_EQ(Length(head_), 2);
  for (int32_t code = 200; code < 205; ++code) EXPECT_EQ(com_right(head_, code), kHigh[code - 200]);
}

TEST(InitErrorTableTest, RegistersOnProcessListAndReturnsZero) {
  EXPECT_EQ(_et_list, nullptr);
  // The base comes before the count here; initialize_error_table_r takes them the other way round.
  EXPECT_EQ(init_error_table(kLow, 100, 10), 0);
  EXPECT_EQ(init_error_table(kHigh, 200, 5), 0);
  // Repeating an array still reports 0 but adds no node, hence the length of 2 below.
  EXPECT_EQ(init_error_table(kLow, 100, 10), 0);
  ASSERT_EQ(Length(_et_list), 2);
  EXPECT_EQ(_et_list->table->messages, kLow);
  EXPECT_EQ(com_right(_et_list, 204), kHigh[4]);
}

// add_to_error_table links the caller's own node instead of allocating one. The nodes and tables
// are static so that they outlive their place on the process list, and they must not be given to
// free_error_table.
TEST(AddToErrorTableTest, NewBaseGoesToFrontSameBaseChangesNothing) {
  static const error_table low = {kLow, 100, 10};
  static const error_table other_at_100 = {kOther, 100, 5};
  static const error_table high = {kHigh, 200, 5};
  static et_list low_node = {nullptr, &low};
  static et_list other_node = {nullptr, &other_at_100};
  static et_list high_node = {nullptr, &high};

  add_to_error_table(&low_node);
  // The base alone decides here: other_at_100 has its own array but is refused because 100 is
  // taken. Its next staying null shows that a refused node is not modified.
  add_to_error_table(&other_node);
  EXPECT_EQ(_et_list, &low_node);
  EXPECT_EQ(low_node.next, nullptr);
  EXPECT_EQ(other_node.next, nullptr);

  add_to_error_table(&high_node);
  EXPECT_EQ(_et_list, &high_node);
  EXPECT_EQ(high_node.next, &low_node);

  add_to_error_table(&low_node);  // Already linked: no cycle.
  EXPECT_EQ(Length(_et_list), 2);
  add_to_error_table(nullptr);
  EXPECT_EQ(Length(_et_list), 2);
}

// The tables cover 100..109 and 105..109. Code 105 is offset 0 in the front table and so hides
// "low 5", while 104 lies below that table and falls through to kLow[4].
TEST(AddToErrorTableTest, FrontTableIsSearchedFirst) {
  init_error_table(kLow, 100, 10);
  static const error_table overlapping = {kOther, 105, 5};
  static et_list node = {nullptr, &overlapping};
  add_to_error_table(&node);
  EXPECT_EQ(com_right(_et_list, 105), kOther[0]);
  EXPECT_EQ(com_right(_et_list, 104), kLow[4]);
}

// Which entry a code finds among tables for 100..109 and 200..204; -1 means none.
struct RangeCase {
  int32_t code;
  // Null when no table holds the code.
  const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RangeCase; failures then name the code instead of dumping bytes.
void PrintTo(const RangeCase &c, std::ostream *out) { *out << "code " << c.code; }

class ComRightRangeTest : public OwnedList, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ComRightRangeTest, FindsEntryInsideRangeOnly) {
  initialize_error_table_r(&head_, kLow, 10, 100);
  initialize_error_table_r(&head_, kHigh, 5, 200);
  const char *text = com_right(head_, GetParam().code);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(text, nullptr);
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, GetParam().expected);
  }
}

// Each range is probed at its first and last code and just past its end: 109 is offset 9 of 10,
// while 110 would be offset 10. The extreme codes catch a subtraction done in 32 bits, since
// INT32_MIN - 100 does not fit.
INSTANTIATE_TEST_SUITE_P(Ranges, ComRightRangeTest,
                         ::testing::Values(RangeCase{100, "low 0"}, RangeCase{109, "low 9"},
                                           RangeCase{110, nullptr}, RangeCase{99, nullptr},
                                           RangeCase{200, "high 0"}, RangeCase{204, "high 4"},
                                           RangeCase{205, nullptr}, RangeCase{0, nullptr},
                                           RangeCase{-1, nullptr}, RangeCase{INT32_MIN, nullptr},
                                           RangeCase{INT32_MAX, nullptr}));

using ComRightTest = OwnedList;

TEST_F(ComRightTest, ReturnsTheTablesOwnPointer) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  EXPECT_EQ(com_right(head_, 202), kHigh[2]);
  EXPECT_EQ(com_right(nullptr, 202), nullptr);
}

TEST_F(ComRightTest, TableEndingAtLargestCodeDoesNotWrap) {
  // base + count passes the largest 32-bit code; the range must still be base..INT32_MAX.
  initialize_error_table_r(&head_, kHigh, 5, INT32_MAX - 1);
  // Only the first two of the five entries have a code at all, INT32_MAX - 1 and INT32_MAX.
  EXPECT_EQ(com_right(head_, INT32_MAX - 1), kHigh[0]);
  EXPECT_EQ(com_right(head_, INT32_MAX), kHigh[1]);
  // With wrapping arithmetic INT32_MIN would come out as offset 2 and INT32_MIN + 2 as offset 4,
  // both inside a count of 5.
  EXPECT_EQ(com_right(head_, INT32_MIN), nullptr);
  EXPECT_EQ(com_right(head_, INT32_MIN + 2), nullptr);
  EXPECT_EQ(com_right(head_, 0), nullptr);
}

TEST_F(ComRightTest, NegativeBaseAndLargestCount) {
  initialize_error_table_r(&head_, kHigh, 5, INT32_MIN);
  // Covers -3..1 across zero, so code 1 is offset 4, the last entry, and 2 is just outside.
  initialize_error_table_r(&head_, kOther, 5, -3);
  EXPECT_EQ(com_right(head_, INT32_MIN), kHigh[0]);
  EXPECT_EQ(com_right(head_, INT32_MIN + 4), kHigh[4]);
  EXPECT_EQ(com_right(head_, -3), kOther[0]);
  EXPECT_EQ(com_right(head_, 1), kOther[4]);
  EXPECT_EQ(com_right(head_, 2), nullptr);
  EXPECT_EQ(com_right(head_, INT32_MAX), nullptr);  // code - base would not fit 32 bits.
}

TEST_F(ComRightTest, EmptyOrNegativeCountHoldsNothing) {
  initialize_error_table_r(&head_, kHigh, 0, 200);
  initialize_error_table_r(&head_, kOther, -5, 200);
  EXPECT_EQ(com_right(head_, 200), nullptr);
  EXPECT_EQ(com_right(head_, 199), nullptr);
  // 195 is 200 - 5, the far end of the span a count of -5 would cover if it were read backwards.
  EXPECT_EQ(com_right(head_, 195), nullptr);
}

using ComRightRTest = OwnedList;

TEST_F(ComRightRTest, CopiesFoundTextIntoCallersBuffer) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  char buf[16];
  EXPECT_EQ(com_right_r(head_, 203, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "high 3");
}

TEST_F(ComRightRTest, CutsAtSizeMinusOne) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  char buf[5];
  // The filler makes sure that a zero found after "high" was written by the call and was not
  // already in the buffer.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(com_right_r(head_, 203, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "high");
}

TEST_F(ComRightRTest, SizeZeroWritesNothingAndStillReturnsBuf) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  char buf[4] = {'x', 'y', 'z', 'w'};
  // The returned pointer means "found", not "something was written".
  EXPECT_EQ(com_right_r(head_, 203, buf, 0), buf);
  // The explicit length is needed because buf holds no terminator.
  EXPECT_EQ(std::string(buf, sizeof buf), "xyzw");
}

TEST_F(ComRightRTest, NotFoundLeavesBufUntouched) {
  initialize_error_table_r(&head_, kHigh, 5, 200);
  char buf[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(com_right_r(head_, 205, buf, sizeof buf), nullptr);
  EXPECT_EQ(com_right_r(nullptr, 203, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "xyz");
}

// com_right gives null both for a null entry and for an unknown code. com_right_r tells them
// apart: code 11 is offset 1 of a table that does exist, so it returns buf holding an empty string
// rather than null.
TEST_F(ComRightRTest, MissingEntryReadsAsEmptyText) {
  static const char *const sparse[] = {"first", nullptr};
  initialize_error_table_r(&head_, sparse, 2, 10);
  char buf[8] = "unset";
  EXPECT_EQ(com_right(head_, 11), nullptr);
  EXPECT_EQ(com_right_r(head_, 11, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "");
}

TEST(FreeErrorTableTest, ReleasesWholeChainOfThree) {
  // The sanitize build's leak check fails this test if a node or its table copy stays allocated.
  et_list *head = nullptr;
  initialize_error_table_r(&head, kLow, 10, 100);
  initialize_error_table_r(&head, kHigh, 5, 200);
  initialize_error_table_r(&head, kOther, 5, 300);
  ASSERT_EQ(Length(head), 3);
  free_error_table(head);
  // free_error_table receives the pointer by value and cannot clear the caller's copy, which would
  // otherwise dangle.
  head = nullptr;
  free_error_table(nullptr);
}

// A null address is not taken to mean the process-wide list, which stays empty.
TEST(InitializeErrorTableNullTest, NullListAddressDoesNothing) {
  initialize_error_table_r(nullptr, kLow, 10, 100);
  EXPECT_EQ(_et_list, nullptr);
}

}  // namespace
