// The store where something other than a healthy cache of its own is met, on every host: damaged caches,
// entries it will not use, the longest names, a listing that fails part-way, one folder named several ways,
// and creates that keep what another process has just made.
#include <string.h>

#include <algorithm>
#include <functional>

#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The separator tells the host apart at compile time: it is '/' on POSIX and a backslash on
// Windows. It gates the one spelling below that needs a symbolic link.
constexpr bool kPosixHost = fs::path::preferred_separator == '/';

// Folds result and text into one string, so a single comparison covers both outcomes: the
// principal itself, or "error 4" when the call answers CC_IO.
std::string Principal(apiCB *context, ccache_p *handle) {
  char *text = nullptr;
  cc_result result = cc_get_principal(context, handle, &text);
  if (result != CC_NOERROR) return "error " + std::to_string(result);
  // The text is copied before cc_free_principal releases it and empties the slot; the returned
  // string does not depend on the library's memory.
  std::string out = text;
  cc_free_principal(context, &text);
  return out;
}

// The committed length recorded in a cache file's header (little-endian, bytes 16 to 23).
uint64_t CommittedLength(const std::string &file) {
  uint64_t value = 0;
  // Walks from byte 23 down to byte 16, so the lowest byte ends up lowest: bytes 00 02 followed by
  // zeros give 0x0200, 512. The cast keeps a byte of 0x80 or more from being sign-extended over
  // the higher bits. at() throws when the file is shorter than 24 bytes.
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file.at(16 + i));
  return value;
}

// Gives a cache file's header the committed length `value`, with the header's check made to match, as a writer
// whose file was damaged in just that field would leave it.
void SetCommittedLength(std::string *file, uint64_t value) {
  for (int i = 0; i < 8; ++i) (*file)[16 + i] = static_cast<char>(value >> (8 * i));
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 24; ++i) {
    crc ^= static_cast<unsigned char>((*file)[i]);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) (*file)[24 + i] = static_cast<char>(crc >> (8 * i));
}

using StoreCreateTest = StoreTest;

