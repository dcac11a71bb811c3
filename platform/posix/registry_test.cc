// The registry calls on POSIX hosts, over a store file in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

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

// Binary mode keeps CR LF and every other byte as it lies on disk. A file that cannot be opened
// gives an empty string, so a comparison with non-empty text also shows that the file exists.
std::string ReadFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each test gets a store of its own: SetUp points QW_REGISTRY_FILE into a fresh temporary path
// before the first registry call, and TearDown clears the variable and deletes the folder. Forked
// children inherit the variable and so work on the same store.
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
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and will not
    // compile in a function that returns one. After a failure the result is null, which the caller
    // can test for.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
        ERROR_SUCCESS);
    return key;
  }

  std::string folder_;
  std::string file_;
};

// The wide calls read and write texts as wide text, kept as UTF-8 in the store: what one program writes narrow
// (in UTF-8) another reads wide, and the other way round; a text ends where its data ends, terminator or not;
// the bytes of other types are kept as they are.
TEST_F(RegistryTest, WideCallsKeepTextsAsUtf8AndOtherTypesAsTheyAre) {
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5");
  ASSERT_NE(key, nullptr);
  // With its terminator this is 13 wide characters where wchar_t has four bytes; the same text in
  // UTF-8 is 4 + 2 + 5 + 3 + 4 = 18 bytes, and 19 with the terminator. The sizes before and after
  // conversion differ, so a size passed through unconverted would show.
  const wchar_t wide[] = L"API:\u0141ukasz\u65E5\U0001F600";  // API:Łukasz日 and a character past U+FFFF
  const char utf8[] = "API:\xC5\x81ukasz\xE6\x97\xA5\xF0\x9F\x98\x80";
  ASSERT_EQ(RegSetValueExW(key, L"ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(wide), sizeof wide),
            ERROR_SUCCESS);
  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_EQ(data, Bytes(utf8, utf8 + sizeof utf8));

  // One byte less than the array leaves the terminator out, so 18 bytes are stored and the wide
  // read below must give exactly the 12 characters before it.
  ASSERT_EQ(RegSetValueExA(key, "narrow", 0, REG_SZ, reinterpret_cast<const BYTE *>(utf8), sizeof utf8 - 1),
            ERROR_SUCCESS);
  wchar_t back[64];
  DWORD kind = REG_NONE, size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, L"narrow", nullptr, &kind, reinterpret_cast<BYTE *>(back), &size), ERROR_SUCCESS);
  EXPECT_EQ(kind, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(back, size / sizeof(wchar_t)), std::wstring(wide, wcslen(wide)));  // No terminator stored.
  // Room for two characters is too little for the text. The call must then report the full size
  // needed in bytes of wide text, the same number the successful read gave, and not the size of
  // the stored UTF-8.
  DWORD small = 2 * sizeof(wchar_t);
  EXPECT_EQ(RegQueryValueExW(key, L"narrow", nullptr, &kind, reinterpret_cast<BYTE *>(back), &small), ERROR_MORE_DATA);
  EXPECT_EQ(small, size);

  // Bytes that are not UTF-8 read back as U+FFFD, as Windows reads a text another program stored.
  ASSERT_EQ(RegSetValueExA(key, "bent", 0, REG_SZ, reinterpret_cast<const BYTE *>("A\xA3"), 2), ERROR_SUCCESS);
  // The size is both input and output: each query replaces the buffer's capacity with the length
  // of the value, so it has to be set again before the next one.
  size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, L"bent", nullptr, &kind, reinterpret_cast<BYTE *>(back), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(back, size / sizeof(wchar_t)), L"A\uFFFD");

  // A zero byte and two bytes that do not form valid UTF-8: had the wide calls converted this
  // value as text, it would not come back the same.
  const BYTE binary[] = {0xA3, 0x00, 0xFF};
  ASSERT_EQ(RegSetValueExW(key, L"binary", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  BYTE raw[8];
  size = sizeof raw;
  ASSERT_EQ(RegQueryValueExW(key, L"binary", nullptr, &kind, raw, &size), ERROR_SUCCESS);
  EXPECT_EQ(kind, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(Bytes(raw, raw + size), Bytes(binary, binary + sizeof binary));

  const wchar_t surrogate_name[] = {L'x', static_cast<wchar_t>(0xD800), L'\0'};
  EXPECT_EQ(RegSetValueExW(key, surrogate_name, 0, REG_BINARY, binary, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, L"missing", nullptr, &kind, raw, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, CreatesKeyAndKeepsTypeAndExactSize) {
  DWORD disposition = 0;
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5", &disposition);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Nine characters and the terminator, so sizeof is 10 and the value keeps all 10 bytes.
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
  // The cases aim at what a line-based text format could lose: a text without terminator, all 256
  // byte values, a null pointer with size 0, the largest 32-bit type, and names holding spaces,
  // '%', a line feed or non-ASCII bytes. The name "@" stands beside the unnamed value, which the
  // file writes as a bare "@"; the two hold 'a' and 'd', so mixing them up would show.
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
  // Reading starts only after all the values are written. Each write replaces the whole file, so
  // this also shows that later writes carried the earlier values along.
  for (const Case &c : cases) {
    uint32_t type = 0;
    // Starts with a byte in it, so that the "empty" case passes only if ReadValue clears what the
    // caller's buffer held.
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
  // Name in another case, other type and shorter data: the old value's type and size must go along
  // with its 8 bytes.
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
  // Keys above come before the keys below them. In the value line the first 3 is the type
  // REG_BINARY, the second is the size, and 6e 65 77 are the letters of "new".
  EXPECT_EQ(text,
            "quenwick-registry 1\nkey SOFTWARE\nkey SOFTWARE\\MIT\nkey SOFTWARE\\MIT\\Kerberos5\n"
            "value ccname 3 3 6e6577\n");
}

TEST_F(RegistryTest, SubKeysOfAnOpenKeyAndTheRootKey) {
  HKEY parent = Open(L"SOFTWARE");
  HKEY child = nullptr;
  // The path is taken relative to the handle, so the key made is SOFTWARE\MIT\Kerberos5, as the
  // read below confirms. The last argument shows that a caller may leave out the disposition.
  ASSERT_EQ(RegCreateKeyExW(parent, L"MIT\\Kerberos5", 0, nullptr, 0, KEY_WRITE, nullptr, &child, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(child, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_SUCCESS);
  // The predefined key works as a handle without being opened first. Its own path is empty, which
  // is why the value is read back below with "" as the key.
  EXPECT_EQ(
      RegSetValueExA(HKEY_CURRENT_USER, "top", 0, REG_DWORD, reinterpret_cast<const BYTE *>("\1\0\0\0"), 4),
      ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(parent);
  uint32_t type = 0;
  Bytes data;
  EXPECT_TRUE(qw::registry::ReadValue("SOFTWARE\\MIT\\Kerberos5", "ccname", &type, &data));
  EXPECT_TRUE(qw::registry::ReadValue("", "top", &type, &data));
  // No open call returned this handle, yet closing it reports success, unlike closing a null or
  // stale handle.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, StoreIsPrivateAndReplacedWhole) {
  HKEY key = Open(L"SOFTWARE\\MIT\\Kerberos5");
  RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("API:a"), 6);
  RegCloseKey(key);
  struct stat status;
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // SetUp only names this folder, so its mode is the one the store gave it when it made the
  // missing folders.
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
  // A handle value that is neither HKEY_CURRENT_USER nor the result of an open call is refused,
  // and the caller's key stays null.
  EXPECT_EQ(RegCreateKeyExW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)), L"A", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegSetValueExA(nullptr, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  // Checked before the first successful call of this test, since that one creates the file.
  EXPECT_EQ(access(file_.c_str(), F_OK), -1) << "a failed call wrote the store";

  // The access asked for limits what the handle may do later, not the creation itself: a key can
  // be created with KEY_READ, but values cannot then be set through that handle.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"ReadOnly", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  key = Open(L"Writable");
  // Null data is refused here because the size is 4; with size 0 it is a valid empty value.
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  uint32_t type = 0;
  Bytes data;
  EXPECT_FALSE(qw::registry::ReadValue("ReadOnly", "v", &type, &data));
  EXPECT_FALSE(qw::registry::ReadValue("Writable", "v", &type, &data));
}

TEST_F(RegistryTest, DamagedStoreIsLeftAloneNotReplaced) {
  // Each text breaks one rule of the format. In the second, the size says 2 bytes but only 61, one
  // byte, is there; in the fourth, it says 3 and two bytes follow.
  const char *damaged[] = {
      "not a store\n",
      "quenwick-registry 1\nkey A\nvalue v 1 2 61",      // Cut in the middle of a line.
      "quenwick-registry 1\nvalue v 1 1 61\n",           // A value outside any key.
      "quenwick-registry 1\nkey A\nvalue v 1 3 6162\n",  // Size and bytes disagree.
      "quenwick-registry 2\nkey A\n",                    // A later format.
  };
  std::filesystem::create_directories(folder_ + "/nested");
  for (const char *text : damaged) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the registry calls read it. Truncation removes the text of the case before.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB)
        << text;
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_BADDB);
    // Both calls above were changes. Rewriting the file from a partly read store would destroy
    // data that could still be repaired by hand, so the text must be the same byte for byte.
    EXPECT_EQ(ReadFile(file_), text);
  }
}

TEST_F(RegistryTest, LivesInTheUserConfigurationFolderByDefault) {
  // This variable takes precedence over the folders tested here, so it has to go first.
  unsetenv("QW_REGISTRY_FILE");
  std::string config = folder_ + "/config", home = folder_ + "/home";
  const char *saved_home = getenv("HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned; afterwards
  // saved_home only tells whether HOME was set.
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
  // The environment changes between calls of one process, so the cases pass only if the store's
  // location is worked out anew for each call.
  for (const Case &c : cases) {
    if (c.xdg) {
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_SUCCESS);
    EXPECT_EQ(access(c.expected.c_str(), F_OK), 0) << c.expected;
    // The last two cases expect the same path. Without this removal the file left by one would
    // satisfy the check of the next.
    std::filesystem::remove_all(folder_);
  }
  unsetenv("XDG_CONFIG_HOME");
  if (saved_home) setenv("HOME", old_home.c_str(), 1);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValues = 40;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    // Separate processes rather than threads, because the promise under test is the file lock
    // between processes. Each child opens the key and the lock for itself.
    writers[w] = fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      HKEY key = nullptr;
      bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) == ERROR_SUCCESS;
      for (int i = 0; ok && i < kValues; ++i) {
        // The writers use different prefixes, a0 to a39 and b0 to b39, in one shared key. If one
        // wrote back a store it had read before the other's change, one of the 80 names would be
        // missing below.
        std::string name = std::string(1, static_cast<char>('a' + w)) + std::to_string(i);
        ok = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(name.c_str()),
                            static_cast<DWORD>(name.size() + 1)) == ERROR_SUCCESS;
      }
      RegCloseKey(key);
      // _exit leaves without returning into the test framework. A child that returned would run
      // TearDown and delete the folder while the other writer still uses it.
      _exit(ok ? 0 : 1);
    }
  }
  // Both writers must have ended before the check, or values still to be written would count as
  // lost.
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

TEST_F(RegistryTest, StoresInEveryFormTheFormatAllowsAreReadAndKept) {
  struct Case {
    const char *label;
    const char *text;
    bool has_value;  // Whether key A holds the value v = "a".
  } cases[] = {
      {"no line end after the last line", "quenwick-registry 1\nkey A\nvalue v 1 2 6100", true},
      {"CR LF line ends", "quenwick-registry 1\r\nkey A\r\nvalue v 1 2 6100\r\n", true},
      {"CR LF and no line end at the last", "# note\r\nquenwick-registry 1\r\n\r\nkey A\r\nvalue v 1 2 6100",
       true},
      {"only an empty line", "\n", false},
      {"only an empty line with CR LF", "\r\n", false},
      {"only a comment", "# nothing here yet", false},
  };
  std::filesystem::create_directories(folder_ + "/nested");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Written in binary mode so that the line ends and the missing last line end reach the file as
    // spelled above.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.text;
    uint32_t type = 0;
    Bytes data;
    // This first read meets the text as planted; the calls after it have to parse the same text
    // again before they can change the store. The two zeros in 6100 end the hexadecimal text for
    // 'a' and its terminator.
    EXPECT_EQ(qw::registry::ReadValue("A", "v", &type, &data), c.has_value);
    HKEY key = nullptr;
    // Opens A where the text already has it and creates it where the store is empty; both must
    // succeed.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "w", 0, REG_SZ, reinterpret_cast<const BYTE *>("b"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
    // The store was written anew, with what it held and the new value.
    EXPECT_EQ(qw::registry::ReadValue("A", "v", &type, &data), c.has_value);
    if (c.has_value) {
      EXPECT_EQ(data, (Bytes{'a', 0}));
    }
    ASSERT_TRUE(qw::registry::ReadValue("A", "w", &type, &data));
    EXPECT_EQ(data, (Bytes{'b', 0}));
  }
}

// What lies at the store's path, or at its lock's, in place of a file this user made.
struct Planted {
  const char *label;
  bool at_lock;  // At "<file>.lock" rather than at the store file.
  // What makes the file unusable; in the link and foreign cases the contents are a valid store.
  enum Kind { kFifo, kLink, kFolder, kForeign } kind;
};

// The framework finds this overload by the argument's type and prints the label of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const Planted &p, std::ostream *out) { *out << p.label; }

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class RegistryPlantedTest : public RegistryTest, public testing::WithParamInterface<Planted> {};

TEST_P(RegistryPlantedTest, IsRefusedWithoutWaitingAndLeftAsItWas) {
  const Planted &planted = GetParam();
  std::filesystem::create_directories(folder_ + "/nested");
  // The link leads to a valid store, so following it would work. A refusal can then only come from
  // the link itself, and the unchanged text at the end shows that nothing was written through it.
  const std::string target = folder_ + "/elsewhere";
  const std::string store_text = "quenwick-registry 1\nkey A\nvalue v 1 2 6100\n";
  std::ofstream(target, std::ios::binary) << store_text;
  std::string path = planted.at_lock ? file_ + ".lock" : file_;
  // With a sound store file in place, only the planted lock can cause the refusal.
  if (planted.at_lock) std::ofstream(file_, std::ios::binary) << store_text;
  switch (planted.kind) {
    case Planted::kFifo:
      // Nobody holds the other end, so a plain blocking open of this FIFO would wait without end.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Planted::kLink:
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      break;
    case Planted::kFolder:
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      break;
    case Planted::kForeign:
      std::ofstream(path, std::ios::binary) << store_text;
      // Giving a file away takes privileges, so the case is skipped for ordinary users. Run as
      // root, the file could be opened whatever its mode, so the refusal has to come from
      // comparing the owner.
      if (chown(path.c_str(), getuid() + 1, getgid()) != 0) GTEST_SKIP() << "files of another user need root";
      break;
  }
  struct stat before;
  // lstat describes the link itself; stat would follow it and miss the link being replaced.
  ASSERT_EQ(lstat(path.c_str(), &before), 0);
  // In a child, so that a call that waits for ever fails the test instead of holding it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If a call blocks, SIGALRM ends the child after 60 seconds. It then counts as killed rather
    // than exited, which the WIFEXITED check below reports.
    alarm(60);
    HKEY key = nullptr;
    LSTATUS created =
        RegCreateKeyExW(HKEY_CURRENT_USER, L"B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    LSTATUS set = RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2);
    // Reading takes no lock, so a planted lock does not stop a key from being opened; for those
    // cases the expected answer is filled in. With the store itself planted, opening must be
    // refused too.
    LSTATUS opened =
        planted.at_lock ? ERROR_ACCESS_DENIED : RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_READ, &key);
    bool refused =
        created == ERROR_ACCESS_DENIED && set == ERROR_ACCESS_DENIED && opened == ERROR_ACCESS_DENIED;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the call did not return";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a call was not refused with ERROR_ACCESS_DENIED";
  struct stat after;
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  // Renaming a new file over the path would give it another inode, even with the same contents and
  // mode.
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(ReadFile(target), store_text);
  // Only the lock cases read the store file back. In the others the planted thing lies at that
  // path, and reading a FIFO here would block the test itself.
  if (planted.at_lock) {
    EXPECT_EQ(ReadFile(file_), store_text);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, RegistryPlantedTest,
                         testing::Values(Planted{"FifoAsStore", false, Planted::kFifo},
                                         Planted{"LinkAsStore", false, Planted::kLink},
                                         Planted{"FolderAsStore", false, Planted::kFolder},
                                         Planted{"ForeignStore", false, Planted::kForeign},
                                         Planted{"FifoAsLock", true, Planted::kFifo},
                                         Planted{"LinkAsLock", true, Planted::kLink},
                                         Planted{"FolderAsLock", true, Planted::kFolder},
                                         Planted{"ForeignLock", true, Planted::kForeign}),
                         [](const testing::TestParamInfo<Planted> &info) {
                           // The label becomes part of the test's name, which may hold only
                           // letters, digits and underscores and must be unique; hence labels
                           // without spaces.
                           return std::string(info.param.label);
                         });

TEST_F(RegistryTest, AHandleThatIsNotOpenIsRefusedAndTouchesNothing) {
  HKEY first = Open(L"First");
  ASSERT_EQ(RegCloseKey(first), ERROR_SUCCESS);
  HKEY second = Open(L"Second");  // Often where the first one lay.
  // Even if the second key took over the memory of the first, the old handle must not close it.
  EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(first, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_INVALID_HANDLE);
  // The newer key is still open and still the one it was.
  EXPECT_EQ(RegSetValueExA(second, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("y"), 2), ERROR_SUCCESS);
  uint32_t type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("Second", "v", &type, &data));
  EXPECT_FALSE(qw::registry::ReadValue("First", "v", &type, &data));
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(second), ERROR_INVALID_HANDLE);
  // Values that were never handles.
  int local = 0;
  // Neither value may be treated as a pointer to a key: one leads to an int on the stack, the
  // other most likely to no mapped memory. They have to be refused without reading what they point
  // to.
  for (HKEY never :
       {reinterpret_cast<HKEY>(&local), reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234))}) {
    EXPECT_EQ(RegCloseKey(never), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(never, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
              ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryTest, OpenAndQueryReadBackWhatWasWritten) {
  HKEY key = nullptr;
  // Nothing is there yet, and looking creates nothing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\MIT\\Kerberos5", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // A failed open must not create even an empty store file or its folders.
  EXPECT_NE(access(file_.c_str(), F_OK), 0);

  HKEY written = Open(L"SOFTWARE\\MIT\\Kerberos5");
  const char text[] = "API:alice";
  ASSERT_EQ(RegSetValueExA(written, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
            ERROR_SUCCESS);
  RegCloseKey(written);

  // Opened with the query right alone and in another case, which the refused write further down
  // relies on.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\mit\\kerberos5", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Without a buffer the call only reports type and size: success and 10 bytes here, not
  // ERROR_MORE_DATA as with the 4-byte buffer below.
  EXPECT_EQ(RegQueryValueExA(key, "CCNAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof text);
  BYTE small[4] = {'#', '#', '#', '#'};
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "ccname", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  BYTE room[32] = {};
  size = sizeof room;
  ASSERT_EQ(RegQueryValueExA(key, "ccname", nullptr, nullptr, room, &size), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(room, room + size), Bytes(text, text + sizeof text));
  size = sizeof room;
  EXPECT_EQ(RegQueryValueExA(key, "other", nullptr, &type, room, &size), ERROR_FILE_NOT_FOUND);
  DWORD reserved = 0;
  // The reserved argument must be null, even when it points to a zero.
  EXPECT_EQ(RegQueryValueExA(key, "ccname", &reserved, &type, room, &size), ERROR_INVALID_PARAMETER);
  // A buffer without a size gives the call no capacity to respect, so it is refused.
  EXPECT_EQ(RegQueryValueExA(key, "ccname", nullptr, &type, room, nullptr), ERROR_INVALID_PARAMETER);
  // A key opened for querying may not be written, nor one opened for writing be read.
  EXPECT_EQ(RegSetValueExA(key, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2),
            ERROR_ACCESS_DENIED);
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_SET_VALUE, &same), ERROR_SUCCESS);  // The same key again.
  // Opening a key again gives a second handle with its own access: this one may write but not
  // read, while the first keeps its right to read.
  EXPECT_NE(same, key);
  size = sizeof room;
  EXPECT_EQ(RegQueryValueExA(same, "ccname", nullptr, &type, room, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExA(same, "ccname", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2), ERROR_SUCCESS);
  RegCloseKey(same);
  size = sizeof room;
  // The first handle, opened before the write, sees the new 2-byte value: a handle names a key and
  // holds no copy of its values.
  ASSERT_EQ(RegQueryValueExA(key, "ccname", nullptr, &type, room, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\MIT\\Other", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
