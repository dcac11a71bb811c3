// The service's calls within one process: contexts, caches, credentials, iterators, locks, bad input,
// damaged files and the fault switch.
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {
namespace {

using Strings = std::vector<std::string>;

// Turns a null answer into the text "(null)", so a call that left its slot empty gives a readable
// mismatch in EXPECT_EQ; building a std::string from a null pointer is undefined.
std::string Text(char *text) { return text == nullptr ? "(null)" : text; }

using StoreServiceContextTest = StoreTest;

// Follows one context slot through its life: initialize fills it, shutdown ends the context and
// sets the slot to null, and a second shutdown finds nothing to end and answers CC_BAD_PARM.
// Initialize alone must also have made the store folder, as no cache has been created yet.
TEST_F(StoreServiceContextTest, InitializeGivesVersionVendorAndShutdownEmptiesSlot) {
  apiCB *context = nullptr;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  ASSERT_EQ(cc_initialize(&context, CC_API_VER_2, &supported, &vendor), CC_NOERROR);
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(supported, CC_API_VER_2);
  ASSERT_NE(vendor, nullptr);
  EXPECT_GT(strlen(vendor), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(store_));
  EXPECT_EQ(cc_shutdown(&context), CC_NOERROR);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(cc_shutdown(&context), CC_BAD_PARM);
  EXPECT_EQ(cc_shutdown(nullptr), CC_BAD_PARM);
}

// One handle variable serves all the refused opens and creates and is checked once at the end, so
// a single call that filled it by mistake fails the test. The empty folder then shows that no
// refused create left a file behind.
TEST_F(StoreServiceContextTest, OtherVersionsAndNullSlotsAreRefused) {
  apiCB *context = nullptr;
  cc_int32 supported = 0;
  EXPECT_EQ(cc_initialize(&context, 3, &supported, nullptr), CC_BAD_API_VERSION);
  // The supported version is filled in even on refusal, so a caller that asked for 3 learns which
  // version to ask for instead.
  EXPECT_EQ(supported, CC_API_VER_2);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(cc_initialize(nullptr, CC_API_VER_2, &supported, nullptr), CC_BAD_PARM);
  ccache_p *handle = nullptr;
  // The cache "x" does not exist, yet the answer is the version error and not CC_NO_EXIST, so the
  // version is judged before the cache is looked up. The refusal concerns the version of the
  // cache: V4 credentials can still be stored in a V5 cache, as StoredCredentialsComeBackWhole
  // does.
  EXPECT_EQ(cc_open(Context(), "x", CC_CRED_V4, 0, &handle), CC_BAD_API_VERSION);
  EXPECT_EQ(cc_create(Context(), "x", "p", 3, 0, &handle), CC_BAD_API_VERSION);
  EXPECT_EQ(cc_open(Context(), nullptr, CC_CRED_V5, 0, &handle), CC_BAD_PARM);
  EXPECT_EQ(cc_open(Context(), "x", CC_CRED_V5, 0, nullptr), CC_BAD_PARM);
  EXPECT_EQ(cc_open(nullptr, "x", CC_CRED_V5, 0, &handle), CC_BAD_PARM);
  EXPECT_EQ(cc_create(Context(), "x", nullptr, CC_CRED_V5, 0, &handle), CC_BAD_PARM);
  EXPECT_EQ(cc_create(Context(), nullptr, "p", CC_CRED_V5, 0, &handle), CC_BAD_PARM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(StoreServiceContextTest, StoreFolderIsPrivate) {
  Context();
  ccache_p *handle = Create("alice");
  cc_close(Context(), &handle);
  namespace fs = std::filesystem;
  // Only the owner may enter the folder or read a cache; the check is meaningful where the host has modes.
  fs::perms folder = fs::status(store_).permissions();
  // The handle is closed but the cache stays on disk, so its file can be inspected. The checked
  // at(0) throws when Create left no file, where plain indexing would be undefined.
  fs::perms file = fs::status(CacheFiles().at(0)).permissions();
  if ((folder & fs::perms::others_exec) == fs::perms::none && (folder & fs::perms::owner_exec) != fs::perms::none) {
    EXPECT_EQ(folder & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(file & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  }
}

// Modes and symbolic links of the store are POSIX matters; the Windows store lies in the user's profile.
constexpr bool kPosixHost = std::filesystem::path::preferred_separator == '/';

// Makes the folder with mode 0755 before any context exists, so initialize meets a folder it did
// not create. It has to tighten that one to 0700 as well, not merely choose the right mode for
// folders it makes itself.
TEST_F(StoreServiceContextTest, ExistingStoreFolderIsClosedToOthers) {
  if (!kPosixHost) GTEST_SKIP() << "no POSIX modes";
  namespace fs = std::filesystem;
  fs::create_directories(store_);
  fs::permissions(store_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // The folder must already exist with its wide mode at this point, because the first context is
  // what puts the mode right.
  Context();
  EXPECT_EQ(fs::status(store_).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Plants both links before the first context, then drives an open, a create and a read of the
// change time through them. The exact error codes are left open; what counts is that the calls
// fail and that the file outside keeps its bytes.
TEST_F(StoreServiceContextTest, LinksPlantedInTheStoreAreNeverFollowed) {
  if (!kPosixHost) GTEST_SKIP() << "no POSIX symbolic links";
  namespace fs = std::filesystem;
  fs::create_directories(store_);
  const fs::path victim = root_ / "victim";
  WriteFile(victim, "precious bytes of another file");
  // The change-time record and a cache file, each a link to a file outside the store.
  fs::create_symlink(victim, store_ / "change-time");
  // A short cache name is spelled in hex between "c" and ".cc": b, o, b are 62, 6f, 62, which
  // gives c626f62.cc. If that naming changes, this link no longer lies in the way of "bob" and the
  // open fails merely because the cache is missing.
  fs::create_symlink(victim, store_ / "c626f62.cc");  // "bob"
  ccache_p *handle = nullptr;
  EXPECT_NE(cc_open(Context(), "bob", CC_CRED_V5, 0, &handle), CC_NOERROR);
  EXPECT_EQ(handle, nullptr);
  handle = nullptr;
  // No link stands at the file for "alice"; the planted link in the way of this create is the
  // change-time record. A create that cannot record its change has to fail rather than write
  // through the link.
  EXPECT_NE(cc_create(Context(), "alice", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
  cc_time_t now = 0;
  cc_get_change_time(Context(), &now);
  // The result of the call is not checked, only that no time was taken from the linked file: the
  // value stays 0 whether the call fails or reports an unset time.
  EXPECT_EQ(now, 0);
  EXPECT_EQ(ReadFile(victim), "precious bytes of another file");
}

// Checks the change time on a new store, after each of five stores, after a read and after a
// destroy. The clock counts whole seconds and the five stores usually fit into one, so a time
// copied straight from the clock would stand still; it has to be stepped past its last value
// instead.
TEST_F(StoreServiceContextTest, ChangeTimeNeverGoesBackAndMovesOnEveryChange) {
  // Starts at a value other than the expected 0, so a call that reported success without writing
  // its answer would be noticed.
  cc_time_t before = -1;
  ASSERT_EQ(cc_get_change_time(Context(), &before), CC_NOERROR);
  EXPECT_EQ(before, 0);
  EXPECT_EQ(cc_get_change_time(Context(), nullptr), CC_BAD_PARM);
  ccache_p *handle = Create("alice");
  // Many changes within the same second each move the time on, up to a few seconds past the clock.
  cc_time_t last = 0;
  for (int i = 0; i < 5; ++i) {
    // The clock is read before the store because MayRunNoFurther decides from it whether the time
    // may stay where it was. A reading taken afterwards could already be a second later than the
    // one the store worked from.
    time_t clock = time(nullptr);
    V5Sample sample("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", i);
    ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
    cc_time_t now = 0;
    ASSERT_EQ(cc_get_change_time(Context(), &now), CC_NOERROR);
    EXPECT_TRUE(now > last || MayRunNoFurther(last, clock)) << i;
    EXPECT_GE(now, last);
    // Stepping past the last value can carry the time ahead of the clock, so the upper bound is
    // the clock plus kChangeTimeAhead. Without a bound, a long run of quick changes could push the
    // time ever further into the future.
    EXPECT_LE(now, time(nullptr) + kChangeTimeAhead);
    last = now;
  }
  // A read changes nothing.
  Creds(handle);
  cc_time_t after_read = 0;
  cc_get_change_time(Context(), &after_read);
  EXPECT_EQ(after_read, last);
  // Taken before the destroy for the same reason as in the loop: a destroy counts as a change too,
  // and must move the time on unless the limit ahead of the clock holds it.
  time_t clock = time(nullptr);
  EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  cc_time_t after_destroy = 0;
  cc_get_change_time(Context(), &after_destroy);
  EXPECT_TRUE(after_destroy > last || MayRunNoFurther(last, clock));
}

// A store whose time an older version kept (its record of four fields, the marks of changes made while the
// record was busy) shows the latest of them, and a change goes on from there rather than back to the clock.
// The fixtures hold times far ahead of the clock (2096), where a change leaves the time as it is.
TEST_F(StoreServiceContextTest, AnOlderStoresChangeTimeGoesOnFromWhereItWas) {
  namespace fs = std::filesystem;
  // The fixture files are copied byte for byte, so the test depends on the stored format itself
  // and not on what the present writer would produce.
  const fs::path fixtures(QW_KRBCC64_FIXTURES);
  // With a record of 4000000000 and a latest mark 100 later, the second case must give 4000000100,
  // the greater of the two. The values are beyond 2147483647, so a signed 32-bit step on the way
  // would turn them negative.
  constexpr cc_time_t kRecord = 4000000000u, kLatestMark = kRecord + 100;
  struct Case {
    const char *what;
    bool record, marks;
    cc_time_t time;
  } cases[] = {{"the record", true, false, kRecord},
               {"the record and later marks", true, true, kLatestMark},
               {"marks alone", false, true, kLatestMark}};
  for (const Case &c : cases) {
    // Each case starts from an empty folder; otherwise the record of the first case would still be
    // there in "marks alone", and the cache "alice" would already exist.
    fs::remove_all(store_);
    fs::create_directories(store_);
    fs::permissions(store_, fs::perms::owner_all);
    for (const auto &[wanted, from, to] : {std::tuple{c.record, "older-change-time", "change-time"},
                                           std::tuple{c.marks, "older-change-marks", "change-marks"}}) {
      if (!wanted) continue;
      WriteFile(store_ / to, ReadFile(fixtures / from));
      // The copies get the owner-only mode 0600, whatever mode the test process gives new files by
      // default.
      fs::permissions(store_ / to, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Each case opens and shuts down a context of its own, after its files are in place, so
    // initialize runs against this case's store and carries nothing over from the one before.
    apiCB *context = nullptr;
    ASSERT_EQ(cc_initialize(&context, CC_API_VER_2, nullptr, nullptr), CC_NOERROR);
    cc_time_t before = 0, after = 0;
    EXPECT_EQ(cc_get_change_time(context, &before), CC_NOERROR);
    EXPECT_EQ(before, c.time) << c.what;
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_create(context, "alice", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle), CC_NOERROR);
    EXPECT_EQ(cc_get_change_time(context, &after), CC_NOERROR);
    // The create is a change, but the time is already far past the clock's limit, so it must stay
    // exactly at the expected value. Falling back to the clock would give a much smaller number,
    // and stepping on would give one more.
    EXPECT_EQ(after, c.time) << c.what << ": the time went back";
    cc_close(context, &handle);
    cc_shutdown(&context);
  }
}

TEST_F(StoreServiceContextTest, WritersLeftoversAreClearedOnceAbandoned) {
  std::filesystem::create_directories(store_);
  namespace fs = std::filesystem;
  const fs::path old_temp = store_ / "c61.cc.t4242.7", fresh_temp = store_ / "c61.cc.t4243.1",
                 old_other = store_ / "notes.cc.t1";
  for (const fs::path &path : {old_temp, fresh_temp, old_other}) {
    WriteFile(path, "partial");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);  // as the store makes them
  }
  // Two of the files are set back two hours and the third keeps its present time, so age and
  // ownership of the name are tested apart: the old stranger stays and the young leftover goes.
  fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(old_other, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // The cleaning happens while the context is made, so all three files must be in place, with
  // their times set, before this call.
  Context();
  EXPECT_FALSE(fs::exists(old_temp));
  // No writer holds it, however young it is (a live writer's stays: StorePosixWriterTest).
  EXPECT_FALSE(fs::exists(fresh_temp));
  EXPECT_TRUE(fs::exists(old_other));  // not one of the store's own names
}

// Occupies the names this process would pick first for its temporary files, then runs the calls
// that rewrite the cache file, create and remove, with appending stores between them. A writer
// that gave up on a taken name would fail at the first of them.
TEST_F(StoreServiceContextTest, LeftoverOfAKilledProcessWithTheSameIdDoesNotBlockWrites) {
  std::filesystem::create_directories(store_ / "temporary");
  // Each test runs in a process of its own, so this process's first temporary names are known.
  const std::string prefix = "c616c696365.cc.t" + std::to_string(ProcessId()) + ".";  // "alice"
  // With process id 4242 the names would run from c616c696365.cc.t4242.0 to
  // c616c696365.cc.t4242.3. They are laid both in the store folder and in its "temporary" folder,
  // so the test holds wherever the writer places its file.
  for (int n = 0; n < 4; ++n) {
    WriteFile(store_ / (prefix + std::to_string(n)), "partial");
    WriteFile(store_ / "temporary" / (prefix + std::to_string(n)), "partial");
  }
  ccache_p *handle = Create("alice");
  ASSERT_NE(handle, nullptr);
  V5Sample sample("alice@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  V5Sample other("alice@EXAMPLE.ORG", "host/b@EXAMPLE.ORG", 2);
  EXPECT_EQ(cc_store(Context(), handle, other.Union()), CC_NOERROR);
  // The remove rewrites the whole file and so needs a temporary name again, after the create has
  // already used one. The listing that follows shows that the rewrite kept the other credential.
  EXPECT_EQ(cc_remove_cred(Context(), handle, sample.Union()), CC_NOERROR);
  EXPECT_EQ(Creds(handle), (Strings{"v5:host/b@EXAMPLE.ORG"}));
  cc_close(Context(), &handle);
}

using StoreServiceCacheTest = StoreTest;

TEST_F(StoreServiceCacheTest, OpenOfMissingCacheGivesNoSuchCache) {
  ccache_p *handle = nullptr;
  EXPECT_EQ(cc_open(Context(), "nobody", CC_CRED_V5, 0, &handle), CC_NO_EXIST);
  EXPECT_EQ(handle, nullptr);
}

// Name and principal come back as strings the caller has to release, each with its own free call,
// which also sets the pointer to null. That is why a second free with the same variable answers
// CC_BAD_PARM and does not release memory twice.
TEST_F(StoreServiceCacheTest, CreateOpenNamePrincipalAndVersion) {
  ccache_p *created = Create("alice", "alice@EXAMPLE.ORG");
  ccache_p *opened = nullptr;
  ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &opened), CC_NOERROR);
  char *name = nullptr;
  char *principal = nullptr;
  ASSERT_EQ(cc_get_name(Context(), opened, &name), CC_NOERROR);
  EXPECT_EQ(Text(name), "alice");
  ASSERT_EQ(cc_get_principal(Context(), opened, &principal), CC_NOERROR);
  EXPECT_EQ(Text(principal), "alice@EXAMPLE.ORG");
  EXPECT_EQ(cc_free_name(Context(), &name), CC_NOERROR);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(cc_free_principal(Context(), &principal), CC_NOERROR);
  EXPECT_EQ(principal, nullptr);
  EXPECT_EQ(cc_free_name(Context(), &name), CC_BAD_PARM);
  cc_int32 version = 0;
  EXPECT_EQ(cc_get_cred_version(Context(), opened, &version), CC_NOERROR);
  EXPECT_EQ(version, CC_CRED_V5);
  EXPECT_EQ(cc_get_name(Context(), opened, nullptr), CC_BAD_PARM);
  EXPECT_EQ(cc_get_principal(Context(), nullptr, &principal), CC_BAD_PARM);
  EXPECT_EQ(cc_close(Context(), &opened), CC_NOERROR);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(cc_close(Context(), &opened), CC_BAD_PARM);
  EXPECT_EQ(cc_close(Context(), nullptr), CC_BAD_PARM);
  cc_close(Context(), &created);
}

// A handle refers to its cache by name and keeps no copy of the contents. After the second create,
// the first handle therefore gives the new principal, and the credential stored through it is
// gone.
TEST_F(StoreServiceCacheTest, CreateOverExistingCacheReplacesPrincipalAndDropsCredentials) {
  ccache_p *first = Create("shared", "old@EXAMPLE.ORG");
  V5Sample sample("old@EXAMPLE.ORG", "host/a@EXAMPLE.ORG", 1);
  ASSERT_EQ(cc_store(Context(), first, sample.Union()), CC_NOERROR);
  ccache_p *second = Create("shared", "new@EXAMPLE.ORG");
  char *principal = nullptr;
  // The older handle names the same cache and sees the new state.
  ASSERT_EQ(cc_get_principal(Context(), first, &principal), CC_NOERROR);
  EXPECT_EQ(Text(principal), "new@EXAMPLE.ORG");
  cc_free_principal(Context(), &principal);
  EXPECT_EQ(Creds("shared"), Strings{});
  cc_close(Context(), &first);
  cc_close(Context(), &second);
}

// Two handles share one cache, and the first destroy removes the file under the second.
// CC_NO_EXIST from the second destroy reports the missing cache, but the handle is ended all the
// same, so a caller must not close it again after that answer.
TEST_F(StoreServiceCacheTest, DestroyRemovesCacheAndEmptiesSlotEvenWhenAlreadyGone) {
  ccache_p *one = Create("doomed");
  ccache_p *two = nullptr;
  ASSERT_EQ(cc_open(Context(), "doomed", CC_CRED_V5, 0, &two), CC_NOERROR);
  EXPECT_EQ(cc_destroy(Context(), &one), CC_NOERROR);
  EXPECT_EQ(one, nullptr);
  EXPECT_TRUE(CacheFiles().empty());
  // The second handle's cache no longer exists; its calls say so, and destroying it still ends the handle.
  char *principal = nullptr;
  EXPECT_EQ(cc_get_principal(Context(), two, &principal), CC_NO_EXIST);
  V5Sample sample("a@B", "c@B", 0);
  EXPECT_EQ(cc_store(Context(), two, sample.Union()), CC_NO_EXIST);
  EXPECT_EQ(cc_destroy(Context(), &two), CC_NO_EXIST);
  EXPECT_EQ(two, nullptr);
  EXPECT_EQ(cc_destroy(Context(), nullptr), CC_BAD_PARM);
}

// Names that must stay inside the store and come back exactly.
TEST_F(StoreServiceCacheTest, HostileNamesStayInsideStoreAndRoundTrip) {
  // The list mixes path parts, device names, names the store uses itself, bytes outside ASCII and
  // long names. Spelled in hex, 1000 bytes would need 2000 characters, more than the 255 that
  // common file systems allow in a file name, so long names need another form and must still come
  // back whole.
  const std::string names[] = {"",
                               ".",
                               "..",
                               "a/b",
                               "../../escape",
                               "C:\\x",
                               "\\\\server\\share",
                               "CON",
                               "nul.txt",
                               "x.cc",
                               "locks",
                               "change-time",
                               "name with spaces",
                               "\xC3\xA9t\xC3\xA9",
                               std::string(48, 'a'),
                               std::string(49, 'a'),
                               std::string(1000, 'z'),
                               std::string(1000, '/'),
                               "krb5cc-0123456789abcdef"};
  for (const std::string &name : names) {
    ccache_p *handle = Create(name, "p:" + name);
    ASSERT_NE(handle, nullptr) << name;
    // The server name is cut to 100 bytes while the principal carries the name in full. The same
    // cut is used again when the credentials are read back, so both places have to change
    // together.
    V5Sample sample("c@R", ("s:" + name.substr(0, 100)).c_str(), 1);
    ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR) << name;
    cc_close(Context(), &handle);
  }
  // Nothing was written beside the store folder, and every file in it is one of the store's own.
  std::vector<std::filesystem::path> beside(std::filesystem::directory_iterator(root_), {});
  // The root folder may hold the store and nothing else. A name such as "../../escape" taken as a
  // path, or a file written next to the store, would end up outside store_.
  EXPECT_EQ(beside, std::vector<std::filesystem::path>{store_});
  // One file for each name also shows that no two names fell together on the same file, which
  // would make the later create replace the earlier cache.
  EXPECT_EQ(CacheFiles().size(), std::size(names));
  Strings listed = CacheNames();
  Strings expected(std::begin(names), std::end(names));
  // CacheNames gives its names in sorted order here, so the expected list is sorted by bytes
  // before the two are compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const std::string &name : names) {
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_open(Context(), name.c_str(), CC_CRED_V5, 0, &handle), CC_NOERROR) << name;
    char *principal = nullptr;
    ASSERT_EQ(cc_get_principal(Context(), handle, &principal), CC_NOERROR);
    EXPECT_EQ(Text(principal), "p:" + name);
    cc_free_principal(Context(), &principal);
    EXPECT_EQ(Creds(handle), Strings{"v5:s:" + name.substr(0, 100)}) << name;
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  }
  EXPECT_TRUE(CacheFiles().empty());
}

// The limit lies somewhere between the 1000-byte names and 1002-byte principals that
// HostileNamesStayInsideStoreAndRoundTrip stores and the 70000 bytes used here. Name and principal
// are refused alike, and an open with such a name says CC_BADNAME, not CC_NO_EXIST.
TEST_F(StoreServiceCacheTest, OverlongNameOrPrincipalIsABadName) {
  ccache_p *handle = nullptr;
  std::string huge(70000, 'n');
  EXPECT_EQ(cc_create(Context(), huge.c_str(), "p", CC_CRED_V5, 0, &handle), CC_BADNAME);
  EXPECT_EQ(cc_create(Context(), "n", huge.c_str(), CC_CRED_V5, 0, &handle), CC_BADNAME);
  EXPECT_EQ(cc_open(Context(), huge.c_str(), CC_CRED_V5, 0, &handle), CC_BADNAME);
  EXPECT_TRUE(CacheFiles().empty());
}

using StoreServiceCredTest = StoreTest;

// Stores V5, V4 and V5 again in one cache and reads them back in the order stored. The mixed kinds
// show that each record keeps its own tag and length; a wrong length in one would spoil those
// after it.
TEST_F(StoreServiceCredTest, StoredCredentialsComeBackWhole) {
  ccache_p *handle = Create("alice");
  V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 3);
  V4Sample v4("alice", "rcmd", 4);
  V5Sample v5b("alice@EXAMPLE.ORG", "host/two@EXAMPLE.ORG", 5);
  // The third credential differs in shape from the first: it has no address list, and its second
  // ticket has the same bytes as its ticket. A null list has to come back as absent.
  v5b.creds.addresses = nullptr;
  v5b.creds.second_ticket = v5b.creds.ticket;
  ASSERT_EQ(cc_store(Context(), handle, v5.Union()), CC_NOERROR);
  ASSERT_EQ(cc_store(Context(), handle, v4.Union()), CC_NOERROR);
  ASSERT_EQ(cc_store(Context(), handle, v5b.Union()), CC_NOERROR);
  ccache_cit *it = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_begin(Context(), handle, &it), CC_NOERROR);
  cred_union *got = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_NOERROR);
  // The tag is asserted, not merely expected, because it tells which union member is valid; the
  // next line would otherwise read a record of the wrong type.
  ASSERT_EQ(got->cred_type, CC_CRED_V5);
  EXPECT_TRUE(SameV5(*got->cred.pV5Cred, v5.creds));
  EXPECT_NE(got->cred.pV5Cred->client, v5.creds.client);  // a copy, not the caller's record
  EXPECT_EQ(cc_free_creds(Context(), &got), CC_NOERROR);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_NOERROR);
  ASSERT_EQ(got->cred_type, CC_CRED_V4);
  EXPECT_TRUE(SameV4(*got->cred.pV4Cred, v4.creds));
  cc_free_creds(Context(), &got);
  ASSERT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_NOERROR);
  EXPECT_TRUE(SameV5(*got->cred.pV5Cred, v5b.creds));
  cc_free_creds(Context(), &got);
  EXPECT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_END);
  // Asked twice on purpose: an iterator at its end stays there and goes on answering CC_END until
  // it is released.
  EXPECT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_END);
  EXPECT_EQ(cc_seq_fetch_creds_end(Context(), &it), CC_NOERROR);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(cc_seq_fetch_creds_end(Context(), &it), CC_BAD_PARM);
  cc_close(Context(), &handle);
}

// After begin, a second credential is stored and then the whole cache is destroyed, yet the
// iterator still gives "first@R" and then CC_END. It works from what it read at begin and needs
// neither the file nor the handle afterwards.
TEST_F(StoreServiceCredTest, IteratorSeesSnapshotTakenAtBegin) {
  ccache_p *handle = Create("alice");
  V5Sample first("a@R", "first@R", 1);
  cc_store(Context(), handle, first.Union());
  ccache_cit *it = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_begin(Context(), handle, &it), CC_NOERROR);
  V5Sample later("a@R", "later@R", 2);
  ASSERT_EQ(cc_store(Context(), handle, later.Union()), CC_NOERROR);
  ASSERT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  cred_union *got = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_NOERROR);
  EXPECT_STREQ(got->cred.pV5Cred->server, "first@R");
  cc_free_creds(Context(), &got);
  EXPECT_EQ(cc_seq_fetch_creds_next(Context(), &got, it), CC_END);
  cc_seq_fetch_creds_end(Context(), &it);
}

