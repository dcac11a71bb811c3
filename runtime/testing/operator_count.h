// Counting the uses of the C++ allocation operators, for tests of code that must take every block from the
// runtime's forwarders (so that the allocation-failure walk reaches it and running out of memory never throws).
// Linking runtime_operator_count replaces the program's operator new and delete with versions over malloc that
// count while a ScopedOperatorCount is alive.
#ifndef RUNTIME_TESTING_OPERATOR_COUNT_H_
#define RUNTIME_TESTING_OPERATOR_COUNT_H_

namespace rt_testing {

// ScopedOperatorCount
//
// Counts, from its making to its end, every use of operator new in the process.  One at a time.
class ScopedOperatorCount {
 public:
  ScopedOperatorCount();
  ~ScopedOperatorCount();
  ScopedOperatorCount(const ScopedOperatorCount &) = delete;
  ScopedOperatorCount &operator=(const ScopedOperatorCount &) = delete;

  // allocations(): the uses counted so far.
  long allocations() const;
};

}  // namespace rt_testing

#endif  // RUNTIME_TESTING_OPERATOR_COUNT_H_
