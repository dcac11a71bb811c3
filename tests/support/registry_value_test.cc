// The registry calls as the modules make them, read back on every target: the platform layer's store on POSIX
// hosts, the real registry under Wine.
#include "tests/support/registry_value.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/process.h"

namespace {

using Bytes = std::vector<unsigned char>;

class UserRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // A key of this test's own: test processes run side by side in one registry under Wine.
    std::string leaf = qwtest::TemporaryPath("t");
    leaf = leaf.substr(leaf.find_last_of("\\/") + 1);
    root_ = "SOFTWARE\\QuenwickTests\\" + leaf;
  }
  void TearDown() override { qwtest::RemoveUserRegistryKey(root_); }

  std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

  qwtest::ScopedUserRegistry registry_;
  std::string root_;
};

TEST_F(UserRegistryTest, ValueWrittenAsTheModulesDoComesBackExactly) {
  HKEY key = nullptr;
  std::wstring path = Wide(root_ + "\\MIT\\Kerberos5");
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, 0xF003F, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char text[] = "API:krb5cc";
  EXPECT_EQ(RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
            ERROR_SUCCESS);
  const BYTE binary[] = {0, 1, 2, 0xFF};
  EXPECT_EQ(RegSetValueExA(key, "binary", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qwtest::ReadUserRegistryValue(root_ + "\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(data, Bytes(text, text + sizeof text));
  ASSERT_TRUE(qwtest::ReadUserRegistryValue(root_ + "\\MIT\\Kerberos5", "binary", &type, &data));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
  EXPECT_EQ(data, Bytes(binary, binary + sizeof binary));
  EXPECT_TRUE(qwtest::UserRegistryKeyExists(root_ + "\\MIT"));
  EXPECT_FALSE(qwtest::ReadUserRegistryValue(root_ + "\\MIT\\Kerberos5", "absent", &type, &data));
  EXPECT_FALSE(qwtest::UserRegistryKeyExists(root_ + "\\absent"));
}

}  // namespace