// The two matching credentials are stored on either side of another, so a remove that stopped at
// the first match would leave one behind. Another client with the same server and a V4 credential
// must both survive.
TEST_F(StoreServiceCredTest, RemoveTakesEveryCredentialWithSameClientAndServerOnly) {
  ccache_p *handle = Create("alice");
  V5Sample a1("alice@R", "host/a@R", 1), a2("alice@R", "host/a@R", 2), b("alice@R", "host/b@R", 3);
  V5Sample other_client("bob@R", "host/a@R", 4);
  V4Sample v4("alice", "host", 5);
  for (V5Sample *s : {&a1, &b, &a2, &other_client}) ASSERT_EQ(cc_store(Context(), handle, s->Union()), CC_NOERROR);
  ASSERT_EQ(cc_store(Context(), handle, v4.Union()), CC_NOERROR);
  // Only client and server decide; the other fields of the given credential do not.
  V5Sample probe("alice@R", "host/a@R", 99);
  EXPECT_EQ(cc_remove_cred(Context(), handle, probe.Union()), CC_NOERROR);
  // The V5 listing shows just the server, so the "v5:host/a@R" that remains is the one stored for
  // bob@R. The order of those kept is unchanged by the rewrite.
  EXPECT_EQ(Creds(handle), (Strings{"v5:host/b@R", "v5:host/a@R", "v4:host.i5"}));
  EXPECT_EQ(cc_remove_cred(Context(), handle, probe.Union()), CC_NOTFOUND);
  V4Sample v4_probe("alice", "host", 5);
  EXPECT_EQ(cc_remove_cred(Context(), handle, v4_probe.Union()), CC_NOERROR);
  EXPECT_EQ(Creds(handle), (Strings{"v5:host/b@R", "v5:host/a@R"}));
  // A store after a remove appends to the rewritten file.
  ASSERT_EQ(cc_store(Context(), handle, a1.Union()), CC_NOERROR);
  EXPECT_EQ(Creds(handle), (Strings{"v5:host/b@R", "v5:host/a@R", "v5:host/a@R"}));
  cc_close(Context(), &handle);
}

