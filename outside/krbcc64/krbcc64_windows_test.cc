// The store's Windows file layer as users meet it: store folders whose names lie outside the ANSI code page,
// paths past MAX_PATH, a cache file that another process holds open while it is replaced or destroyed, a
// store folder whose ACL lets everyone in, many writer processes at once, entries planted in the store,
// writers stopped or killed mid-write, and the line that names each problem of the store folder.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "outside/krbcc64/internal/fs_windows_support.h"
#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"
#include "platform/win32.h"
#include "tests/support/process.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>
#include <sddl.h>

namespace krbcc_testing {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

void SetWideEnv(const wchar_t *name, const std::wstring &value) { _wputenv_s(name, value.c_str()); }

// The path (absolute, as every path of these tests) with the prefix that lifts MAX_PATH, for the tests' own
// file calls.
std::wstring Long(const fs::path &path) { return L"\\\\?\\" + path.wstring(); }

std::string Utf8(const std::wstring &text) {
  std::string out(text.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0],
                              static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? n : 0);
  return out;
}

bool Exists(const fs::path &path) { return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every name in the folder (not "." or ".."), sorted; empty when the folder cannot be read.
std::vector<std::wstring> Entries(const fs::path &folder) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((Long(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) out.push_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(out.begin(), out.end());
  return out;
}

// Removes a tree whose paths may be longer than the runtime's own calls accept.
void RemoveTree(const fs::path &folder) {
  for (const std::wstring &name : Entries(folder)) {
    fs::path child = folder / name;
    if (GetFileAttributesW(Long(child).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(child);
    } else {
      DeleteFileW(Long(child).c_str());
    }
  }
  RemoveDirectoryW(Long(folder).c_str());
}

bool MakeFolders(const fs::path &folder) {
  if (Exists(folder)) return true;
  if (!MakeFolders(folder.parent_path())) return false;
  return CreateDirectoryW(Long(folder).c_str(), nullptr) != 0;
}

// The store file of a short cache name: "c", the name's bytes in hex, ".cc".
std::wstring CacheFileName(const std::string &name) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out = L"c";
  for (unsigned char c : name) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + L".cc";
}

// A context of its own for the store KRBCC_STORE names now, shut down however the test ends (a store's lock
// file still open keeps its folder from being removed).
class ScopedContext {
 public:
  ScopedContext() {
    cc_int32 supported = 0;
    char *vendor = nullptr;
    if (cc_initialize(&context_, CC_API_VER_2, &supported, &vendor) != CC_NOERROR) context_ = nullptr;
  }
  ~ScopedContext() {
    if (context_ != nullptr) cc_shutdown(&context_);
  }
  ScopedContext(const ScopedContext &) = delete;
  ScopedContext &operator=(const ScopedContext &) = delete;
  operator apiCB *() const { return context_; }

 private:
  apiCB *context_ = nullptr;
};

std::string Principal(apiCB *context, const std::string &name) {
  ccache_p *handle = nullptr;
  cc_result result = cc_open(context, name.c_str(), CC_CRED_V5, 0, &handle);
  if (result != CC_NOERROR) return "error " + std::to_string(result);
  char *principal = nullptr;
  result = cc_get_principal(context, handle, &principal);
  std::string out = result == CC_NOERROR ? principal : "error " + std::to_string(result);
  if (principal != nullptr) cc_free_principal(context, &principal);
  cc_close(context, &handle);
  return out;
}

class StoreWindowsTest : public StoreTest {
 protected:
  // The runtime's own removal cannot reach past MAX_PATH, so the tree goes first, with the context that holds
  // the store's lock file.
  void TearDown() override {
    if (context_ != nullptr) cc_shutdown(&context_);
    RemoveTree(root_);
    StoreTest::TearDown();
  }
};

using StoreWindowsPathTest = StoreWindowsTest;

// A folder named outside the ANSI code page is used exactly as named: never refused, never bent by best-fit
// conversion into another folder (such as another user's profile) that happens to exist.
struct ForeignFolder {
  const wchar_t *name;
  const wchar_t *ansi_look_alike;  // what the code page would make of it, created beforehand as a decoy
};
constexpr ForeignFolder kForeignFolders[] = {
    {L"\x041f\x043e\x043b\x044c\x0437\x043e\x0432\x0430\x0442\x0435\x043b\x044c", L"????????????"},  // Пользователь
    {L"\x0141ukasz", L"Lukasz"},
    {L"\x65e5\x672c", L"??"},
};

TEST_F(StoreWindowsPathTest, StoreFolderOutsideTheCodePageIsUsedAsNamed) {
  for (const ForeignFolder &folder : kForeignFolders) {
    const fs::path store = root_ / folder.name / L"store";
    if (wcschr(folder.ansi_look_alike, L'?') == nullptr) MakeFolders(root_ / folder.ansi_look_alike);
    MakeFolders(store.parent_path());
    SetWideEnv(L"KRBCC_STORE", store.wstring());
    ScopedContext context;
    ASSERT_NE(context, nullptr) << Utf8(folder.name);
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_create(context, "alice", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
    V5Sample sample("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
    EXPECT_EQ(cc_store(context, handle, sample.Union()), CC_NOERROR);
    cc_close(context, &handle);
    EXPECT_TRUE(Exists(store / CacheFileName("alice")));
    if (wcschr(folder.ansi_look_alike, L'?') == nullptr) {
      EXPECT_EQ(Entries(root_ / folder.ansi_look_alike), std::vector<std::wstring>{});
    }
  }
}

// The default store lies in %LOCALAPPDATA%, which the profile's name may put outside the code page; its
// missing folders are made, and a second process finds the same store.
TEST_F(StoreWindowsPathTest, DefaultStoreInAProfileOutsideTheCodePage) {
  SetWideEnv(L"KRBCC_STORE", L"");
  for (const ForeignFolder &folder : kForeignFolders) {
    const fs::path local = root_ / folder.name / L"AppData" / L"Local";
    if (wcschr(folder.ansi_look_alike, L'?') == nullptr) {
      MakeFolders(root_ / folder.ansi_look_alike / L"AppData" / L"Local");
    }
    SetWideEnv(L"LOCALAPPDATA", local.wstring());
    Child child;
    ASSERT_TRUE(StartProgram("krbcc64_helper", {"store", "alice", "alice@EXAMPLE.ORG", "2", "host"}, &child));
    ASSERT_EQ(WaitChild(&child), 0) << Utf8(folder.name);
    EXPECT_TRUE(Exists(local / L"krbcc64" / CacheFileName("alice")));
    ScopedContext context;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Principal(context, "alice"), "alice@EXAMPLE.ORG");
    if (wcschr(folder.ansi_look_alike, L'?') == nullptr) {
      EXPECT_EQ(Entries(root_ / folder.ansi_look_alike / L"AppData" / L"Local"), std::vector<std::wstring>{});
    }
  }
}

// A folder of `length` characters below the test's root, in components short enough for any file system.
fs::path FolderOfLength(const fs::path &root, size_t length) {
  fs::path folder = root;
  while (folder.wstring().size() + 1 < length) {
    size_t left = length - folder.wstring().size() - 1;
    folder /= std::wstring(std::min<size_t>(left, 100), L'd');
  }
  return folder;
}

TEST_F(StoreWindowsPathTest, FoldersAndNamesPastMaxPath) {
  struct Case {
    size_t folder_length;
    size_t name_length;  // names of up to 48 bytes are spelt out in the file name, longer ones hashed
  };
  for (const Case &c : {Case{180, 40}, Case{180, 60}, Case{300, 10}, Case{300, 48}}) {
    const fs::path store = FolderOfLength(root_ / std::to_string(c.folder_length), c.folder_length);
    ASSERT_TRUE(MakeFolders(store.parent_path()));
    SetWideEnv(L"KRBCC_STORE", store.wstring());
    const std::string name(c.name_length, 'n');
    SCOPED_TRACE("folder of " + std::to_string(c.folder_length) + ", name of " + std::to_string(c.name_length));
    ScopedContext context;
    ASSERT_NE(context, nullptr);
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_create(context, name.c_str(), "old@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
    V5Sample sample("old@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
    EXPECT_EQ(cc_store(context, handle, sample.Union()), CC_NOERROR);
    cc_close(context, &handle);
    // A replacement goes through a temporary file with a longer name still.
    ASSERT_EQ(cc_create(context, name.c_str(), "new@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
    EXPECT_EQ(Principal(context, name), "new@EXAMPLE.ORG");
    ccache_cit *it = nullptr;
    ASSERT_EQ(cc_seq_fetch_NCs_begin(context, &it), CC_NOERROR);
    ccache_p *listed = nullptr;
    ASSERT_EQ(cc_seq_fetch_NCs_next(context, &listed, it), CC_NOERROR);
    char *listed_name = nullptr;
    ASSERT_EQ(cc_get_name(context, listed, &listed_name), CC_NOERROR);
    EXPECT_EQ(std::string(listed_name), name);
    cc_free_name(context, &listed_name);
    cc_close(context, &listed);
    cc_seq_fetch_NCs_end(context, &it);
    EXPECT_EQ(cc_destroy(context, &handle), CC_NOERROR);
    EXPECT_EQ(Principal(context, name), "error " + std::to_string(CC_NO_EXIST));
    std::vector<std::wstring> left = Entries(store);
    EXPECT_TRUE(
        std::none_of(left.begin(), left.end(), [](const std::wstring &f) { return f.find(L".cc") != f.npos; }));
  }
}

using StoreWindowsShareTest = StoreWindowsTest;

// Another process holding a cache file open the way readers do (full sharing), until told to let go; with
// `lock_at`, holding an exclusive lock on that byte of the file too; with `share_delete` false, sharing it for
// reading and writing only.
class Holder {
 public:
  Holder(const fs::path &file, const fs::path &root, long long lock_at = -1, bool share_delete = true)
      : marker_(root / "held"), release_(root / "release") {
    fs::remove(marker_);
    fs::remove(release_);
    std::vector<std::string> args = {share_delete ? "hold" : "holdnodelete", file.string(), marker_.string(),
                                     release_.string()};
    if (lock_at >= 0) {
      args = {"lockbyte", file.string(), std::to_string(lock_at), marker_.string(), release_.string()};
    }
    started_ = StartProgram("krbcc64_win_helper", args, &child_);
    for (int i = 0; started_ && i < 3000 && !fs::exists(marker_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Holder() { Release(); }
  bool Holding() const { return started_ && fs::exists(marker_); }
  // Lets go of the file a moment from now, while the caller is busy with it.
  void ReleaseSoon() {
    releaser_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ofstream(release_).put('x');
    });
  }
  int Release() {
    if (releaser_.joinable()) releaser_.join();
    if (!started_) return -100;
    std::ofstream(release_).put('x');
    started_ = false;
    return WaitChild(&child_);
  }

 private:
  fs::path marker_, release_;
  Child child_;
  bool started_ = false;
  std::thread releaser_;
};

TEST_F(StoreWindowsShareTest, CacheFileHeldOpenByAnotherProcessWhileItIsReplacedAndDestroyed) {
  ccache_p *handle = Create("alice", "old@EXAMPLE.ORG");
  V5Sample sample("old@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  cc_close(Context(), &handle);
  const fs::path file = store_ / CacheFileName("alice");
  {
    Holder holder(file, root_);
    ASSERT_TRUE(holder.Holding());
    holder.ReleaseSoon();
    handle = Create("alice", "new@EXAMPLE.ORG");
    EXPECT_EQ(holder.Release(), 0);
  }
  EXPECT_EQ(Principal(Context(), "alice"), "new@EXAMPLE.ORG");
  EXPECT_EQ(Creds("alice"), Strings{});
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  {
    // A destroyed cache's name is free at once, even while its old file is still open elsewhere.
    Holder holder(file, root_);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
    EXPECT_EQ(CacheNames(), Strings{});
    handle = Create("alice", "again@EXAMPLE.ORG");
    EXPECT_EQ(Principal(Context(), "alice"), "again@EXAMPLE.ORG");
    EXPECT_EQ(holder.Release(), 0);
  }
  cc_close(Context(), &handle);
  // Nothing of the old files is left once the holder has let go.
  std::vector<std::wstring> files = Entries(store_);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::wstring &f) { return f.find(L".cc") != f.npos; }),
            1);
}

// A program that keeps a cache file open without letting it be removed or replaced: destroying the cache and
// making it afresh fail with the write error they always gave, and each says why in a line of its own.
TEST_F(StoreWindowsShareTest, ACacheFileAnotherProgramHoldsOpenIsSaidToBeHeldOpen) {
  ccache_p *handle = Create("alice", "old@EXAMPLE.ORG");
  V5Sample sample("old@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  const fs::path file = store_ / CacheFileName("alice");
  {
    Holder holder(file, root_, -1, /*share_delete=*/false);
    ASSERT_TRUE(holder.Holding());
    testing::internal::CaptureStderr();
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_WRITE);
    EXPECT_EQ(cc_create(Context(), "alice", "new@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_WRITE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krbcc64: cannot remove " + file.string() + ": another program holds it open\n" +
                  "krbcc64: cannot replace " + file.string() + ": another program holds it open\n");
    EXPECT_EQ(holder.Release(), 0);
  }
  EXPECT_EQ(Principal(Context(), "alice"), "old@EXAMPLE.ORG");
  EXPECT_EQ(Creds("alice"), Strings{"v5:host/a@EXAMPLE.ORG"});
  ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &handle), CC_NOERROR);
  EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
}

// A rewrite that meets a program holding the cache file open without delete sharing for a moment completes
// once the program lets go.
TEST_F(StoreWindowsShareTest, ARewriteCompletesOnceAProgramHoldingTheFileLetsGo) {
  ccache_p *handle = Create("alice", "old@EXAMPLE.ORG");
  cc_close(Context(), &handle);
  Holder holder(store_ / CacheFileName("alice"), root_, -1, /*share_delete=*/false);
  ASSERT_TRUE(holder.Holding());
  holder.ReleaseSoon();
  EXPECT_EQ(cc_create(Context(), "alice", "new@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(Principal(Context(), "alice"), "new@EXAMPLE.ORG");
  cc_close(Context(), &handle);
}

// While the holder keeps the file open for longer than a replacement may wait, the replacement either
// completes or fails having changed nothing.
TEST_F(StoreWindowsShareTest, ReplacementThatCannotFinishChangesNothing) {
  ccache_p *handle = Create("alice", "old@EXAMPLE.ORG");
  V5Sample sample("old@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  cc_close(Context(), &handle);
  Holder holder(store_ / CacheFileName("alice"), root_);
  ASSERT_TRUE(holder.Holding());
  cc_result result = cc_create(Context(), "alice", "new@EXAMPLE.ORG", CC_CRED_V5, 0, &handle);
  if (result == CC_NOERROR) {
    EXPECT_EQ(Principal(Context(), "alice"), "new@EXAMPLE.ORG");
    cc_close(Context(), &handle);
  } else {
    EXPECT_EQ(result, CC_WRITE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(Principal(Context(), "alice"), "old@EXAMPLE.ORG");
    EXPECT_EQ(Creds("alice"), Strings{"v5:host/a@EXAMPLE.ORG"});
  }
  EXPECT_EQ(holder.Release(), 0);
  std::vector<std::wstring> files = Entries(store_);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::wstring &f) { return f.find(L".cc") != f.npos; }),
            1);
}

using StoreWindowsChangeTimeTest = StoreWindowsTest;

// Another process holds the change time's lock (byte 0 of the store's lock file) and does not let go: every
// change is still made and reported made, and the store's time moves on with each one.
TEST_F(StoreWindowsChangeTimeTest, AChangeTimeLockHeldByAnotherProcessFailsNoChange) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  Context();
  cc_time_t last = 0;
  {
    Holder holder(store_ / "locks", root_, 0);
    ASSERT_TRUE(holder.Holding());
    EveryChangeMovesTheTimeOn("alice", &last);
    EXPECT_EQ(holder.Release(), 0);
  }
  // Once the lock is free again the time goes on from where it was.
  EveryChangeMovesTheTimeOn("bob", &last);
}

// While another process holds the change-time record, thousands of changes keep the change time near the clock
// and the marks file within its slots, and the first change after it lets go goes on from there.
TEST_F(StoreWindowsChangeTimeTest, TheMarksFileStaysSmallWhileTheRecordIsHeld) {
  Context();
  cc_time_t before = 0;
  {
    Holder holder(store_ / "locks", root_, 0);
    ASSERT_TRUE(holder.Holding());
    ManyChangesKeepTheTimeNearTheClock(2000);
    ASSERT_EQ(cc_get_change_time(Context(), &before), CC_NOERROR);
    EXPECT_EQ(holder.Release(), 0);
  }
  TheTimeGoesOnFrom(before);
}

using StoreWindowsAclTest = StoreWindowsTest;

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct Security {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ~Security() { LocalFree(descriptor); }
};

bool ReadSecurity(const fs::path &path, Security *out) {
  HANDLE handle =
      CreateFileW(Long(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &out->owner, nullptr, &out->dacl, nullptr, &out->descriptor);
  CloseHandle(handle);
  return error == ERROR_SUCCESS;
}

std::vector<char> CurrentUser() {
  std::vector<char> buffer(256);
  HANDLE token;
  DWORD length = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length))
    buffer.clear();
  CloseHandle(token);
  return buffer;
}

std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string out = text;
  LocalFree(text);
  return out;
}

// Who besides the user and SYSTEM may do more than read or list what is there, as "SID:mask" texts.
constexpr DWORD kReadOnly = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
Strings OthersWhoMayWrite(const Security &security, PSID user, DWORD *others_any) {
  Strings out;
  *others_any = 0;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  if (security.dacl == nullptr) out.push_back("no DACL: everyone may do anything");
  for (DWORD i = 0; security.dacl != nullptr && i < security.dacl->AceCount; ++i) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(security.dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      continue;
    }
    ACCESS_ALLOWED_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
    PSID sid = &ace->SidStart;
    if (EqualSid(sid, user) || EqualSid(sid, system)) continue;
    *others_any |= ace->Mask;
    if ((ace->Mask & ~kReadOnly) != 0) out.push_back(SidText(sid) + ":" + std::to_string(ace->Mask));
  }
  FreeSid(system);
  return out;
}

// Whether anyone but `user` may write in `path`.
bool OthersMayWrite(const fs::path &path, PSID user) {
  Security security;
  DWORD others = 0;
  return ReadSecurity(path, &security) && !OthersWhoMayWrite(security, user, &others).empty();
}

// A store folder made where the inherited ACL lets every user in (as under C:\ProgramData or C:\temp) is
// closed to everyone but the user (and SYSTEM) before a key is written into it.
TEST_F(StoreWindowsAclTest, StoreFolderOpenToEveryoneIsClosedToOthers) {
  PSECURITY_DESCRIPTOR open = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL everyone = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(open, &present, &everyone, &defaulted));
  ASSERT_TRUE(CreateDirectoryW(Long(store_).c_str(), nullptr));
  std::wstring folder = store_.wstring();
  EXPECT_EQ(SetNamedSecurityInfoW(&folder[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, everyone,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(open);
  std::vector<char> user = CurrentUser();
  ASSERT_FALSE(user.empty());
  PSID user_sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
  ASSERT_TRUE(OthersMayWrite(store_, user_sid)) << "the folder was not made open";
  DWORD others = 0;
  ccache_p *handle = Create("alice");
  cc_close(Context(), &handle);
  for (const fs::path &path : {store_, store_ / CacheFileName("alice")}) {
    Security after;
    ASSERT_TRUE(ReadSecurity(path, &after)) << path;
    EXPECT_TRUE(EqualSid(after.owner, user_sid)) << SidText(after.owner);
    EXPECT_EQ(OthersWhoMayWrite(after, user_sid, &others), Strings{}) << path;
    // Wine keeps no ACL of its own: it shows one made from the Unix mode bits, which always lets everyone read
    // and list.  Windows keeps the one the store set: the user's and SYSTEM's, protected from inheritance.
    if (!UnderWine()) {
      EXPECT_EQ(others, 0u) << path;
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      GetSecurityDescriptorControl(after.descriptor, &control, &revision);
      if (path == store_) {
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << path;
      }
    }
  }
}

// A private store folder later given one more entry that lets everyone in is narrowed again before the next
// process uses it.
TEST_F(StoreWindowsAclTest, AnEntryLettingEveryoneInIsTakenOutBeforeUse) {
  ccache_p *handle = Create("alice");
  cc_close(Context(), &handle);
  std::wstring folder = store_.wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESSW everyone = {};
  everyone.grfAccessPermissions = GENERIC_ALL;
  everyone.grfAccessMode = GRANT_ACCESS;
  everyone.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
  PACL widened = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &everyone, dacl, &widened), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetNamedSecurityInfoW(&folder[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, widened,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(widened);
  LocalFree(descriptor);
  std::vector<char> user = CurrentUser();
  ASSERT_FALSE(user.empty());
  PSID user_sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
  ASSERT_TRUE(OthersMayWrite(store_, user_sid)) << "the entry was not added";
  // Another process, the first to use the store since.
  ASSERT_EQ(RunHelper({"store", "bob", "bob@EXAMPLE.ORG", "1", "host"}), 0);
  EXPECT_FALSE(OthersMayWrite(store_, user_sid));
}

using StoreWindowsLockTest = StoreWindowsTest;

// Writers that wait their turn get it: 32 processes at once, 16 of them on one cache, each storing one
// credential after another, and not one store gives up.  A writer that waits in turn waits for the turns of
// those ahead of it; one that merely retries can lose every race to writers that let go and take the lock
// again at once.  The wait is far longer than the turns ahead of a writer take even on a loaded machine (each
// store flushes the disk, which other work can slow to a crawl), so only a writer that is passed over gives up.
TEST_F(StoreWindowsLockTest, ManyWriterProcessesAllGetTheirTurn) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "30000");
  constexpr int kShared = 16, kOwn = 16, kEach = 100;
  ccache_p *handle = Create("shared");
  cc_close(Context(), &handle);
  std::vector<Child> children(kShared + kOwn);
  for (int w = 0; w < kShared + kOwn; ++w) {
    std::string cache = w < kShared ? "shared" : "own" + std::to_string(w);
    ASSERT_TRUE(StartProgram("krbcc64_helper",
                             {"store", cache, "alice@EXAMPLE.ORG", std::to_string(kEach), "w" + std::to_string(w)},
                             &children[w]));
  }
  int failed = 0;
  for (Child &child : children) failed += WaitChild(&child) != 0;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Creds("shared").size(), static_cast<size_t>(kShared * kEach));
  for (int w = kShared; w < kShared + kOwn; ++w) {
    EXPECT_EQ(Creds("own" + std::to_string(w)).size(), static_cast<size_t>(kEach)) << w;
  }
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A waiter stopped in its turn (by a debugger, say) holds up no one once the lock is free: the next waiter
// takes the free lock past it.
TEST_F(StoreWindowsLockTest, AWaiterStoppedInItsTurnKeepsNoOneFromAFreeLock) {
  ccache_p *handle = Create("alice");
  const fs::path marker = root_ / "locked";
  Child holder, waiter;
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"lock", "alice", "3", marker.string(), "60000"}, &holder));
  for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  SetEnv("KRBCC_LOCK_WAIT_MS", "60000");
  ASSERT_TRUE(StartProgram("krbcc64_helper", {"store", "alice", "alice@EXAMPLE.ORG", "1", "late"}, &waiter));
  // Time to start and get in line: should it still be on its way, the test shows less, but never fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(StopChild(&waiter));
  KillChild(&holder);
  SetEnv("KRBCC_LOCK_WAIT_MS", "3000");
  V5Sample sample("alice@EXAMPLE.ORG", "host/now", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  cc_close(Context(), &handle);
  KillChild(&waiter);
}

using StoreWindowsRefusalTest = StoreWindowsTest;

// What a test can plant in place of a cache file on Windows, given a healthy cache file of this user outside
// the store; false when the host cannot make it (Wine makes no reparse points, and it shows the host's own
// symbolic links as plain files).
struct Plant {
  const char *what;
  std::function<bool(const fs::path &at, const fs::path &outside)> make;
  bool on_host = false;  // made and removed by the host's own programs
};

const Plant kPlants[] = {
    {"a second name of a file",
     [](const fs::path &at, const fs::path &outside) {
       return CreateHardLinkW(Long(at).c_str(), Long(outside).c_str(), nullptr) != 0;
     }},
    {"a symbolic link",
     [](const fs::path &at, const fs::path &outside) {
       constexpr DWORD kUnprivileged = 0x2;  // allowed in developer mode
       return CreateSymbolicLinkW(at.wstring().c_str(), outside.wstring().c_str(), kUnprivileged) && Exists(at);
     }},
    {"a symbolic link of the host",
     [](const fs::path &at, const fs::path &outside) {
       return qwtest::HostSymlink(at, "../" + outside.filename().string());
     },
     true},
};

TEST_F(StoreWindowsRefusalTest, PlantedEntriesAreListedRefusedAndNeverFollowedOrWrittenInto) {
  const fs::path outside = AliceAndBobElsewhere();
  const std::string outside_bytes = ReadFile(outside);
  int planted = 0;
  for (const Plant &plant : kPlants) {
    const fs::path at = ShortCacheFile("bob");
    if (!plant.make(at, outside)) continue;
    ++planted;
    std::string said = EveryUseRefused("bob", {"alice", "bob"}, plant.what);
    // One line names the entry and why it is refused, however often it was met.
    EXPECT_EQ(Count(said, at.string()), 1u) << plant.what << ": " << said;
    EXPECT_EQ(said.rfind("krbcc64: not using " + at.string() + ": ", 0), 0u) << said;
    EXPECT_TRUE(Exists(at)) << plant.what;
    EXPECT_EQ(ReadFile(outside), outside_bytes) << plant.what;
    EXPECT_EQ(Creds("alice"), Strings{}) << plant.what;
    // Under Wine the system's own removal of a host's link would remove what it points to.
    EXPECT_TRUE(plant.on_host ? qwtest::HostRemove(at) : DeleteFileW(Long(at).c_str()) != 0) << plant.what;
  }
  EXPECT_GT(planted, 0);
}

// The folder's change time (100-nanosecond units), or 0 when it cannot be read.
uint64_t FolderChangeTime(const fs::path &folder) {
  HANDLE handle = CreateFileW(Long(folder).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  FILE_BASIC_INFO basic;
  bool read = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
  CloseHandle(handle);
  return read ? static_cast<uint64_t>(basic.ChangeTime.QuadPart) : 0;
}

// Waits until the folder's last change lies further back than the store asks before it remembers a check of an
// entry in it (twice that, for a clock that ticks coarsely): the clock gets there in the end however loaded the
// machine is, and nothing else here changes the folder.
void WaitUntilTheFolderHasSettled(const fs::path &folder) {
  for (;;) {
    uint64_t changed = FolderChangeTime(folder);
    ASSERT_NE(changed, 0u) << folder;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t clock = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    if (changed + 2 * krbcc::fs::kSettledFolder < clock) return;
    Sleep(10);
  }
}

// What the store remembers of a cache file it checked never passes a link that the host puts in its place:
// once this process has opened a cache (checked, in a folder that has not changed for a while, so the check is
// remembered) and opened it again, the host moves its file out of the store and puts a link at its name, and
// the next use refuses the link with the line it gives for a link met first, and writes into nothing.
TEST_F(StoreWindowsRefusalTest, ALinkPutInPlaceOfACacheFileCheckedBeforeIsRefused) {
  const fs::path other = AliceAndBobElsewhere();
  const std::string other_bytes = ReadFile(other);
  struct Case {
    const char *what;
    const char *cache;
    bool to_itself;  // the link leads to the moved file itself, or to another cache file of this user
  };
  const Case cases[] = {
      {"a link to the very file, moved out of the store", "carol", true},
      {"a link to another cache file of this user", "dave", false},
  };
  int planted = 0;
  for (const Case &c : cases) {
    const std::string principal = std::string(c.cache) + "@EXAMPLE.ORG";
    ccache_p *handle = Create(c.cache, principal.c_str());
    cc_close(Context(), &handle);
    const fs::path at = ShortCacheFile(c.cache);
    const std::string moved = std::string(c.cache) + "-moved";
    WaitUntilTheFolderHasSettled(store_);
    EXPECT_EQ(Principal(Context(), c.cache), principal) << c.what;
    EXPECT_EQ(Principal(Context(), c.cache), principal) << c.what;
    if (!qwtest::HostReplaceBySymlink(at, "../" + moved, "../" + (c.to_itself ? moved : other.filename().string()))) {
      continue;
    }
    ++planted;
    const std::string moved_bytes = ReadFile(root_ / moved);
    std::string said = EveryUseRefused(c.cache, {"alice", c.cache}, c.what);
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "krbcc64: not using " + at.string() + ": " + krbcc::fs::kLeadsElsewhere + "\n")
        << c.what << ": " << said;
    EXPECT_EQ(Count(said, at.string()), 1u) << c.what << ": " << said;
    EXPECT_EQ(ReadFile(root_ / moved), moved_bytes) << c.what;
    EXPECT_EQ(ReadFile(other), other_bytes) << c.what;
    EXPECT_TRUE(qwtest::HostRemove(at)) << c.what;
  }
  if (planted == 0) GTEST_SKIP() << "the host cannot put a link of its own in the store here";
}

using StoreWindowsFolderTest = StoreWindowsTest;

// Each way the store folder can fail a user has a line of its own, naming the folder and the cause.
// Under Wine: runs the host's chattr on the folder behind `folder` ("+i" makes it refuse every change, even to
// the administrator; "-i" undoes it).  False when it cannot be done here.
bool HostChattr(const fs::path &folder, const char *flag) {
  using ToUnix = char *(CDECL *)(LPCWSTR);
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (!UnderWine() || found == nullptr) return false;
  ToUnix to_unix;
  static_assert(sizeof to_unix == sizeof found);
  memcpy(&to_unix, &found, sizeof found);
  char *unix_path = to_unix(folder.wstring().c_str());
  if (unix_path == nullptr) return false;
  std::wstring command = L"start.exe /wait /unix /usr/bin/chattr " + fs::path(flag).wstring() + L" \"" +
                         fs::path(unix_path).wstring() + L"\"";
  HeapFree(GetProcessHeap(), 0, unix_path);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

// A store folder that refuses changes (made so by the host under Wine): a rename into it is refused, says so
// in its own line, and changes nothing; the reading still works.
TEST_F(StoreWindowsFolderTest, AFolderThatRefusesChangesIsToldInItsOwnLine) {
  ccache_p *handle = Create("alice", "old@EXAMPLE.ORG");
  cc_close(Context(), &handle);
  ASSERT_TRUE(fs::exists(store_ / "temporary"));
  if (!HostChattr(store_, "+i")) GTEST_SKIP() << "the host cannot make the folder refuse changes here";
  testing::internal::CaptureStderr();
  cc_result made = cc_create(Context(), "alice", "new@EXAMPLE.ORG", CC_CRED_V5, 0, &handle);
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(HostChattr(store_, "-i"));
  EXPECT_EQ(made, CC_WRITE);
  EXPECT_EQ(said.rfind("krbcc64: cannot write in the store folder " + store_.string() + ": ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(Principal(Context(), "alice"), "old@EXAMPLE.ORG");
}

TEST_F(StoreWindowsFolderTest, EachStoreFolderProblemIsToldInItsOwnLine) {
  struct Case {
    const char *what;
    std::function<void()> make;
    std::function<std::string()> said;  // the line, or its beginning where the system's own text follows
    bool whole;
  };
  const std::string store = store_.string();
  const std::string too_long = (root_ / std::string(1500, 'x')).string();
  const std::string unmade = (root_ / "no-such-parent" / "store").string();
  const Case cases[] = {
      {"a path too long", [&] { SetEnv("KRBCC_STORE", too_long.c_str()); },
       [] { return std::string("krbcc64: cannot use the folder KRBCC_STORE names: the path is too long\n"); }, true},
      {"a file in place of the folder",
       [&] {
         SetEnv("KRBCC_STORE", store.c_str());
         WriteFile(store_, "not a folder");
       },
       [&] { return "krbcc64: cannot use the store folder " + store + ": it is not a folder\n"; }, true},
      {"a folder that cannot be made", [&] { SetEnv("KRBCC_STORE", unmade.c_str()); },
       [&] { return "krbcc64: cannot create the folder " + unmade + ": "; }, false},
      {"no local application-data folder",
       [&] {
         SetEnv("KRBCC_STORE", "");
         SetEnv("LOCALAPPDATA", "");
       },
       [] {
         return std::string("krbcc64: no store folder: LOCALAPPDATA names no folder (KRBCC_STORE can name one)\n");
       },
       true},
      {"a relative local application-data folder",
       [&] {
         SetEnv("KRBCC_STORE", "");
         SetEnv("LOCALAPPDATA", "AppData\\Local");
       },
       [] {
         return std::string(
             "krbcc64: no store folder: LOCALAPPDATA (AppData\\Local) is not a full path (KRBCC_STORE can name "
             "one)\n");
       },
       true},
  };
  for (const Case &c : cases) {
    c.make();
    testing::internal::CaptureStderr();
    apiCB *context = nullptr;
    EXPECT_EQ(cc_initialize(&context, CC_API_VER_2, nullptr, nullptr), CC_IO) << c.what;
    std::string said = testing::internal::GetCapturedStderr();
    if (c.whole) {
      EXPECT_EQ(said, c.said()) << c.what;
    } else {
      EXPECT_EQ(said.rfind(c.said(), 0), 0u) << c.what << ": " << said;
      EXPECT_EQ(Count(said, "\n"), 1u) << c.what << ": " << said;
    }
    if (context != nullptr) cc_shutdown(&context);
  }
}

}  // namespace
}  // namespace krbcc_testing
