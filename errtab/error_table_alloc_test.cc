// initialize_error_table_r when memory runs out: the table is simply not registered, the list is unchanged
// and nothing leaks.  Built from the module's source with the fault-injecting runtime.
#include <gtest/gtest.h>

#include "contracts/faultlog.h"
#include "runtime/testing/alloc_failure.h"

namespace {

const char *const kFirst[] = {"first"};
const char *const kSecond[] = {"second"};

TEST(InitializeErrorTableAllocTest, FailedAllocationRegistersNothing) {
  et_list *head = nullptr;
  initialize_error_table_r(&head, kFirst, 1, 10);
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(/*successes_before_failure=*/n);
    initialize_error_table_r(&head, kSecond, 1, 20);
    if (failure.failures() == 0) break;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->next, nullptr);  // The list is as before.
    EXPECT_EQ(com_right(head, 20), nullptr);
    EXPECT_STREQ(com_right(head, 10), "first");
  }
  EXPECT_STREQ(com_right(head, 20), "second");
  free_error_table(head);
}

TEST(InitializeErrorTableAllocTest, ProcessListFallsBackForUnregisteredTable) {
  {
    ScopedAllocFailure failure(/*successes_before_failure=*/0);
    EXPECT_EQ(init_error_table(kSecond, -20, 1), 0);
    EXPECT_EQ(failure.failures(), 1);
  }
  EXPECT_EQ(_et_list, nullptr);
  EXPECT_STREQ(error_message(-20), "Unknown error -20");
}

}  // namespace
