// The reported operating-system version and the secure random source on POSIX hosts.
#include <errno.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/win32.h"

namespace {

TEST(VersionTest, ReportsWindowsNtOfAtLeastFivePointOne) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_TRUE(info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion >= 1));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(info.szCSDVersion[0], '\0');
}

TEST(VersionTest, RefusesARecordOfTheWrongSize) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info - 1;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST(RandomTest, GivesVaryingValues) {
  std::set<unsigned> seen;
  unsigned combined_or = 0;
  for (int i = 0; i < 64; ++i) {
    unsigned value = 0;
    ASSERT_EQ(rand_s(&value), 0);
    seen.insert(value);
    combined_or |= value;
  }
  EXPECT_GT(seen.size(), 60u);
  EXPECT_EQ(combined_or, 0xFFFFFFFFu);  // Every bit is used, not only the low 15 of rand().
  EXPECT_EQ(rand_s(nullptr), EINVAL);
}

}  // namespace
