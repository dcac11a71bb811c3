// The forwarding side of the test pair: exports `pair_hello` and `pair_whoami` of its own.  Its `pair_hello`
// passes the call on to the partner's function of the same name; `pair_self` calls this module's own
// `pair_whoami`, which must bind inside the module even when the partner is loaded first.
#include "platform/partner.h"
#include "tests/abi/pair/pair.h"

QW_PARTNER_FUNCTION(partner_pair_hello, pair_hello, "PAIR_BASE_1", int, (int value));

extern "C" {

int forward_pair_hello(int value) noexcept QW_EXPORT_NAME(pair_hello);
int forward_pair_hello(int value) noexcept { return partner_pair_hello(value) + 1000; }

const char *pair_whoami() noexcept { return "pair_forward"; }

const char *pair_self() noexcept { return pair_whoami(); }

}  // extern "C"
