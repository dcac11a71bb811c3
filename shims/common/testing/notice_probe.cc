// shim_notice_probe: sends notices through the diagnostics unit over the test runtime, for the unit's tests.
//
//   shim_notice_probe notices     the not-implemented notice for "Leash_klist", then "a=5 b=x"
//   shim_notice_probe no-memory   the same two notices while every allocation fails
//   shim_notice_probe long        notices of 1022, 1023, 1024 and 5000 characters ("x" repeated)
//
// Prints "attempts=N": how many allocations the notices asked the runtime for in the no-memory mode.
#include <stdio.h>
#include <string.h>

#include <string>

#include "runtime/testing/alloc_failure.h"
#include "shims/common/shim_debug.h"

namespace {

void SendNotices() {
  shim_not_implemented("Leash_klist");
  shim_debug_print("a=%d b=%s", 5, "x");
}

}  // namespace

int main(int argc, char **argv) {
  long attempts = 0;
  if (argc > 1 && strcmp(argv[1], "long") == 0) {
    for (size_t length : {1022, 1023, 1024, 5000}) shim_debug_print("%s", std::string(length, 'x').c_str());
  } else if (argc > 1 && strcmp(argv[1], "no-memory") == 0) {
    ScopedAllocFailure failure(/*successes_before_failure=*/0, /*persistent=*/true);
    SendNotices();
    attempts = failure.failures();
  } else {
    SendNotices();
  }
  printf("attempts=%ld\n", attempts);
  return 0;
}
