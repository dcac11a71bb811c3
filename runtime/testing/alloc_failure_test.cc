// Every allocation site of the runtime's allocating calls, failed in turn: the documented result each time and,
// under the leak checker, nothing left allocated.
#include "runtime/testing/alloc_failure.h"

#include <stdarg.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime/format.h"
#include "runtime/memory.h"

namespace {

TEST(AllocFailureTest, FailsTheNthAllocationOnly) {
  ScopedAllocFailure failure(/*successes_before_failure=*/2);
  void *a = rt_malloc(8);
  void *b = rt_calloc(1, 8);
  void *c = rt_realloc(nullptr, 8);
  void *d = rt_malloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(failure.failures(), 1);
  rt_free(a);
  rt_free(b);
  rt_free(d);
}

TEST(AllocFailureTest, PersistentFailureKeepsFailingAndReallocKeepsTheBlock) {
  char *block = static_cast<char *>(rt_malloc(4));
  ASSERT_NE(block, nullptr);
  memcpy(block, "abc", 4);
  {
    ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
    EXPECT_EQ(rt_realloc(block, 1 << 20), nullptr);
    EXPECT_EQ(rt_strdup("x"), nullptr);
    EXPECT_EQ(rt_wcsdup(L"x"), nullptr);
    EXPECT_EQ(failure.failures(), 3);
  }
  EXPECT_STREQ(block, "abc");  // Still ours after the failed resize.
  void *after = rt_malloc(8);  // The switch is off again.
  EXPECT_NE(after, nullptr);
  rt_free(after);
  rt_free(block);
}

struct AllocatingCall {
  const char *name;
  std::string expected;
  long allocations;  // The first byte, one per doubling, the exact final size.
  int (*call)(char **out);
};

int Vasprintf(char **out, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int len = rt_vasprintf(out, fmt, args);
  va_end(args);
  return len;
}

const AllocatingCall kCalls[] = {
    {"empty", "", 2, [](char **out) { return rt_asprintf(out, ""); }},
    {"one character", "a", 3, [](char **out) { return rt_asprintf(out, "a"); }},
    {"API name", "API:alice", 6, [](char **out) { return rt_asprintf(out, "API:%s", "alice"); }},
    {"capped", "krb5cc-12", 6, [](char **out) { return rt_asnprintf(out, 10, "krb5cc-%d", 12); }},
    {"argument list", "Unknown error -1765328188", 7,
     [](char **out) { return Vasprintf(out, "Unknown error %ld", -1765328188L); }},
    {"long", std::string(300, ' ') + "x", 11, [](char **out) { return rt_asprintf(out, "%301s", "x"); }},
};

// The walk: for n = 0, 1, 2 ... the n-th allocation fails, once or for good, until the call gets through.
TEST(AllocFailureTest, AllocatingFormsFailCleanlyAtEverySite) {
  for (bool persistent : {false, true}) {
    for (const AllocatingCall &c : kCalls) {
      long sites = 0;
      for (long n = 0;; ++n) {
        ScopedAllocFailure failure(n, persistent);
        char *text = reinterpret_cast<char *>(&text);
        int len = c.call(&text);
        if (failure.failures() == 0) {
          EXPECT_EQ(len, static_cast<int>(c.expected.size())) << c.name;
          ASSERT_NE(text, nullptr) << c.name;
          EXPECT_EQ(std::string(text), c.expected) << c.name;
          rt_free(text);
          break;
        }
        ++sites;
        EXPECT_EQ(len, -1) << c.name << " failing allocation " << n;
        EXPECT_EQ(text, nullptr) << c.name << " failing allocation " << n;
        ASSERT_LT(n, 100) << c.name;
      }
      // Every allocation was a site: 1, 2, 4, 8 ... bytes, then the exact size.
      EXPECT_EQ(sites, c.allocations) << c.name;
    }
  }
}

TEST(AllocFailureTest, DuplicatesReturnNullWhenTheHeapRefuses) {
  ScopedAllocFailure failure(/*successes_before_failure=*/0);
  EXPECT_EQ(rt_strdup("API:alice"), nullptr);
  char *copy = rt_strdup("API:alice");  // The next allocation succeeds.
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "API:alice");
  rt_free(copy);
  ScopedAllocFailure again(/*successes_before_failure=*/0);
  EXPECT_EQ(rt_wcsdup(L"x"), nullptr);
}

}  // namespace
