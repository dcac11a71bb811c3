// The registry calls on POSIX hosts, over a store file in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/registry_read.h"
#include "platform/win32.h"
#include "tests/support/process.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = qwtest::TemporaryPath("qw-registry-test");
    file_ = folder_ + "/nested/registry";  // The folders do not exist yet.
    setenv("QW_REGISTRY_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QW_REGISTRY_FILE");
    std::filesystem::remove_all(folder_);
  }

  // Opens `path` below HKEY_CURRENT_USER with all access.
  HKEY Open(const wchar_t *path, DWORD *disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
        ERROR_SUCCESS);
    return key;
  }

  std::string folder_;
  std::string file_;
};

TEST_F(RegistryTest, CreatesKeyAndKeepsTypeAndExactSize) {
  DWORD disposition = 0;
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5", &disposition);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const char text[] = "API:alice";
  EXPECT_EQ(RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(data, Bytes(text, text + sizeof text));  // With its terminator, as written.
  // The keys above it exist too, as on Windows.
  EXPECT_TRUE(qw::registry::KeyExists("SOFTWARE"));
  EXPECT_TRUE(qw::registry::KeyExists("SOFTWARE\\MIT"));

  key = Open(L"SOFTWARE\\MIT\\Kerberos5", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesOfAnyTypeNameAndSizeComeBackUnchanged) {
  Bytes every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<unsigned char>(i));
  struct Case {
    const char *name;  // Null: the unnamed value.
    DWORD type;
    Bytes data;
  } cases[] = {
      {"unterminated", REG_SZ, {'a', 'b', 'c'}},
      {"binary", REG_BINARY, every_byte},
      {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"empty", REG_BINARY, {}},
      {"with spaces % and @", REG_EXPAND_SZ, {'%', 'x', '%', 0}},
      {"\xc3\xa9t\xc3\xa9\n", 0xFFFFFFFFu, {1}},
      {"@", REG_SZ, {'a', 0}},
      {nullptr, REG_SZ, {'d', 0}},
  };
  HKEY key = Open(L"Software\\Quenwick Tests\\Types");
  for (const Case &c : cases) {
    EXPECT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.empty() ? nullptr : c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << (c.name ? c.name : "(unnamed)");
  }
  RegCloseKey(key);
  for (const Case &c : cases) {
    uint32_t type = 0;
    Bytes data = {0xEE};
    ASSERT_TRUE(
        qw::registry::ReadValue("Software\\Quenwick Tests\\Types", c.name ? c.name : "", &type, &data))
        << (c.name ? c.name : "(unnamed)");
    EXPECT_EQ(type, c.type) << (c.name ? c.name : "(unnamed)");
    EXPECT_EQ(data, c.data) << (c.name ? c.name : "(unnamed)");
  }
  // An empty name is the unnamed value too.
  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("Software\\Quenwick Tests\\Types", "", &type, &data));
  EXPECT_EQ(data, (Bytes{'d', 0}));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndValuesAreReplaced) {
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5");
  RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("API:old"), 8);
  RegCloseKey(key);
  key = Open(L"software\\mit\\KERBEROS5\\");  // Another case and a trailing backslash: the same key.
  EXPECT_EQ(RegSetValueExA(key, "CCNAME", 0, REG_BINARY, reinterpret_cast<const BYTE *>("new"), 3),
            ERROR_SUCCESS);
  RegCloseKey(key);
  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_BINARY));
  EXPECT_EQ(data, (Bytes{'n', 'e', 'w'}));
  // One key, one value, in the case they were first written with.
  std::string text = ReadFile(file_);
  EXPECT_EQ(text,
            "quenwick-registry 1\nkey SOFTWARE\nkey SOFTWARE\\MIT\nkey SOFTWARE\\MIT\\Kerberos5\n"
            "value ccname 3 3 6e6577\n");
}

TEST_F(RegistryTest, SubKeysOfAnOpenKeyAndTheRootKey) {
  HKEY parent = Open(L"SOFTWARE");
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(parent, L"MIT\\Kerberos5", 0, nullptr, 0, KEY_WRITE, nullptr, &child, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(child, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_SUCCESS);
  EXPECT_EQ(
      RegSetValueExA(HKEY_CURRENT_USER, "top", 0, REG_DWORD, reinterpret_cast<const BYTE *>("\1\0\0\0"), 4),
      ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(parent);
  uint32_t type = 0;
  Bytes data;
  EXPECT_TRUE(qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_TRUE(qw::registry::ReadValue("", "top", &type, &data));
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, StoreIsPrivateAndReplacedWhole) {
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5");
  RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("API:a"), 6);
  RegCloseKey(key);
  struct stat status;
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder_ + "/nested").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_NE(access((file_ + ".tmp").c_str(), F_OK), 0) << "the temporary file stayed behind";
}

TEST_F(RegistryTest, FailuresAreReportedAndChangeNothing) {
  HKEY key = nullptr;
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, L"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)), L"A", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegSetValueExA(nullptr, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(access(file_.c_str(), F_OK), -1) << "a failed call wrote the store";

  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"ReadOnly", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  key = Open(L"Writable");
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  uint32_t type = 0;
  Bytes data;
  EXPECT_FALSE(qw::registry::ReadValue("ReadOnly", "v", &type, &data));
  EXPECT_FALSE(qw::registry::ReadValue("Writable", "v", &type, &data));
}

TEST_F(RegistryTest, DamagedStoreIsLeftAloneNotReplaced) {
  const char *damaged[] = {
      "not a store\n",
      "quenwick-registry 1\nkey A\nvalue v 1 2 61",      // Cut in the middle of a line.
      "quenwick-registry 1\nvalue v 1 1 61\n",           // A value outside any key.
      "quenwick-registry 1\nkey A\nvalue v 1 3 6162\n",  // Size and bytes disagree.
      "quenwick-registry 2\nkey A\n",                    // A later format.
  };
  std::filesystem::create_directories(folder_ + "/nested");
  for (const char *text : damaged) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB)
        << text;
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_BADDB);
    EXPECT_EQ(ReadFile(file_), text);
  }
}

TEST_F(RegistryTest, LivesInTheUserConfigurationFolderByDefault) {
  unsetenv("QW_REGISTRY_FILE");
  std::string config = folder_ + "/config", home = folder_ + "/home";
  const char *saved_home = getenv("HOME");
  std::string old_home = saved_home ? saved_home : "";
  struct Case {
    const char *xdg;  // Null: unset.
    std::string expected;
  } cases[] = {
      {config.c_str(), config + "/quenwick/registry"},
      {nullptr, home + "/.config/quenwick/registry"},
      {"relative/folder", home + "/.config/quenwick/registry"},  // Only an absolute XDG_CONFIG_HOME counts.
  };
  setenv("HOME", home.c_str(), 1);
  for (const Case &c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_SUCCESS);
    EXPECT_EQ(access(c.expected.c_str(), F_OK), 0) << c.expected;
    std::filesystem::remove_all(folder_);
  }
  unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", old_home.c_str(), 1);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValues = 40;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      HKEY key = nullptr;
      bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) == ERROR_SUCCESS;
      for (int i = 0; ok && i < kValues; ++i) {
        std::string name = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
        ok = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                            static_cast<DWORD>(name.size() + 1)) == ERROR_SUCCESS;
      }
      RegCloseKey(key);
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
      uint32_t type = 0;
      Bytes data;
      ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\Shared", name, &type, &data)) << name << " was lost";
      EXPECT_EQ(data, Bytes(name.c_str(), name.c_str() + name.size() + 1));
    }
  }
}

}  // namespace
