// What the library does when memory runs out: a string list that cannot grow, a program name that cannot be
// copied.
#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/testing/alloc_failure.h"
#include "tool/options/options.h"

namespace {

TEST(StringListAllocTest, ListThatCannotGrowIsEmptiedAndTheFailingArgumentReported) {
  // The three values are appended from arguments 1, 2 (the value "b" taken for -l) and 4.
  const int32_t failing_argument[] = {1, 2, 4};
  for (long n = 0;; ++n) {
    std::vector<std::string> texts = {"prog", "--list=a", "-l", "b", "-lc", "operand"};
    std::vector<char *> argv;
    for (std::string &text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    option_string_list list = {0, nullptr};
    const option_spec table[] = {{"list", 'l', OPT_STRING_LIST, &list, nullptr, nullptr}};
    int32_t index = 0;
    int32_t result;
    long failures;
    {
      ScopedAllocFailure failure(/*successes_before_failure=*/n);
      result = option_parse(table, 1, static_cast<int32_t>(texts.size()), argv.data(), &index);
      failures = failure.failures();
    }
    if (failures == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(index, 5);
      ASSERT_EQ(list.count, 3);
      EXPECT_STREQ(list.items[2], "c");
      option_free_string_list(&list);
      EXPECT_EQ(n, 3);
      break;
    }
    ASSERT_LT(n, 3);
    EXPECT_EQ(result, OPT_ERR_NO_MEMORY);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);  // the values gathered before are released with it
    EXPECT_EQ(index, failing_argument[n]);
  }
}

TEST(ProgramNameAllocTest, NameIsStillRecordedWhenItCannotBeCopied) {
  ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
  program_name_set(("C:\\Tools\\CredSweep" + std::string(100, 'X') + ".EXE").c_str());
  EXPECT_GE(failure.failures(), 1);
  EXPECT_EQ(std::string(program_name_get()), "credsweep" + std::string(54, 'x'));  // cut to 63 characters
}

TEST(ProgramNameAllocTest, ShortNameWithoutMemoryKeepsItsExtensionRule) {
  ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
  program_name_set("bin/CredSweep.exe");
  EXPECT_STREQ(program_name_get(), "credsweep");
}

}  // namespace
