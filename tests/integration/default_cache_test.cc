// The user's default cache as the programs see it: `cctool switch` records a cache in the user's registry,
// and from then on `cctool default`, `cctool list` and a plain `credsweep` take that cache, after KRB5CCNAME
// and before the configured and the proposed default.  On Windows the registry is the real one (these tests
// run in a Wine prefix of their own, as they change the user's default); on POSIX hosts the registry
// stand-in's file of each test.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32.h"
#include "tests/support/process.h"
#include "tests/support/registry_value.h"
#include "tool/credsweep_fixture.h"

namespace {

using credsweep_testing::ProgramResult;

constexpr char kKey[] = "SOFTWARE\\MIT\\Kerberos5";
constexpr wchar_t kWideKey[] = L"SOFTWARE\\MIT\\Kerberos5";

class DefaultCacheTest : public credsweep_testing::CredsweepTest {
 protected:
  void SetUp() override {
    CredsweepTest::SetUp();
    Unset("KRB5CCNAME");
    qwtest::RemoveUserRegistryKey(kKey);  // What an earlier run left in the prefix.
  }
  void TearDown() override {
    qwtest::RemoveUserRegistryKey(kKey);
    CredsweepTest::TearDown();
  }

  // Default(): what `cctool default` prints, without its line end.
  std::string Default() {
    ProgramResult shown = Run("cctool", {"default"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::string name = shown.out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Record(): writes the registry value "ccname" as another program might.
  void Record(DWORD type, const std::string &bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kWideKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "ccname", 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  qwtest::ScopedUserRegistry
      registry_;  // The test's own store file on POSIX hosts, inherited by the programs.
};

TEST_F(DefaultCacheTest, ASwitchMakesTheCacheTheDefaultOfEveryProgram) {
  Add("API:alice");
  Add("API:bob");
  EXPECT_EQ(Default(), "API:krb5cc");  // The plug-in's proposal, while nothing is recorded.
  ProgramResult switched = Run("cctool", {"switch", "API:alice"});
  ASSERT_EQ(switched.status, 0) << switched.err;

  uint32_t type = 0;
  std::vector<unsigned char> data;
  ASSERT_TRUE(qwtest::ReadUserRegistryValue(kKey, "ccname", &type, &data));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("API:alice") + '\0');
#if QW_PLATFORM_WINDOWS
  // As the system's own registry tool shows it.
  qwtest::ProcessResult query = qwtest::RunProcess(
      {"C:\\windows\\system32\\reg.exe", "query", "HKCU\\Software\\MIT\\Kerberos5", "/v", "ccname"});
  EXPECT_EQ(query.exit_code, 0) << query.standard_error;
  EXPECT_NE(query.standard_output.find("ccname    REG_SZ    API:alice\r\n"), std::string::npos)
      << query.standard_output;
#endif

  EXPECT_EQ(Default(), "API:alice");
  EXPECT_TRUE(Listed("API:alice (default)\n")) << Listing();
  ProgramResult swept = Sweep({});
  EXPECT_EQ(swept.status, 0) << swept.err;
  EXPECT_EQ(swept.out + swept.err, "");
  EXPECT_FALSE(Listed("API:alice"));
  EXPECT_TRUE(Listed("API:bob"));
}

TEST_F(DefaultCacheTest, TheRecordedCacheComesAfterTheEnvironmentAndBeforeTheConfiguration) {
  std::ofstream(config_, std::ios::trunc)
      << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n\tdefault_cc_name = API:carol\n";
  EXPECT_EQ(Default(), "API:carol");
  ASSERT_EQ(Run("cctool", {"switch", "API:alice"}).status, 0);
  EXPECT_EQ(Default(), "API:alice");
  Set("KRB5CCNAME", "API:bob");
  EXPECT_EQ(Default(), "API:bob");
  Unset("KRB5CCNAME");
  qwtest::RemoveUserRegistryKey(kKey);
  Record(REG_SZ, std::string("API:dave") + '\0');
  EXPECT_EQ(Default(), "API:dave");
}

TEST_F(DefaultCacheTest, OnlyARecordedNameOfAKnownTypeCounts) {
  const std::string long_name = "API:" + std::string(3000, 'x');
  struct Case {
    const char *label;
    DWORD type;
    std::string bytes;
    std::string expected;  // What `cctool default` shows.
  } cases[] = {
      {"terminated", REG_SZ, std::string("API:alice") + '\0', "API:alice"},
      {"without a terminator", REG_SZ, "API:alice", "API:alice"},
      {"bytes after the terminator", REG_SZ, std::string("API:alice\0junk", 14), "API:alice"},
      {"longer than any buffer a caller would guess", REG_SZ, long_name + '\0', long_name},
      {"empty", REG_SZ, std::string(1, '\0'), "API:krb5cc"},
      {"not a text", REG_BINARY, "API:alice", "API:krb5cc"},
      {"a type this library does not have", REG_SZ, std::string("MSLSA:") + '\0', "API:krb5cc"},
      {"no type at all", REG_SZ, std::string("alice") + '\0', "API:krb5cc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Record(c.type, c.bytes);
    EXPECT_EQ(Default(), c.expected);
  }
}

#if !QW_PLATFORM_WINDOWS
// A registry the stand-in cannot read (a damaged store file) may hold a recorded default: no program takes
// another cache in its place, each says why and fails, and nothing is destroyed.
TEST_F(DefaultCacheTest, ARegistryThatCannotBeReadIsReportedNotPassedOver) {
  std::ofstream(config_, std::ios::trunc)
      << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n\tdefault_cc_name = API:carol\n";
  Add("API:carol");
  std::filesystem::create_directories(std::filesystem::path(registry_.file()).parent_path());
  std::ofstream(registry_.file(), std::ios::trunc) << "this is not a registry store\n";

  ProgramResult shown = Run("cctool", {"default"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, "");
  EXPECT_NE(shown.err.find("cctool: cannot tell the default cache: Cannot read the default cache recorded in the "
                           "registry"),
            std::string::npos)
      << shown.err;
  ProgramResult swept = Sweep({});
  EXPECT_EQ(swept.status, 1);
  EXPECT_EQ(swept.err.rfind("credsweep: krb5_cc_default: Cannot read the default cache recorded in the registry", 0),
            0u)
      << swept.err;
  EXPECT_TRUE(Listed("API:carol")) << Listing();
}
#endif

}  // namespace
