// Names on a Windows that ignores the UTF-8 code page of the programs' manifest (Windows 10 1809, LTSC 2019,
// Server 2019), as such a system runs them: copies of the built programs whose manifest does not declare
// UTF-8, run in the code page of the locale these tests are started in (CMake starts them once in a Japanese
// locale, code page 932, and once in a Polish one, 1250), beside the programs as built, which run in UTF-8.
// Every name reaches every program exactly: one typed name is one cache, whatever code page typed it and
// whatever code page reads it back, and a text that no name can be made of is refused.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32.h"
#include "tests/support/process.h"
#include "tests/support/registry_value.h"
#include "tool/credsweep_fixture.h"

namespace {

namespace fs = std::filesystem;
using credsweep_testing::ProgramResult;

constexpr char kJapan[] = "API:\xE6\x97\xA5\xE6\x9C\xAC";  // API:日本
// Typed in code page 932, "API:譌･譛ｬ" is the bytes of "API:日本" in UTF-8.
constexpr char kJapanInCodePage932[] = "API:\xE8\xAD\x8C\xEF\xBD\xA5\xE8\xAD\x9B\xEF\xBD\xAC";  // API:譌･譛ｬ
constexpr char kTokyo[] = "API:\xE6\x9D\xB1\xE4\xBA\xAC";                                  // API:東京
constexpr char kLukasz[] = "API:\xC5\x81ukasz";                                           // API:Łukasz
// In no single legacy code page: Polish letters and Japanese ones.
constexpr char kLodzJapan[] = "API:\xC5\x81\xC3\xB3" "d\xC5\xBA\xE6\x97\xA5\xE6\x9C\xAC";  // API:Łódź日本
constexpr char kFolder[] = "\xC5\x81\xC3\xB3" "d\xC5\xBA \xE6\x97\xA5\xE6\x9C\xAC";        // Łódź 日本
// An unpaired surrogate (U+D800), which a test hands a child as wide text.
constexpr char kLoneSurrogate[] = "API:\xED\xA0\x80";

constexpr char kKey[] = "SOFTWARE\\MIT\\Kerberos5";

// The modules the programs load, copied beside each copy of the programs.
constexpr const char *kModules[] = {"quenwick.dll", "vaultlink.dll", "krbcc64.dll"};

std::wstring Wide(const std::string &text) {
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0],
                              static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  *reinterpret_cast<WORD *>(found) = language;
  return FALSE;
}

// CopyWithoutUtf8()
//
// Copies the program `from` to `to` with its manifest less the element that makes UTF-8 its code page, the
// rest kept (it runs as the invoker, on the same systems).  Fails the test when the program carries no such
// element or the copy cannot be made.
void CopyWithoutUtf8(const fs::path &from, const fs::path &to) {
  HMODULE image = LoadLibraryExW(from.wstring().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr) << from;
  HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MANIFEST));
  ASSERT_NE(found, nullptr) << from;
  WORD language = 0;
  EnumResourceLanguagesW(image, reinterpret_cast<LPCWSTR>(RT_MANIFEST), MAKEINTRESOURCEW(1), FirstLanguage,
                         reinterpret_cast<LONG_PTR>(&language));
  std::string manifest(static_cast<const char *>(LockResource(LoadResource(image, found))),
                       SizeofResource(image, found));
  FreeLibrary(image);
  size_t start = manifest.find("<activeCodePage");
  size_t end = manifest.find("</activeCodePage>");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << manifest;
  ASSERT_NE(manifest.find(">UTF-8<", start), std::string::npos) << manifest;
  manifest.erase(start, end + strlen("</activeCodePage>") - start);

  ASSERT_TRUE(CopyFileW(from.wstring().c_str(), to.wstring().c_str(), FALSE)) << to;
  HANDLE update = BeginUpdateResourceW(to.wstring().c_str(), FALSE);
  ASSERT_NE(update, nullptr) << to;
  ASSERT_TRUE(UpdateResourceW(update, reinterpret_cast<LPCWSTR>(RT_MANIFEST), MAKEINTRESOURCEW(1), language,
                              manifest.data(), static_cast<DWORD>(manifest.size())));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE)) << to;
}

