// Cache names, principals and the names in the environment reach the programs exactly: two names that differ
// only in characters outside the legacy code page stay two caches, and a program that could only receive a
// name changed refuses it instead of acting on another one.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32.h"
#include "tool/credsweep_fixture.h"

namespace {

using credsweep_testing::ProgramResult;

class ExactNamesTest : public credsweep_testing::CredsweepTest {};

// In no single legacy code page: Japanese, Chinese and Polish letters.
constexpr const char kJapan[] = "API:\xE6\x97\xA5\xE6\x9C\xAC";          // API:日本
constexpr const char kChina[] = "API:\xE4\xB8\xAD\xE5\x9B\xBD";          // API:中国
constexpr const char kLukasz[] = "\xC5\x81ukasz@EXAMPLE.ORG";            // Łukasz@EXAMPLE.ORG
constexpr const char kMixed[] = "API:\xC5\x81ukasz\xE6\x97\xA5\xE6\x9C\xAC";  // API:Łukasz日本

TEST_F(ExactNamesTest, NamesThatDifferOutsideTheCodePageStayTwoCaches) {
  Add(kJapan);
  Add(kChina, "HTTP/www.example.org@EXAMPLE.ORG");
  std::string listing = Listing();
  EXPECT_NE(listing.find(kJapan), std::string::npos) << listing;
  EXPECT_NE(listing.find(kChina), std::string::npos) << listing;
  EXPECT_EQ(listing.find("API:??"), std::string::npos) << listing;

  ProgramResult swept = Sweep({"-c", kChina});
  EXPECT_EQ(swept.status, 0) << swept.err;
  listing = Listing();
  EXPECT_EQ(listing.find(kChina), std::string::npos) << listing;
  EXPECT_NE(listing.find(kJapan), std::string::npos) << listing;
  EXPECT_NE(listing.find("krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"), std::string::npos) << listing;
}

TEST_F(ExactNamesTest, PrincipalsKeepEveryCharacter) {
  Add("API:lukasz", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", kLukasz);
  std::string listing = Listing();
  EXPECT_NE(listing.find(kLukasz), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Lukasz@"), std::string::npos) << listing;
}

TEST_F(ExactNamesTest, TheDefaultCacheNamedInTheEnvironmentArrivesExactly) {
  Add(kJapan);
  Add(kChina);
  Set("KRB5CCNAME", kChina);
  ProgramResult swept = Sweep({});
  EXPECT_EQ(swept.status, 0) << swept.err;
  std::string listing = Listing();
  EXPECT_EQ(listing.find(kChina), std::string::npos) << listing;
  EXPECT_NE(listing.find(kJapan), std::string::npos) << listing;
}

// A program in the legacy code page (no UTF-8 manifest) refuses what it could only receive changed, and takes
// what it can receive exactly.
TEST_F(ExactNamesTest, AProgramInTheLegacyCodePageRefusesNamesItCannotReceive) {
  if (!QW_PLATFORM_WINDOWS) GTEST_SKIP() << "POSIX programs receive the bytes as given";
  ProgramResult taken = Run("exact_arguments_probe", {"API:alice", "bob@EXAMPLE.ORG"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.out, "API:alice\nbob@EXAMPLE.ORG\n");

  ProgramResult refused = Run("exact_arguments_probe", {"-c", kMixed});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("exact_arguments_probe: argument 2 holds characters that this system's code page"),
            std::string::npos)
      << refused.err;

  Set("KRB5CCNAME", kMixed);
  refused = Run("exact_arguments_probe", {"API:alice"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the variable KRB5CCNAME holds characters"), std::string::npos) << refused.err;
}

}  // namespace