// Each case starts from a valid sample and breaks one thing, so the refusal can be laid to that
// one fault. Store and remove are both tried, as both have to read the credential before they
// touch the cache.
TEST_F(StoreServiceCredTest, CredentialsThatCannotBeStoredAreBadParameters) {
  ccache_p *handle = Create("alice");
  V5Sample base("a@R", "s@R", 1);
  struct Case {
    const char *what;
    void (*spoil)(V5Sample &, cred_union &);
  } cases[] = {
      {"null record", [](V5Sample &, cred_union &u) { u.cred.pV5Cred = nullptr; }},
      {"unknown tag", [](V5Sample &, cred_union &u) { u.cred_type = 3; }},
      {"tag 0", [](V5Sample &, cred_union &u) { u.cred_type = CC_CRED_UNKNOWN; }},
      {"null client", [](V5Sample &s, cred_union &) { s.creds.client = nullptr; }},
      {"null server", [](V5Sample &s, cred_union &) { s.creds.server = nullptr; }},
      {"key without bytes", [](V5Sample &s, cred_union &) { s.creds.keyblock.data = nullptr; }},
      {"ticket without bytes", [](V5Sample &s, cred_union &) { s.creds.ticket.data = nullptr; }},
      {"address without bytes", [](V5Sample &s, cred_union &) { s.creds.addresses[0]->data = nullptr; }},
  };
  for (const Case &c : cases) {
    V5Sample sample("a@R", "s@R", 1);
    // The union is taken before the spoiling, so it has to point at the sample's own record for a
    // change made through the sample to reach the call. Changes to the tag or the pointer are made
    // in the union itself.
    cred_union u = sample.Union();
    c.spoil(sample, u);
    EXPECT_EQ(cc_store(Context(), handle, u), CC_BAD_PARM) << c.what;
    EXPECT_EQ(cc_remove_cred(Context(), handle, u), CC_BAD_PARM) << c.what;
  }
  V4Sample v4("p", "s", 1);
  // Fills the whole realm array and leaves no terminating zero. Reading it as a C string would run
  // on past the end of the array, so the store must look for the terminator within the array's
  // size.
  memset(v4.creds.realm, 'x', sizeof v4.creds.realm);
  EXPECT_EQ(cc_store(Context(), handle, v4.Union()), CC_BAD_PARM);
  V4Sample v4_big("p", "s", 1);
  // One more than the largest size a V4 ticket may have, the smallest value that must be refused.
  v4_big.creds.ticket_sz = CC_V4_TICKET_MAX + 1;
  EXPECT_EQ(cc_store(Context(), handle, v4_big.Union()), CC_BAD_PARM);
  cred_union v4_null = {CC_CRED_V4, {nullptr}};
  EXPECT_EQ(cc_store(Context(), handle, v4_null), CC_BAD_PARM);
  // The credential is the unspoiled one, so the refusal can come only from the null handle.
  EXPECT_EQ(cc_store(Context(), nullptr, base.Union()), CC_BAD_PARM);
  EXPECT_EQ(cc_free_creds(Context(), nullptr), CC_BAD_PARM);
  // Nothing reached the cache.
  EXPECT_EQ(Creds(handle), Strings{});
  cc_close(Context(), &handle);
}

