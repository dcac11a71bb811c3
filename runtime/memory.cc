// Allocation forwarders over the shared C runtime heap.  The test variant of the library (runtime_testing)
// compiles this file with QW_RUNTIME_ALLOC_FAILURE, which adds the allocation-failure switch of
// runtime/testing/alloc_failure.h; the shipping library has no such switch.
#include "runtime/memory.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#if defined(QW_RUNTIME_ALLOC_FAILURE)
#include <atomic>

#include "runtime/testing/alloc_failure.h"

namespace {

// Allocations still allowed before the armed failure; negative when no failure is armed.
constinit std::atomic<long> successes_left{-1};
constinit std::atomic<bool> fail_persistently{false};
constinit std::atomic<long> failures_injected{0};

// AllocationFails(): counts one allocation attempt and tells whether the switch makes it fail.
bool AllocationFails() {
  long left = successes_left.load(std::memory_order_relaxed);
  if (left < 0) return false;
  if (left > 0) {
    successes_left.store(left - 1, std::memory_order_relaxed);
    return false;
  }
  if (!fail_persistently.load(std::memory_order_relaxed)) successes_left.store(-1, std::memory_order_relaxed);
  failures_injected.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

ScopedAllocFailure::ScopedAllocFailure(long successes_before_failure, bool persistent)
    : saved_successes_left_(successes_left.load()),
      saved_persistent_(fail_persistently.load()),
      saved_failures_(failures_injected.load()) {
  failures_injected.store(0);
  fail_persistently.store(persistent);
  successes_left.store(successes_before_failure < 0 ? 0 : successes_before_failure);
}

ScopedAllocFailure::~ScopedAllocFailure() {
  successes_left.store(saved_successes_left_);
  fail_persistently.store(saved_persistent_);
  failures_injected.store(saved_failures_ + failures_injected.load());
}

long ScopedAllocFailure::failures() const { return failures_injected.load(); }

#define QW_INJECTED_FAILURE() AllocationFails()
#else
#define QW_INJECTED_FAILURE() false
#endif

extern "C" {

void *rt_malloc(size_t size) noexcept { return QW_INJECTED_FAILURE() ? nullptr : malloc(size); }

void *rt_calloc(size_t count, size_t size) noexcept { return QW_INJECTED_FAILURE() ? nullptr : calloc(count, size); }

void *rt_realloc(void *block, size_t size) noexcept {
  // Asked for 0 bytes, the C runtime may release the block and answer null, which callers read as a refusal
  // that left the block theirs; a 1-byte block keeps that promise.
  return QW_INJECTED_FAILURE() ? nullptr : realloc(block, size != 0 ? size : 1);
}

void rt_free(void *block) noexcept { free(block); }

char *rt_strdup(const char *text) noexcept {
  size_t size = strlen(text) + 1;
  char *copy = static_cast<char *>(rt_malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

wchar_t *rt_wcsdup(const wchar_t *text) noexcept {
  size_t size = (wcslen(text) + 1) * sizeof(wchar_t);
  wchar_t *copy = static_cast<wchar_t *>(rt_malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

}  // extern "C"