class LegacyCodePageTest : public credsweep_testing::CredsweepTest {
 protected:
  void SetUp() override {
    CredsweepTest::SetUp();
    const char *code_page = getenv("QW_LEGACY_CODE_PAGE");
    if (code_page == nullptr) GTEST_SKIP() << "not started in a legacy locale (CMake starts these tests in one)";
    code_page_ = static_cast<unsigned>(atoi(code_page));
    qwtest::RemoveUserRegistryKey(kKey);  // What an earlier run left in the prefix.
    MakeCopies(Legacy());
  }
  void TearDown() override {
    qwtest::RemoveUserRegistryKey(kKey);
    CredsweepTest::TearDown();
  }

  // The folder of the copies, as UTF-8 (for the command line) and as a path.
  std::string LegacyFolder() const { return root_ + "\\legacy"; }
  fs::path Legacy() const { return fs::path(Wide(LegacyFolder())); }

  // MakeCopies(): the programs without their UTF-8 code page, with the modules they load, in `folder`.
  void MakeCopies(const fs::path &folder) {
    fs::create_directories(folder);
    const fs::path built = fs::path(qwtest::ProgramPath("cctool")).parent_path();
    for (const char *program : {"credsweep", "cctool", "code_page_probe"}) {
      CopyWithoutUtf8(built / (std::string(program) + ".exe"), folder / (std::string(program) + ".exe"));
    }
    for (const char *module : kModules) fs::copy_file(built / module, folder / module);
  }

  // RunLegacy(): runs the copy of `program` in `folder` (UTF-8).
  ProgramResult RunLegacy(const std::string &program, const std::vector<std::string> &args) {
    return RunLegacyIn(LegacyFolder(), program, args);
  }
  ProgramResult RunLegacyIn(const std::string &folder, const std::string &program,
                            const std::vector<std::string> &args) {
    return RunPath(folder + "\\" + program + ".exe", args);
  }

