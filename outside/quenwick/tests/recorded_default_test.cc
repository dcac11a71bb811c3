// The default cache recorded in the user's registry, looked up many times over: however the registry stands,
// and whether or not the lookup runs out of memory, no lookup leaves a registry key open.  Built from the
// library's sources over the test runtime, so that the registry calls are the test program's own: on POSIX
// hosts the stand-in counts the keys they hold open.  On Windows these tests change the user's registry in the
// registry tests' Wine prefix.
#include <string>

#include "outside/quenwick/tests/test_support.h"
#include "runtime/testing/alloc_failure.h"
#include "tests/support/registry_value.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\MIT\\Kerberos5";
constexpr wchar_t kWideKey[] = L"SOFTWARE\\MIT\\Kerberos5";
constexpr char kConfig[] = "[libdefaults]\n  default_cc_name = MEMORY:configured\n";

class RecordedDefaultTest : public testing::Test {
 protected:
  void SetUp() override { qwtest::RemoveUserRegistryKey(kKey); }
  void TearDown() override { qwtest::RemoveUserRegistryKey(kKey); }

  // Record(): the key, and unless `type` is REG_NONE the value "ccname" with `bytes`, as another program
  // might leave them.
  void Record(DWORD type, const std::string &bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, kWideKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (type != REG_NONE) {
      EXPECT_EQ(RegSetValueExA(key, "ccname", 0, type, reinterpret_cast<const BYTE *>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }

  qwtest::ScopedUserRegistry registry_;  // A store file of the test's own on POSIX hosts.
};

TEST_F(RecordedDefaultTest, NoLookupLeavesAKeyOpen) {
  const std::string long_name = "MEMORY:" + std::string(3000, 'x');
  struct Case {
    const char *label;
    bool key;
    DWORD type;  // REG_NONE: no value
    std::string bytes;
    std::string expected;  // the default name
  } cases[] = {
      {"no key", false, REG_NONE, "", "MEMORY:configured"},
      {"a key without the value", true, REG_NONE, "", "MEMORY:configured"},
      {"a recorded name", true, REG_SZ, std::string("MEMORY:recorded") + '\0', "MEMORY:recorded"},
      {"a recorded name longer than a first guess", true, REG_SZ, long_name + '\0', long_name},
      {"a value that is not a text", true, REG_BINARY, "MEMORY:recorded", "MEMORY:configured"},
      {"a name of a type the library does not have", true, REG_SZ, std::string("NOTYPE:x") + '\0',
       "MEMORY:configured"},
  };
  qwtest::Context context(kConfig);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    qwtest::RemoveUserRegistryKey(kKey);
    if (c.key) Record(c.type, c.bytes);
    // The first lookup is made before counting: the host may keep what it opens once per process.
    ASSERT_NE(krb5_cc_default_name(context), nullptr);
    const uintptr_t before = qwtest::RegistryKeysInUse();
    for (int i = 0; i < 1000; ++i) {
      const char *name = krb5_cc_default_name(context);
      if (name == nullptr || name != c.expected) {
        ADD_FAILURE() << "lookup " << i << ": " << (name != nullptr ? name : "(null)");
        break;
      }
    }
    EXPECT_EQ(qwtest::RegistryKeysInUse(), before);
    // Every allocation of a lookup fails in turn: whether it fails or not, it leaves no key open either.
    for (long n = 0;; ++n) {
      ScopedAllocFailure failure(n);
      const char *name = krb5_cc_default_name(context);
      EXPECT_EQ(qwtest::RegistryKeysInUse(), before) << "allocation " << n;
      if (failure.failures() == 0) {
        EXPECT_EQ(name != nullptr ? name : "(null)", c.expected);
        break;
      }
    }
  }
}

}  // namespace
