// The partner of the forwarding test pair: exports a function and a data object under plain names.
#include "tests/abi/pair/pair.h"

extern "C" {

int pair_calls = 0;

int pair_hello(int value) noexcept {
  ++pair_calls;
  return value * 10 + 1;  // 1 marks the partner's answer.
}

const char *pair_whoami() noexcept { return "pair_base"; }

}  // extern "C"
