// The program's operator new and delete over malloc and free, counting while a ScopedOperatorCount is alive.
#include "runtime/testing/operator_count.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {

// Replaces the program's allocation operators so that a test can tell how often they are used.
// Every form of operator new defined here ends in Allocate, which adds one to the shared counter
// while the watching flag is set. Making a ScopedOperatorCount clears the counter and sets the
// flag, and its end clears the flag. Both values are process-wide, so a second scope made while
// one is alive would restart the first one's count.
std::atomic<bool> watching{false};
std::atomic<long> operator_allocations{0};

// The use is counted before malloc runs, so a refused request counts too. Size 0 becomes 1 because
// malloc(0) may answer null, which operator new would take for exhaustion and abort on.
void *Allocate(size_t size) {
  if (watching.load()) ++operator_allocations;
  return malloc(size != 0 ? size : 1);
}

}  // namespace

// Running out of memory ends the program instead of throwing std::bad_alloc; the nothrow forms
// hand the null back.
void *operator new(size_t size) {
  void *block = Allocate(size);
  if (block == nullptr) abort();
  return block;
}
// Going through the single-object form counts an array once and gives it the same abort on
// failure.
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
// The blocks come from malloc, so every form of delete must end in free; the sized forms have no
// use for the size.
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }

namespace rt_testing {

ScopedOperatorCount::ScopedOperatorCount() {
  // Cleared before watching starts; in the other order, a use by another thread between the two
  // steps would be wiped out.
  operator_allocations = 0;
  watching = true;
}

ScopedOperatorCount::~ScopedOperatorCount() { watching = false; }

long ScopedOperatorCount::allocations() const { return operator_allocations.load(); }

}  // namespace rt_testing