// Both kinds of iterator have the same C type, so the compiler cannot tell them apart and the
// calls must do so at run time. The refused ends must not release anything: the matching ends
// afterwards still succeed on the same iterators.
TEST_F(StoreServiceCredTest, IteratorsAreNotInterchangeable) {
  ccache_p *handle = Create("alice");
  ccache_cit *creds_it = nullptr;
  ccache_cit *caches_it = nullptr;
  ASSERT_EQ(cc_seq_fetch_creds_begin(Context(), handle, &creds_it), CC_NOERROR);
  ASSERT_EQ(cc_seq_fetch_NCs_begin(Context(), &caches_it), CC_NOERROR);
  ccache_p *next = nullptr;
  cred_union *creds = nullptr;
  EXPECT_EQ(cc_seq_fetch_NCs_next(Context(), &next, creds_it), CC_BAD_PARM);
  EXPECT_EQ(cc_seq_fetch_creds_next(Context(), &creds, caches_it), CC_BAD_PARM);
  EXPECT_EQ(cc_seq_fetch_creds_end(Context(), &caches_it), CC_BAD_PARM);
  EXPECT_EQ(cc_seq_fetch_NCs_end(Context(), &creds_it), CC_BAD_PARM);
  EXPECT_EQ(cc_seq_fetch_creds_end(Context(), &creds_it), CC_NOERROR);
  EXPECT_EQ(cc_seq_fetch_NCs_end(Context(), &caches_it), CC_NOERROR);
  EXPECT_EQ(cc_seq_fetch_creds_begin(Context(), handle, nullptr), CC_BAD_PARM);
  EXPECT_EQ(cc_seq_fetch_NCs_begin(Context(), nullptr), CC_BAD_PARM);
  cc_close(Context(), &handle);
}

