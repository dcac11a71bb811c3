// The exports of the forwarding test pair.
#ifndef TESTS_ABI_PAIR_PAIR_H_
#define TESTS_ABI_PAIR_PAIR_H_

extern "C" {
int pair_hello(int value) noexcept;
const char *pair_whoami() noexcept;
const char *pair_self() noexcept;
}

#endif  // TESTS_ABI_PAIR_PAIR_H_
