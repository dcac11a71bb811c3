// Cache names, principals and the names in the environment reach the programs exactly: two names that differ
// only in characters outside any one legacy code page stay two caches.  (legacy_code_page_test.cc runs copies of
// the programs in the legacy code pages themselves.)
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tool/credsweep_fixture.h"

namespace {

using credsweep_testing::ProgramResult;

class ExactNamesTest : public credsweep_testing::CredsweepTest {};

// In no single legacy code page: Japanese, Chinese and Polish letters.
constexpr const char kJapan[] = "API:\xE6\x97\xA5\xE6\x9C\xAC";          // API:日本
constexpr const char kChina[] = "API:\xE4\xB8\xAD\xE5\x9B\xBD";          // API:中国
constexpr const char kLukasz[] = "\xC5\x81ukasz@EXAMPLE.ORG";            // Łukasz@EXAMPLE.ORG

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

}  // namespace
