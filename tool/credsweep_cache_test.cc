// credsweep as a process against "API:" caches in a store folder of each test's own, filled and listed with
// cctool: what it destroys and removes, and what it keeps.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tool/credsweep_fixture.h"

namespace {

// Each test fills the store through cctool, runs credsweep, checks its exit status and usually its
// output, and then reads cctool's listing to see what survived. The processes share the store
// folder and the environment that the fixture hands to every run, in which KRB5CCNAME makes
// API:alice the default cache. KRBCC_FAULTS would reach cctool's runs as well, so tests set it
// after their Add() calls and unset it before they list.
class CredsweepCacheTest : public credsweep_testing::CredsweepTest {};
using credsweep_testing::ProgramResult;

TEST_F(CredsweepCacheTest, NoArgumentsDestroysTheDefaultCache) {
  Add("API:alice");
  Add("API:bob");
  ProgramResult result = Sweep({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(Listed("API:alice"));
  EXPECT_TRUE(Listed("API:bob"));
}


TEST_F(CredsweepCacheTest, CacheOptionInEveryFormDestroysThatCache) {
  // "--ca" is long enough to tell --cache from --credential, where "--c" would fit both. The last
  // form puts a flag first to show that it does not disturb the cache option.
  const std::vector<std::vector<std::string>> forms = {
      {"-c", "API:bob"}, {"-cAPI:bob"}, {"--cache=API:bob"}, {"--ca=API:bob"}, {"--no-delete-v4", "-c", "API:bob"}};
  for (const std::vector<std::string> &form : forms) {
    // The round before destroyed API:bob, so it is made again; API:alice survived and merely gets
    // another Add().
    Add("API:alice");
    Add("API:bob");
    ProgramResult result = Sweep(form);
    EXPECT_EQ(result.status, 0) << form[0];
    EXPECT_EQ(result.out + result.err, "") << form[0];
    std::string listing = Listing();
    EXPECT_EQ(listing.find("API:bob"), std::string::npos) << form[0] << "\n" << listing;
    EXPECT_NE(listing.find("API:alice"), std::string::npos) << form[0] << "\n" << listing;
  }
}


TEST_F(CredsweepCacheTest, AllDestroysEveryCacheAndIgnoresTheCacheName) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  // No cache has this name. A run that obeyed it would also end silently with 0, since destroying
  // a missing cache succeeds, so only the listing below tells the two apart.
  ProgramResult result = Sweep({"--all", "--cache=API:nobody"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  std::string listing = Listing();
  EXPECT_EQ(listing.find("API:"), std::string::npos) << listing;
}


TEST_F(CredsweepCacheTest, AllGoesOnPastACacheThatCannotBeDestroyed) {
  Add("API:alice");
  Add("API:bob");
  Add("API:carol");
  Set("KRBCC_FAULTS", "destroy:4@2");  // the second destruction fails
  ProgramResult result = Sweep({"-A"});
  Unset("KRBCC_FAULTS");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_destroy", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  std::string listing = Listing();
  int left = 0;
  // Each name found adds 1. Stopping at the failed second destruction would leave 2; going on to
  // the third leaves 1. Which one stays is not checked, so the test does not depend on the order
  // of the collection.
  for (const char *name : {"API:alice", "API:bob", "API:carol"}) left += listing.find(name) != std::string::npos;
  EXPECT_EQ(left, 1) << listing;
}


TEST_F(CredsweepCacheTest, AllOverAnEmptyCollectionSaysNothing) {
  ProgramResult result = Sweep({"--all"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
}


TEST_F(CredsweepCacheTest, CredentialModeRemovesMatchingCredentialsAndKeepsTheCache) {
  Add("API:alice", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG");
  Add("API:alice", "host/files.example.org@EXAMPLE.ORG");
  ProgramResult result = Sweep({"--credential=host/files.example.org@EXAMPLE.ORG", "-c", "API:alice"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  std::string listing = Listing();
  EXPECT_NE(listing.find("API:alice"), std::string::npos) << listing;
  EXPECT_NE(listing.find("krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("host/files.example.org"), std::string::npos) << listing;
}


TEST_F(CredsweepCacheTest, CacheThatCannotBeDestroyedWarnsAndFails) {
  Add("API:alice");
  Set("KRBCC_FAULTS", "destroy:4");  // the service refuses every destruction
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"-c", "API:alice"}}) {
    ProgramResult result = Sweep(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("credsweep: krb5_cc_destroy: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  Unset("KRBCC_FAULTS");
  EXPECT_TRUE(Listed("API:alice"));
}

TEST_F(CredsweepCacheTest, DoubleDashAloneDestroysTheDefaultCache) {
  Add("API:alice");
  ProgramResult result = Sweep({"--"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_FALSE(Listed("API:alice"));
}


TEST_F(CredsweepCacheTest, HelpAndOptionErrorsDestroyNothing) {
  Add("API:alice");
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-Ah"}, {"--version"}, {"--bogus"}, {"extra"}, {"-c"}}) {
    EXPECT_NE(Sweep(args).status, -1) << args[0];
  }
  // One listing after the loop is enough: nothing adds API:alice again, so a single run that
  // destroyed it would show here. In "-Ah" the A comes first and still must not act.
  EXPECT_TRUE(Listed("API:alice"));
}

}  // namespace