// Four threads append to one cache at the same time, each through its own handle. Stores that
// collide have to wait for each other: one that read the committed length before another raised it
// would write over the other's record.
TEST_F(StoreServiceCredTest, ThreadsStoringThroughTheirOwnHandlesLoseNothing) {
  ccache_p *created = Create("shared");
  cc_close(Context(), &created);
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      ccache_p *handle = nullptr;
      // An ASSERT in here returns from the lambda and so ends this thread's work alone; the others
      // go on, and the join below is still reached.
      ASSERT_EQ(cc_open(Context(), "shared", CC_CRED_V5, 0, &handle), CC_NOERROR);
      for (int i = 0; i < kEach; ++i) {
        std::string server = "t" + std::to_string(t) + "/" + std::to_string(i);
        V5Sample sample("a@R", server.c_str(), i);
        ASSERT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
      }
      cc_close(Context(), &handle);
    });
  }
  // The joins must come before the count, since a thread still running would be adding
  // credentials, and destroying a joinable std::thread ends the program.
  for (std::thread &thread : threads) thread.join();
  Strings creds = Creds("shared");
  // The servers run from t0/0 to t3/24, 4 times 25, so 100 are expected. The size alone would miss
  // one lost and another doubled, which is why the sorted list is also searched for equal
  // neighbours.
  EXPECT_EQ(creds.size(), static_cast<size_t>(kThreads * kEach));
  std::sort(creds.begin(), creds.end());
  EXPECT_EQ(std::unique(creds.begin(), creds.end()), creds.end());
}