  // Caches(): the names of the caches that cctool lists, sorted.
  std::vector<std::string> Caches() {
    std::vector<std::string> names;
    std::string listing = Listing();
    for (size_t start = 0, end; start < listing.size(); start = end + 1) {
      end = listing.find('\n', start);
      if (end == std::string::npos) end = listing.size();
      if (listing.compare(start, 4, "API:") == 0) names.push_back(listing.substr(start, end - start));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string CodePageLine(unsigned code_page) const { return "code page " + std::to_string(code_page) + "\n"; }

  unsigned code_page_ = 0;
};

// The copies run in the locale's legacy code page, as Wine gives it (GetACP), and the programs as built in UTF-8:
// what every other test here relies on.
TEST_F(LegacyCodePageTest, TheCopiesRunInTheLegacyCodePage) {
  EXPECT_TRUE(code_page_ == 932 || code_page_ == 1250) << code_page_;
  ProgramResult built = Run("code_page_probe", {});
  EXPECT_EQ(built.out, CodePageLine(CP_UTF8));
  ProgramResult copy = RunLegacy("code_page_probe", {});
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.out, CodePageLine(code_page_));
}

TEST_F(LegacyCodePageTest, ArgumentsArriveExactly) {
  const std::vector<std::string> names = {kJapan, kJapanInCodePage932, kLukasz, kLodzJapan, "API:alice"};
  ProgramResult copy = RunLegacy("code_page_probe", names);
  EXPECT_EQ(copy.status, 0) << copy.err;
  std::string expected = CodePageLine(code_page_);
  for (const std::string &name : names) expected += name + "\n";
  EXPECT_EQ(copy.out, expected);
}

// The faults as they were found: a name typed in the legacy code page destroyed the cache whose UTF-8 bytes it
// spelled, and a cache made there could not be found by its name from a UTF-8 program, which said it had
// destroyed it.
TEST_F(LegacyCodePageTest, OneTypedNameIsOneCacheInEveryCodePage) {
  Add(kJapan);
  ProgramResult swept = RunLegacy("credsweep", {"-c", kJapanInCodePage932});
  EXPECT_TRUE(Listed(kJapan)) << swept.err << Listing();

  ProgramResult added = RunLegacy("cctool", {"add", kTokyo, "alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(Listed(std::string(kTokyo) + "\n")) << Listing();
  swept = Sweep({"-c", kTokyo});
  EXPECT_EQ(swept.status, 0) << swept.err;

  Add(kLodzJapan);
  Add("API:Lodz");
  swept = RunLegacy("credsweep", {"-c", kLodzJapan});
  EXPECT_EQ(swept.status, 0) << swept.err;

  Add(kLukasz);
  Set("KRB5CCNAME", kLukasz);
  swept = RunLegacy("credsweep", {});
  EXPECT_EQ(swept.status, 0) << swept.err;

  // Only the two caches never named are left.
  EXPECT_EQ(Caches(), (std::vector<std::string>{"API:Lodz", kJapan}));
}

// The recorded default: written by a program in one code page, read by one in another, and the cache destroyed
// is the one that was switched to, never its look-alike ("API:Lukasz" for "API:Łukasz").
TEST_F(LegacyCodePageTest, TheRecordedDefaultIsTheCacheThatWasSwitchedTo) {
  Unset("KRB5CCNAME");
  Add(kLukasz);
  Add("API:Lukasz");
  ASSERT_EQ(Run("cctool", {"switch", kLukasz}).status, 0);
  ProgramResult shown = RunLegacy("cctool", {"default"});
  EXPECT_EQ(shown.out, std::string(kLukasz) + "\n") << shown.err;
  ProgramResult swept = RunLegacy("credsweep", {});
  EXPECT_EQ(swept.status, 0) << swept.err;
  EXPECT_FALSE(Listed(std::string(kLukasz) + "\n")) << Listing();
  EXPECT_TRUE(Listed("API:Lukasz\n")) << Listing();

  ProgramResult switched = RunLegacy("cctool", {"switch", kLodzJapan});
  EXPECT_EQ(switched.status, 0) << switched.err;
  shown = Run("cctool", {"default"});
  EXPECT_EQ(shown.out, std::string(kLodzJapan) + "\n") << shown.err;
}

// A program installed in a folder whose name no legacy code page holds finds the plug-in beside the core library.
TEST_F(LegacyCodePageTest, AnInstallationFolderOfAnyNameWorks) {
  const std::string folder = root_ + "\\" + kFolder;
  MakeCopies(fs::path(Wide(folder)));
  Add("API:alice");
  ProgramResult listed = RunLegacyIn(folder, "cctool", {"list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind("API:alice", 0), 0u) << listed.out << listed.err;
  ProgramResult swept = RunLegacyIn(folder, "credsweep", {"-c", "API:alice"});
  EXPECT_EQ(swept.status, 0) << swept.err;
  EXPECT_FALSE(Listed("API:alice")) << Listing();
}

// The messages of a program whose file is named in no legacy code page carry its name as it is.
TEST_F(LegacyCodePageTest, AProgramOfAnyNameSignsItsMessagesWithIt) {
  const std::string name = "\xC5\x81\xC3\xB3" "d\xC5\xBA";  // Łódź
  ASSERT_TRUE(CopyFileW((Legacy() / "credsweep.exe").wstring().c_str(), (Legacy() / Wide(name + ".exe")).wstring().c_str(),
                        FALSE));
  ProgramResult swept = RunLegacy(name, {"-c", "NOSUCHTYPE:alice"});
  EXPECT_EQ(swept.status, 1);
  EXPECT_EQ(swept.err.rfind(name + ": krb5_cc_resolve: ", 0), 0u) << swept.err;
}

// What no name can be made of, an argument or a variable that names a cache, a file or the store holding an
// unpaired surrogate, is refused before the program does anything.
TEST_F(LegacyCodePageTest, TextsThatAreNotUnicodeAreRefused) {
  ProgramResult refused = RunLegacy("code_page_probe", {"-c", kLoneSurrogate});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "code_page_probe: argument 2 is not a valid Unicode text (it holds an unpaired surrogate), so it names "
            "nothing exactly; nothing was done\n");

  Add("API:alice");
  for (const char *variable : {"KRB5CCNAME", "KRB5_CONFIG", "KRBCC_STORE"}) {
    SCOPED_TRACE(variable);
    Set(variable, kLoneSurrogate);
    refused = RunLegacy("credsweep", {"--all"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string("credsweep: the variable ") + variable +
                               " is not a valid Unicode text (it holds an unpaired surrogate), so it names nothing "
                               "exactly; nothing was done\n");
    Unset(variable);
  }
  Set("KRBCC_STORE", (fs::path(root_) / "store").string());
  Set("KRB5_CONFIG", config_);
  EXPECT_TRUE(Listed("API:alice")) << Listing();
}

}  // namespace
