// The allocation-failure switch of the test runtime: makes the n-th allocation through the runtime's
// forwarders fail, so a test can walk every allocation site of an operation.
//
// Only the test variant of the runtime has it.  A test executable links the CMake target `runtime_testing` in
// place of `runtime` (never both: the two define the same functions, and a test that uses this switch fails to
// link when the shipping runtime's allocation forwarders were pulled in instead).  Code under test must reach
// the heap through rt_malloc, rt_calloc, rt_realloc, rt_strdup or rt_wcsdup; each call counts as one
// allocation (rt_strdup and rt_wcsdup allocate through rt_malloc, once).  rt_free is never counted.
//
// The usual walk, from the first allocation on until the operation succeeds without an injected failure:
//
//   for (long n = 0;; ++n) {
//     ScopedAllocFailure failure(/*successes_before_failure=*/n);
//     char *text = nullptr;
//     int len = rt_asprintf(&text, "API:%s", "alice");
//     if (failure.failures() == 0) { EXPECT_STREQ(text, "API:alice"); rt_free(text); break; }
//     EXPECT_EQ(len, -1);
//     EXPECT_EQ(text, nullptr);
//   }
//
// Under the sanitize preset LeakSanitizer reports whatever an error path failed to release.
#ifndef RUNTIME_TESTING_ALLOC_FAILURE_H_
#define RUNTIME_TESTING_ALLOC_FAILURE_H_

// ScopedAllocFailure
//
// While it lives, the first `successes_before_failure` allocations succeed and the next one fails.  With
// `persistent` every allocation from then on fails too (heap exhaustion); without it only that one fails and
// later ones succeed (a passing shortage, which shows whether callers recover or retry safely).  failures()
// counts the failures injected so far, so a walk knows when n has passed the last allocation site.  The
// switch is process-wide and not meant for tests that allocate from several threads at once; scopes nest, and
// the destructor restores the switch as it was.
class ScopedAllocFailure {
 public:
  explicit ScopedAllocFailure(long successes_before_failure, bool persistent = false);
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure &) = delete;
  ScopedAllocFailure &operator=(const ScopedAllocFailure &) = delete;

  long failures() const;

 private:
  long saved_successes_left_;
  bool saved_persistent_;
  long saved_failures_;
};

#endif  // RUNTIME_TESTING_ALLOC_FAILURE_H_