using StoreServiceEnumerationTest = StoreTest;

// The caches are made in the order b, a, c but are given by name, so the first is "a". With "b"
// destroyed and "d" created after begin, the next must be "c" and then the end: the names are
// fixed at begin, while each cache's existence is checked when its turn comes.
TEST_F(StoreServiceEnumerationTest, GivesEveryCacheOnceAsIndependentHandle) {
  for (const char *name : {"b", "a", "c"}) {
    ccache_p *handle = Create(name);
    cc_close(Context(), &handle);
  }
  ccache_cit *it = nullptr;
  ASSERT_EQ(cc_seq_fetch_NCs_begin(Context(), &it), CC_NOERROR);
  ccache_p *first = nullptr;
  ASSERT_EQ(cc_seq_fetch_NCs_next(Context(), &first, it), CC_NOERROR);
  // A cache destroyed after the start is passed over; one created after it is not seen.
  ccache_p *b = nullptr;
  ASSERT_EQ(cc_open(Context(), "b", CC_CRED_V5, 0, &b), CC_NOERROR);
  // The destroy has to come after the first next call and before the second, so that "b" vanishes
  // while the enumeration is still on its way to it.
  cc_destroy(Context(), &b);
  ccache_p *d = Create("d");
  cc_close(Context(), &d);
  ccache_p *next = nullptr;
  ASSERT_EQ(cc_seq_fetch_NCs_next(Context(), &next, it), CC_NOERROR);
  char *name = nullptr;
  cc_get_name(Context(), next, &name);
  EXPECT_EQ(Text(name), "c");
  cc_free_name(Context(), &name);
  ccache_p *none = nullptr;
  EXPECT_EQ(cc_seq_fetch_NCs_next(Context(), &none, it), CC_END);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cc_seq_fetch_NCs_end(Context(), &it), CC_NOERROR);
  EXPECT_EQ(it, nullptr);
  // The handles outlive the enumeration.
  cc_get_name(Context(), first, &name);
  EXPECT_EQ(Text(name), "a");
  cc_free_name(Context(), &name);
  EXPECT_EQ(cc_destroy(Context(), &first), CC_NOERROR);
  cc_close(Context(), &next);
  EXPECT_EQ(CacheNames(), (Strings{"c", "d"}));
}

// Each stray breaks the naming in some way: "c6" has half a byte, "czz" has no hex digits, and
// "c00" would decode to a zero byte, which a C string cannot carry. They are written after the
// context was made, so the listing itself must pass over them.
TEST_F(StoreServiceEnumerationTest, StrayFilesInTheFolderAreNotCaches) {
  ccache_p *handle = Create("real");
  cc_close(Context(), &handle);
  for (const char *stray : {"notes.txt", "c6.cc", "czz.cc", "c0061.cc.t1.2", "h00.cc", "c00.cc"}) {
    WriteFile(store_ / stray, "junk");
  }
  EXPECT_EQ(CacheNames(), Strings{"real"});
}

using StoreServiceDamageTest = StoreTest;