// Creates the same cache three times and keeps all three handles open, so the later checks can
// read the state through an older handle as well as through the newest one.
TEST_F(StoreCreateTest, KeepExistingOpensTheCacheAsItIsAndPlainCreateStillReplaces) {
  // The two names cover both kinds of cache file: a short name is spelt out in the file's name, a
  // 300-character one is kept inside a hash-named file.
  for (const std::string &name : {std::string("alice"), std::string(300, 'L')}) {
    ccache_p *first = nullptr;
    ASSERT_EQ(cc_create(Context(), name.c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &first),
              CC_NOERROR);
    V5Sample sample("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
    ASSERT_EQ(cc_store(Context(), first, sample.Union()), CC_NOERROR);
    // Made by someone else a moment ago: kept, principal and credential alike.
    ccache_p *second = nullptr;
    // "bob" is given as principal but must have no effect, because the cache is already there.
    ASSERT_EQ(cc_create(Context(), name.c_str(), "bob@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &second),
              CC_NOERROR);
    EXPECT_EQ(Principal(Context(), second), "alice@EXAMPLE.ORG");
    EXPECT_EQ(Creds(second), Strings{"v5:host/a@EXAMPLE.ORG"});
    // Without the flag the cache is made afresh, as it always was.
    ccache_p *third = Create(name, "carol@EXAMPLE.ORG");
    // The first handle stands for the cache's name, not for the contents it was opened on, so it
    // reads the principal set by the third create.
    EXPECT_EQ(Principal(Context(), first), "carol@EXAMPLE.ORG");
    EXPECT_EQ(Creds(third), Strings{});
    for (ccache_p *handle : {first, second, third}) cc_close(Context(), &handle);
  }
}

TEST_F(StoreCreateTest, KeepExistingOnACacheWithADamagedPrincipalIsABadFormatAndLeavesTheFile) {
  ccache_p *handle = Create("alice");
  V5Sample sample("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  cc_close(Context(), &handle);
  // The sum below is 63. The cache's name "alice" starts at byte 52 and takes five bytes, four
  // more follow, and the principal's text starts at 61. Byte 63 is therefore its 'i', which
  // becomes 'h': still readable text of the same length, so a length check alone would not notice.
  std::string bytes = ReadFile(ShortCacheFile("alice"));
  bytes[32 + 12 + 4 + 4 + 5 + 4 + 2] ^= 0x01;  // inside the principal's text
  WriteFile(ShortCacheFile("alice"), bytes);
  EXPECT_EQ(cc_create(Context(), "alice", "bob@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &handle),
            CC_FORMAT);
  EXPECT_EQ(handle, nullptr);
  // The whole file is compared: a refused create must neither replace the damaged cache nor repair
  // part of it.
  EXPECT_EQ(ReadFile(ShortCacheFile("alice")), bytes);
}

// No cache is made before the children start, so the creation itself is raced. A child that
// replaced the cache instead of keeping it would drop what the others had already stored, and some
// of the 16 * 5 = 80 credentials would be missing.
TEST_F(StoreCreateTest, ProcessesCreatingOneCacheAtOnceLoseNothing) {
  constexpr int kWriters = 16, kEach = 5;
  // Sized before the loop, so the addresses handed to StartProgram stay valid while the other
  // children are started.
  std::vector<Child> children(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(StartProgram(
        "krbcc64_helper", {"addkeep", "shared", "alice@EXAMPLE.ORG", std::to_string(kEach), "w" + std::to_string(w)},
        &children[w]));
  }
  for (Child &child : children) EXPECT_EQ(WaitChild(&child), 0);
  Strings creds = Creds("shared");
  Strings expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i)
      expected.push_back("v5:w" + std::to_string(w) + "/" + std::to_string(i) + "@EXAMPLE.ORG");
  }
  // The order in which the processes append is not fixed, so both lists are sorted and only their
  // contents are compared.
  std::sort(creds.begin(), creds.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(creds, expected);
}

using StoreDamageTest = StoreTest;

TEST_F(StoreDamageTest, StoreIntoADamagedCacheIsABadFormatChangesNothingAndTheCacheCanBeDestroyed) {
  // Each case edits the file's bytes in place. The first lands near the end, in the last record;
  // the second changes byte 54, the 'c' of "victim"; the third leaves the file 7 bytes shorter
  // than the length its header records.
  struct Case {
    const char *what;
    std::function<void(std::string &)> spoil;
  } cases[] = {
      {"a flipped byte in the last credential", [](std::string &b) { b[b.size() - 30] ^= 0x40; }},
      {"a flipped byte in the cache's own name", [](std::string &b) { b[32 + 12 + 4 + 4 + 2] ^= 0x01; }},
      {"the committed part cut short", [](std::string &b) { b.resize(b.size() - 7); }},
  };
  // Every round ends by destroying "victim", so the next one starts from a new, healthy file.
  for (const Case &c : cases) {
    ccache_p *handle = Create("victim");
    for (int i = 0; i < 2; ++i) {
      V5Sample sample("alice@EXAMPLE.ORG", ("host/" + std::to_string(i)).c_str(), i);
      ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
    }
    cc_close(Context(), &handle);
    std::string bytes = ReadFile(ShortCacheFile("victim"));
    c.spoil(bytes);
    WriteFile(ShortCacheFile("victim"), bytes);
    // Opening succeeds on a damaged cache. The damage is reported by the calls that need the
    // contents, and a caller must be able to get a handle in order to destroy the cache.
    ASSERT_EQ(cc_open(Context(), "victim", CC_CRED_V5, 0, &handle), CC_NOERROR) << c.what;
    V5Sample later("alice@EXAMPLE.ORG", "host/later", 9);
    EXPECT_EQ(cc_store(Context(), handle, later.Union()), CC_FORMAT) << c.what;
    EXPECT_EQ(ReadFile(ShortCacheFile("victim")), bytes) << c.what;
    // 7 is the number of CC_FORMAT, in the form Creds uses to report a failed read.
    EXPECT_EQ(Creds(handle), Strings{"error 7"}) << c.what;
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << c.what;
    EXPECT_TRUE(CacheFiles().empty()) << c.what;
  }
}

// A handle skips the check of a file that only its own appends touched, so each of these must show as a change.
TEST_F(StoreDamageTest, AHandleThatStoredBeforeStillSeesDamageDoneSince) {
  struct Case {
    const char *what;
    std::function<void(const std::filesystem::path &, std::string &)> spoil;
  } cases[] = {
      {"the file cut short",
       [](const std::filesystem::path &file, std::string &b) {
         b.resize(b.size() - 5);
         WriteFile(file, b);
       }},
      {"a byte flipped in place, the size kept",
       [](const std::filesystem::path &file, std::string &b) {
         b[b.size() - 30] ^= 0x40;
         WriteFile(file, b);
       }},
      {"a damaged copy of the same size renamed over it",
       [](const std::filesystem::path &file, std::string &b) {
         b[b.size() - 30] ^= 0x40;
         std::filesystem::path copy = file.parent_path() / "temporary" / "planted";
         WriteFile(copy, b);
         std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         std::filesystem::rename(copy, file);
       }},
  };
  for (const Case &c : cases) {
    ccache_p *handle = Create("victim");
    V5Sample one("alice@EXAMPLE.ORG", "host/one", 1);
    ASSERT_EQ(cc_store(Context(), handle, one.Union()), CC_NOERROR) << c.what;
    std::string bytes = ReadFile(ShortCacheFile("victim"));
    c.spoil(ShortCacheFile("victim"), bytes);
    V5Sample two("alice@EXAMPLE.ORG", "host/two", 2);
    EXPECT_EQ(cc_store(Context(), handle, two.Union()), CC_FORMAT) << c.what;
    EXPECT_EQ(ReadFile(ShortCacheFile("victim")), bytes) << c.what;
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << c.what;
  }
}

// A committed length that ends inside the cache's own record is damage, as a file cut there is: the cache opens
// (so that it can be destroyed), its principal and stores answer a bad format and leave the file, a create that
// keeps what exists refuses it, and the listing names a short-named one and cannot name a hash-named one.
TEST_F(StoreDamageTest, ACommittedLengthInsideTheCacheRecordIsDamageLikeAFileCutThere) {
  const std::string long_name(60, 'L');
  struct Case {
    const char *what;
    std::function<void(std::string &)> spoil;
  } cases[] = {
      {"the file cut inside its cache record", [](std::string &b) { b.resize(32 + 12); }},
      {"the committed length inside its cache record", [](std::string &b) { SetCommittedLength(&b, 32 + 12); }},
  };
  for (const Case &c : cases) {
    for (const std::string &name : {std::string("victim"), long_name}) {
      ccache_p *handle = Create(name);
      V5Sample sample("alice@EXAMPLE.ORG", "host/one", 1);
      ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
      cc_close(Context(), &handle);
      std::vector<fs::path> files = CacheFiles();
      ASSERT_EQ(files.size(), 1u);
      std::string bytes = ReadFile(files[0]);
      c.spoil(bytes);
      WriteFile(files[0], bytes);
      ASSERT_EQ(cc_open(Context(), name.c_str(), CC_CRED_V5, 0, &handle), CC_NOERROR) << c.what;
      EXPECT_EQ(Principal(Context(), handle), "error 7") << c.what;
      EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_FORMAT) << c.what;
      ccache_p *kept = nullptr;
      EXPECT_EQ(cc_create(Context(), name.c_str(), "bob@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &kept),
                CC_FORMAT)
          << c.what;
      EXPECT_EQ(ReadFile(files[0]), bytes) << c.what;
      EXPECT_EQ(Walk(), name == long_name ? Strings{"error 4"} : Strings{name}) << c.what;
      EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << c.what;
      EXPECT_TRUE(CacheFiles().empty()) << c.what;
    }
  }
}

TEST_F(StoreDamageTest, BytesAKilledWriterLeftPastTheCommittedLengthAreCutByTheNextAppend) {
  ccache_p *handle = Create("alice");
  V5Sample one("a@R", "one@R", 1);
  ASSERT_EQ(cc_store(Context(), handle, one.Union()), CC_NOERROR);
  // Far more than the next record, as a writer killed between writing a long credential and committing it
  // leaves them: a session key among them must not stay behind in the file.
  const fs::path file = ShortCacheFile("alice");
  // The header is left as it was, so the committed length still points to the end of the first
  // record and the 4096 bytes lie beyond it.
  WriteFile(file, ReadFile(file) + std::string(4096, 'K'));
  V5Sample two("a@R", "two@R", 2);
  ASSERT_EQ(cc_store(Context(), handle, two.Union()), CC_NOERROR);
  std::string after = ReadFile(file);
  // Overwriting alone would not do: the second record covers just the start of the tail, and the
  // file would stay longer than its committed length.
  EXPECT_EQ(after.size(), CommittedLength(after));
  EXPECT_EQ(after.find("KKKKKKKK"), std::string::npos);
  EXPECT_EQ(Creds(handle), (Strings{"v5:one@R", "v5:two@R"}));
  cc_close(Context(), &handle);
}

using StoreListingTest = StoreTest;

TEST_F(StoreListingTest, EveryNameTheStoreAcceptsIsListedWhateverItsLength) {
  // The lengths sit on both sides of places where handling may change: 48 and 49, 1019 and 1020,
  // and 65535 as the longest. A name of 70000 is refused as CC_BADNAME.
  Strings names = {"short",
                   std::string(48, 'g'),
                   std::string(49, 'h'),
                   std::string(1019, 'a'),
                   std::string(1020, 'b'),
                   std::string(1024, 'c'),
                   std::string(4096, 'd'),
                   std::string(65535, 'e'),
                   "\x01" + std::string(2000, 'f')};  // sorts first
  for (const std::string &name : names) {
    ccache_p *handle = Create(name);
    ASSERT_NE(handle, nullptr) << name.size();
    cc_close(Context(), &handle);
  }
  // Walk is expected to give the names in byte order, so the list is sorted the same way and
  // compared without sorting the result.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Walk(), names);
}

TEST_F(StoreListingTest, AFolderInPlaceOfACacheIsListedAndEveryUseOfItIsRefused) {
  for (const char *name : {"alice", "carol"}) {
    ccache_p *handle = Create(name);
    cc_close(Context(), &handle);
  }
  fs::create_directory(ShortCacheFile("bob"));
  EXPECT_EQ(Walk(), (Strings{"alice", "bob", "carol"}));
  // The handle has to come from the listing, because cc_open refuses this name, as checked further
  // down.
  ccache_p *bob = ListedHandle("bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(Principal(Context(), bob), "error 4");
  cc_int32 version = 0;
  EXPECT_EQ(cc_get_cred_version(Context(), bob, &version), CC_IO);
  V5Sample sample("bob@EXAMPLE.ORG", "host/b", 1);
  EXPECT_EQ(cc_store(Context(), bob, sample.Union()), CC_IO);
  EXPECT_EQ(cc_remove_cred(Context(), bob, sample.Union()), CC_IO);
  EXPECT_EQ(Creds(bob), Strings{"error 4"});
  EXPECT_EQ(cc_destroy(Context(), &bob), CC_IO);
  ccache_p *handle = nullptr;
  EXPECT_EQ(cc_open(Context(), "bob", CC_CRED_V5, 0, &handle), CC_IO);
  // Even the plain create, which replaces an existing cache, must not replace a folder.
  EXPECT_EQ(cc_create(Context(), "bob", "bob@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_IO);
  EXPECT_EQ(cc_create(Context(), "bob", "bob@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_KEEP_EXISTING, &handle), CC_IO);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(fs::is_directory(ShortCacheFile("bob")));
  EXPECT_EQ(Creds("alice"), Strings{});
}

TEST_F(StoreListingTest, AHashNamedFileThatCannotBeReadIsAnErrorOfItsOwnAndTheWalkGoesOn) {
  for (const char *name : {"a", "b"}) {
    ccache_p *handle = Create(name);
    cc_close(Context(), &handle);
  }
  // The name of a long-named cache lies inside its file; this one's cannot be learnt.
  WriteFile(store_ / ("h" + std::string(32, '0') + ".cc"), "not a cache file");
  // The unreadable entry takes a place in the listing as error 4 (CC_IO), and both readable caches
  // are still given.
  EXPECT_EQ(Walk(), (Strings{"a", "b", "error 4"}));
}

TEST_F(StoreListingTest, AListingErrorPartWayFailsTheWholeListing) {
  // The fifth entry read of every listing fails, after some caches were seen.
  SetEnv("KRBCC_FAULTS", "readdir:5");
  // Five caches put at least five entries in the folder, so the failing fifth read is reached.
  for (const char *name : {"a", "b", "c", "d", "e"}) {
    ccache_p *handle = Create(name);
    cc_close(Context(), &handle);
  }
  EXPECT_EQ(CacheFiles().size(), 5u);
  // The error comes from the begin call, not from a later step, so a caller is not handed a
  // shortened list that looks complete.
  EXPECT_EQ(Walk(), Strings{"begin error 4"});
}

using StoreFolderTest = StoreTest;

// One folder, however its path is written, is one store in a process: its handles exclude each other, and
// ending a context that named it one way keeps the locks taken through another.
TEST_F(StoreFolderTest, OneFolderNamedSeveralWaysIsOneStore) {
  SetEnv("KRBCC_LOCK_WAIT_MS", "100");
  // The first context is made before KRBCC_STORE changes, so it names the folder in the plain way.
  Context();
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"a trailing separator", store_.string() + static_cast<char>(fs::path::preferred_separator)},
      {"a dot inside", (root_ / "." / "store").string()},
      {"a way up and down again", (root_ / "store" / ".." / "store").string()},
  };
  if (kPosixHost) {
    fs::create_directory_symlink(root_, root_ / "link");
    spellings.push_back({"a linked parent", (root_ / "link" / "store").string()});
  }
  ccache_p *held = Create("alice");
  ASSERT_EQ(cc_lock_request(Context(), held, CC_LOCK_WRITER), CC_NOERROR);
  for (const auto &[what, spelling] : spellings) {
    SetEnv("KRBCC_STORE", spelling.c_str());
    apiCB *other = nullptr;
    ASSERT_EQ(cc_initialize(&other, CC_API_VER_2, nullptr, nullptr), CC_NOERROR) << what;
    ccache_p *handle = nullptr;
    // The conflict shows that both paths lead to the same lock. Were they taken for two stores,
    // the handles would not exclude each other.
    ASSERT_EQ(cc_open(other, "alice", CC_CRED_V5, 0, &handle), CC_LOCKED) << what;
    ccache_p *bob = nullptr;
    // A different cache can be made and locked through the second context, so the refusal above
    // concerns "alice" alone and not the whole store.
    ASSERT_EQ(cc_create(other, "bob", "bob@EXAMPLE.ORG", CC_CRED_V5, 0, &bob), CC_NOERROR) << what;
    EXPECT_EQ(cc_lock_request(other, bob, CC_LOCK_WRITER), CC_NOERROR) << what;
    cc_close(other, &bob);
    // Some locks belong to the process: POSIX record locks are dropped when the process closes any
    // descriptor of the file. Ending this context must not release the lock on "alice" in that
    // way.
    EXPECT_EQ(cc_shutdown(&other), CC_NOERROR);
    // The lock held through the first context still keeps another process out.
    EXPECT_EQ(RunHelper({"lock", "alice", "3", (root_ / "marker").string(), "0"}), 1) << what;
  }
  cc_close(Context(), &held);
}

}  // namespace
}  // namespace krbcc_testing
