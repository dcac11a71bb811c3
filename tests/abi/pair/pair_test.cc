// A same-named forwarder reaches its partner, and a module's call of its own export stays inside it.
#include <gtest/gtest.h>

#include "tests/abi/pair/pair.h"

extern "C" int pair_calls;

TEST(PairTest, ForwarderReachesPartner) {
  // The program binds pair_hello to pair_forward (first on its link line); the forwarder reaches pair_base.
  EXPECT_EQ(pair_hello(4), 41 + 1000);
  EXPECT_EQ(pair_calls, 1);
}

TEST(PairTest, OwnExportBindsInsideModule) {
  // pair_base is loaded before pair_forward and also exports pair_whoami; pair_self still gets its own.
  EXPECT_STREQ(pair_self(), "pair_forward");
}

TEST(PairTest, DataImportedByName) {
  int before = pair_calls;
  pair_hello(1);
  EXPECT_EQ(pair_calls, before + 1);
}