// Damages three of four equal caches in different ways and leaves one whole, to show that damage
// stays with its own cache. The file names come from ShortCacheFile, so the cache names here must
// stay short.
TEST_F(StoreServiceDamageTest, CorruptOrTruncatedFileGivesBadFormatForThatCacheOnly) {
  for (const char *name : {"flipped", "cut", "headless", "healthy"}) {
    ccache_p *handle = Create(name);
    for (int i = 0; i < 3; ++i) {
      V5Sample sample("a@R", ("s" + std::to_string(i)).c_str(), i);
      cc_store(Context(), handle, sample.Union());
    }
    cc_close(Context(), &handle);
  }
  auto file_of = [&](const std::string &name) { return ShortCacheFile(name); };
  std::string bytes = ReadFile(file_of("flipped"));
  // Flips a single bit 30 bytes before the end. The length of the file stays right, so the damage
  // can be found only by checking the contents.
  bytes[bytes.size() - 30] ^= 0x40;
  WriteFile(file_of("flipped"), bytes);
  bytes = ReadFile(file_of("cut"));
  WriteFile(file_of("cut"), bytes.substr(0, bytes.size() - 7));
  // The variable still holds the full contents of "cut", as substr gave a copy. Its first 20 bytes
  // are the beginning of a genuine cache file that ends too early.
  WriteFile(file_of("headless"), bytes.substr(0, 20));
  // The error stands alone, with no credential before it: damage near the end of the file is
  // reported before the intact records at its start are handed out.
  EXPECT_EQ(Creds("flipped"), Strings{"error 7"});
  EXPECT_EQ(Creds("cut"), Strings{"error 7"});
  EXPECT_EQ(Creds("headless"), Strings{"error 7"});
  EXPECT_EQ(Creds("healthy"), (Strings{"v5:s0", "v5:s1", "v5:s2"}));
  // Damaged caches are still listed, their principal and stores give 7, and they can be destroyed or recreated.
  EXPECT_EQ(CacheNames(), (Strings{"cut", "flipped", "headless", "healthy"}));
  ccache_p *headless = nullptr;
  // Opening succeeds on the 20 bytes, because the damage comes out at the first call that needs
  // the contents. Without this, a caller could not get the handle it needs to destroy the damaged
  // cache.
  ASSERT_EQ(cc_open(Context(), "headless", CC_CRED_V5, 0, &headless), CC_NOERROR);
  char *principal = nullptr;
  EXPECT_EQ(cc_get_principal(Context(), headless, &principal), CC_FORMAT);
  V5Sample sample("a@R", "s@R", 1);
  EXPECT_EQ(cc_store(Context(), headless, sample.Union()), CC_FORMAT);
  EXPECT_EQ(cc_destroy(Context(), &headless), CC_NOERROR);
  ccache_p *cut = Create("cut");
  EXPECT_EQ(Creds(cut), Strings{});
  cc_close(Context(), &cut);
  // The damaged file was not rewritten by the failed store.
  EXPECT_EQ(CacheNames(), (Strings{"cut", "flipped", "healthy"}));
}

TEST_F(StoreServiceDamageTest, UnfinishedAppendIsIgnoredAndOverwritten) {
  ccache_p *handle = Create("alice");
  V5Sample one("a@R", "one@R", 1);
  cc_store(Context(), handle, one.Union());
  std::filesystem::path file = CacheFiles().at(0);
  // Bytes past the committed length, as a writer killed between its append and its commit leaves them.
  std::string bytes = ReadFile(file);
  // The length 6 is given because the literal contains zero bytes; without it the string would end
  // after its first byte.
  WriteFile(file, bytes + std::string("\x02\x00\x00\x00\xff\xff", 6));
  EXPECT_EQ(Creds(handle), Strings{"v5:one@R"});
  V5Sample two("a@R", "two@R", 2);
  ASSERT_EQ(cc_store(Context(), handle, two.Union()), CC_NOERROR);
  // The new record must begin at the committed length, over the leftover bytes. Appended at the
  // physical end of the file, it would leave those six bytes in the middle of the counted data.
  EXPECT_EQ(Creds(handle), (Strings{"v5:one@R", "v5:two@R"}));
  cc_close(Context(), &handle);
}

using StoreServiceLockTest = StoreTest;

TEST_F(StoreServiceLockTest, HandlesConflictLikeProcessesAndCloseReleases) {
  // Each call that meets a foreign lock waits before it answers CC_LOCKED, and this test provokes
  // several. The short wait is set before the first call and keeps the test quick.
  SetEnv("KRBCC_LOCK_WAIT_MS", "50");
  ccache_p *one = Create("alice");
  ccache_p *two = nullptr;
  ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &two), CC_NOERROR);
  EXPECT_EQ(cc_lock_request(Context(), one, CC_LOCK_READER), CC_NOERROR);
  EXPECT_EQ(cc_lock_request(Context(), two, CC_LOCK_READER), CC_NOERROR);
  // The other handle's read lock stands in the way of the change to a writer's lock. The same
  // request goes through for the first handle below, once this one has given up its lock.
  EXPECT_EQ(cc_lock_request(Context(), two, CC_LOCK_WRITER), CC_LOCKED);
  // The refused change left the read lock in place, so the other handle still cannot write.
  EXPECT_EQ(cc_lock_request(Context(), one, CC_LOCK_WRITER), CC_LOCKED);
  EXPECT_EQ(cc_lock_request(Context(), two, CC_LOCK_UNLOCK), CC_NOERROR);
  EXPECT_EQ(cc_lock_request(Context(), one, CC_LOCK_WRITER), CC_NOERROR);
  // The writer's own calls go through; everyone else's wait and then answer 8.
  V5Sample sample("a@R", "s@R", 1);
  EXPECT_EQ(cc_store(Context(), one, sample.Union()), CC_NOERROR);
  EXPECT_EQ(cc_store(Context(), two, sample.Union()), CC_LOCKED);
  ccache_cit *it = nullptr;
  EXPECT_EQ(cc_seq_fetch_creds_begin(Context(), two, &it), CC_LOCKED);
  EXPECT_EQ(cc_lock_request(Context(), two, CC_LOCK_READER), CC_LOCKED);
  // Exactly one credential is there, so the store refused to the second handle added nothing
  // before it gave up.
  EXPECT_EQ(Creds(one), Strings{"v5:s@R"});
  // Closing without an unlock must release the write lock, which the next store through the other
  // handle shows by succeeding.
  cc_close(Context(), &one);
  EXPECT_EQ(cc_store(Context(), two, sample.Union()), CC_NOERROR);
  EXPECT_EQ(cc_lock_request(Context(), two, 7), CC_BAD_PARM);
  EXPECT_EQ(cc_lock_request(Context(), nullptr, CC_LOCK_READER), CC_BAD_PARM);
  cc_close(Context(), &two);
}

// A read lock binds its own holder too: the store is refused, though no other handle exists, until
// the holder asks for the writer's lock. With no other reader about, that change is granted at
// once.
TEST_F(StoreServiceLockTest, ReadLockHolderCannotWriteThroughItself) {
  ccache_p *handle = Create("alice");
  ASSERT_EQ(cc_lock_request(Context(), handle, CC_LOCK_READER), CC_NOERROR);
  V5Sample sample("a@R", "s@R", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_LOCKED);
  EXPECT_EQ(Creds(handle), Strings{});
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_WRITER), CC_NOERROR);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  // A destroy through the lock holder ends the handle and its lock.
  EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  ccache_p *again = Create("alice");
  // The context is still the same, so a lock left over from the destroyed handle would still be
  // held and this request would answer CC_LOCKED.
  EXPECT_EQ(cc_lock_request(Context(), again, CC_LOCK_WRITER), CC_NOERROR);
  cc_close(Context(), &again);
}

