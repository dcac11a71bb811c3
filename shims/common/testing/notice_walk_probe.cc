// shim_notice_walk_probe: sends a short and a long notice through the diagnostics unit over the test runtime,
// failing each allocation of a notice in turn until the notice goes out unhindered.
//
// Each attempt carries its number, so the captured debugger texts show which attempts were written.  Prints
// "short=N long=M": how many attempts of each notice met an injected failure.
#include <stdio.h>

#include <string>

#include "runtime/testing/alloc_failure.h"
#include "shims/common/shim_debug.h"

namespace {

// Fails the n-th allocation of the notice for n = 0, 1, ... until an attempt meets no failure.
long Walk(const char *label, const std::string &payload) {
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    shim_debug_print("%s %ld: %s", label, n, payload.c_str());
    if (failure.failures() == 0) return n;
  }
}

}  // namespace

int main() {
  const long short_attempts = Walk("short", "a=5 b=x");
  // Long enough that the formatter cannot do with a small first guess.
  const long long_attempts = Walk("long", std::string(5000, 'L'));
  printf("short=%ld long=%ld\n", short_attempts, long_attempts);
  return 0;
}