using StoreServiceFaultTest = StoreTest;

// The switch makes the first two initialize calls fail and lets the third through. It must be set
// before the fixture makes its context, or Context() would use up one of the counted calls.
TEST_F(StoreServiceFaultTest, InitializeFailsThenRecovers) {
  SetEnv("KRBCC_FAULTS", "initialize:2");
  for (int i = 0; i < 2; ++i) {
    apiCB *context = nullptr;
    cc_int32 supported = 0;
    char *vendor = nullptr;
    EXPECT_EQ(cc_initialize(&context, CC_API_VER_2, &supported, &vendor), CC_IO);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(vendor, nullptr);
  }
  // This is the third initialize and succeeds; the two failed ones left null slots, so there was
  // nothing to shut down in between.
  EXPECT_NE(Context(), nullptr);
}

TEST_F(StoreServiceFaultTest, LockingUnsupportedLeavesEverythingElseWorking) {
  SetEnv("KRBCC_FAULTS", "lock:unsupported");
  ccache_p *handle = Create("alice");
  // Even the unlock answers CC_NOT_SUPP, so a caller learns from either call that locks cannot be
  // had and is not told that one was released.
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_READER), CC_NOT_SUPP);
  EXPECT_EQ(cc_lock_request(Context(), handle, CC_LOCK_UNLOCK), CC_NOT_SUPP);
  V5Sample sample("a@R", "s@R", 1);
  EXPECT_EQ(cc_store(Context(), handle, sample.Union()), CC_NOERROR);
  EXPECT_EQ(Creds(handle), Strings{"v5:s@R"});
  cc_close(Context(), &handle);
}

// KRBCC_FAULTS=flush:4,flush:5: each write is flushed before the step that counts it.  A rewrite whose
// temporary file cannot be flushed is never renamed into place; an append whose record cannot be flushed never
// raises the committed length that counts it.  Both answer a write error and leave the cache as it was.
TEST_F(StoreServiceFaultTest, AWriteThatCannotBeFlushedIsNeverCounted) {
  SetEnv("KRBCC_FAULTS", "flush:4,flush:5");
  ccache_p *handle = Create("alice");  // flush 1: the new file
  V5Sample one("alice@EXAMPLE.ORG", "host/one", 1);
  ASSERT_EQ(cc_store(Context(), handle, one.Union()), CC_NOERROR);  // flushes 2 and 3: record, then header
  // Taken after the third flush, so it holds the one committed credential and is what the failed
  // rewrite must leave untouched, byte for byte.
  const std::string before = ReadFile(CacheFiles().at(0));
  ccache_p *again = nullptr;
  EXPECT_EQ(cc_create(Context(), "alice", "bob@EXAMPLE.ORG", CC_CRED_V5, 0, &again), CC_WRITE);  // flush 4
  EXPECT_EQ(ReadFile(CacheFiles().at(0)), before);
  V5Sample two("alice@EXAMPLE.ORG", "host/two", 2);
  // A store flushes its record first, so flush 5 fails before the header is written. The bytes may
  // already lie past the committed length, which is why the check reads the credentials and does
  // not compare the file.
  EXPECT_EQ(cc_store(Context(), handle, two.Union()), CC_WRITE);  // flush 5
  EXPECT_EQ(Creds(handle), Strings{"v5:host/one"});
  // Flushes 6 and 7 have no fault set, so the same store now succeeds. It shows that the failed
  // append neither blocks the next one nor leaves a second copy of the credential.
  EXPECT_EQ(cc_store(Context(), handle, two.Union()), CC_NOERROR);
  EXPECT_EQ(Creds(handle), (Strings{"v5:host/one", "v5:host/two"}));
  // The rewrite that failed at flush 4 has to remove its temporary file itself; otherwise it would
  // lie there until a later cleaning.
  EXPECT_TRUE(FilesIn(store_ / "temporary", [](const std::string &) { return true; }).empty());
  cc_close(Context(), &handle);
}

TEST_F(StoreServiceFaultTest, NumberedCallsAnswerTheirCode) {
  // An entry is a call, a code and, after "@", the number of the call it applies to:
  // "fetch_creds:4@2" answers 4 on the second fetch, and "store:5@3+" answers 5 from the third
  // store on. The unknown "bogus" must not stop the entry after it from being read.
  SetEnv("KRBCC_FAULTS", "fetch_creds:4@2,store:5@3+,seq_fetch_creds_end:12@1,bogus:1,noname:2");
  ccache_p *handle = Create("alice");
  for (int i = 0; i < 3; ++i) {
    V5Sample sample("a@R", ("s" + std::to_string(i)).c_str(), i);
    // Calls are counted from 1 and i from 0, so i equal to 2 is the third store and the first to
    // answer CC_WRITE.
    EXPECT_EQ(cc_store(Context(), handle, sample.Union()), i < 2 ? CC_NOERROR : CC_WRITE);
  }
  // The second fetch fails without using up a credential; the failing end still releases the iterator.
  EXPECT_EQ(Creds(handle), (Strings{"v5:s0", "error 4"}));
  // Fetches are counted across iterators, so this listing begins with the third one and meets no
  // fault. It ends after s1 because the store of s2 was refused.
  EXPECT_EQ(Creds(handle), (Strings{"v5:s0", "v5:s1"}));
  ccache_p *other = Create("bob");
  cc_close(Context(), &other);
  ccache_cit *it = nullptr;
  ASSERT_EQ(cc_seq_fetch_NCs_begin(Context(), &it), CC_NOERROR);
  ccache_p *first = nullptr, *second = nullptr;
  ASSERT_EQ(cc_seq_fetch_NCs_next(Context(), &first, it), CC_NOERROR);
  ASSERT_EQ(cc_seq_fetch_NCs_next(Context(), &second, it), CC_NOERROR);
  char *name = nullptr;
  EXPECT_EQ(cc_get_name(Context(), first, &name), CC_NOERROR);
  cc_free_name(Context(), &name);
  // Of the two handles from the enumeration, the first gives its name and the second answers
  // CC_NOTFOUND with the pointer left null. A caller listing caches must therefore be ready for a
  // handle without a name, and still close it.
  EXPECT_EQ(cc_get_name(Context(), second, &name), CC_NOTFOUND);
  EXPECT_EQ(name, nullptr);
  cc_close(Context(), &first);
  cc_close(Context(), &second);
  cc_seq_fetch_NCs_end(Context(), &it);
  cc_close(Context(), &handle);
}

}  // namespace
}  // namespace krbcc_testing
