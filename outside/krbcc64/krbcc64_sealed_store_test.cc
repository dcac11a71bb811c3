// What the store keeps on disk is sealed, on every host: no key or ticket byte of a credential lies in any file
// of the store folder, killed writers' files included; a record whose seal does not verify is damage; caches
// written by older stores are still read and are sealed at their next change; processes that seal into a new
// store at the same moment share one key; and a store key that cannot be used makes its caches unreadable with
// one line saying so, while they can still be destroyed.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "outside/krbcc64/testing/store_fixture.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc_testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr bool kPosixHost = fs::path::preferred_separator == '/';

std::string Bytes(const cc_data &item) { return std::string(static_cast<const char *>(item.data), item.length); }

// The files below `folder` (its temporary files included) whose bytes hold `needle`.
Strings FilesHolding(const fs::path &folder, const std::string &needle) {
  Strings found;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory() && ReadFile(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path().filename().string());
    }
  }
  return found;
}

uint32_t LoadU32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

void StoreU32(std::string *bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// The standard CRC-32 the store's files carry.
uint32_t Crc32(const std::string &bytes, size_t at, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = at; i < at + size; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// The cache file's format (1: credentials in the clear, as older stores wrote; 2: sealed).
uint32_t Format(const std::string &file) { return LoadU32(file, 8); }

// Where the first credential record of a cache file starts: after the header (32 bytes) and the cache record.
size_t FirstCredential(const std::string &file) { return 32 + 12 + LoadU32(file, 36); }

class SealedStoreTest : public StoreTest {
 protected:
  // The known bytes the tests look for: each credential's session key and ticket.
  static Strings Secrets(const V5Sample &sample) {
    return {Bytes(sample.creds.keyblock), Bytes(sample.creds.ticket)};
  }

  // Every file of the store that holds any of the secrets, as "file: which".
  Strings Holding(const Strings &secrets) {
    Strings found;
    for (size_t i = 0; i < secrets.size(); ++i) {
      for (const std::string &file : FilesHolding(store_, secrets[i])) found.push_back(file + ": " + std::to_string(i));
    }
    return found;
  }
};

// Writers that rewrite their caches through temporary files are killed at random moments, and a healthy writer
// stores as usual: no file under the store folder, temporary or not, holds a session key or a ticket of theirs,
// and every cache still reads whole.
TEST_F(SealedStoreTest, NoKeyOrTicketByteLiesInAnyFileOfTheStoreEvenAfterWritersAreKilled) {
  const Strings caches = {"w0", "w1", "w2", "w3", std::string(60, 'L')};
  std::mt19937 random(2025);
  // A process takes longest to start under an emulator; each kill comes at a random point after the start.
  const unsigned started_us = kPosixHost ? 2000 : 20000, spread_us = kPosixHost ? 40000 : 80000;
  for (int round = 0; round < 8; ++round) {
    std::vector<Child> batch(caches.size());
    for (size_t i = 0; i < caches.size(); ++i) {
      ASSERT_TRUE(StartProgram("krbcc64_helper", {"rewrite", caches[i], "8"}, &batch[i]));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(started_us + random() % spread_us));
    for (Child &child : batch) KillChild(&child);
  }
  ASSERT_EQ(RunHelper({"store", "steady", "steady@EXAMPLE.ORG", "3", "host"}), 0);
  Strings secrets = {"session-key-mark"};
  for (int i = 0; i < 8; ++i) {
    // The credentials "rewrite" stores carry the tickets of these samples.
    V5Sample rewritten("rewrite@EXAMPLE.ORG", "host", i);
    secrets.push_back(Bytes(rewritten.creds.ticket));
  }
  for (int i = 0; i < 3; ++i) {
    V5Sample stored("steady@EXAMPLE.ORG", "host", i);
    for (const std::string &secret : Secrets(stored)) secrets.push_back(secret);
  }
  EXPECT_EQ(Holding(secrets), Strings{});
  EXPECT_EQ(Creds("steady"), (Strings{"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG", "v5:host/2@EXAMPLE.ORG"}));
  for (const std::string &name : Walk()) {
    for (const std::string &got : Creds(name)) EXPECT_EQ(got.rfind("v5:", 0), 0u) << name << ": " << got;
  }
}

// One flipped byte in a sealed record, its check left as it was or made to fit: the cache is damaged (7) for
// reading, storing and removing, nothing is handed out, the file stays exactly as it is, and it can still be
// listed and destroyed.
TEST_F(SealedStoreTest, AFlippedByteOfASealedRecordIsDamageAndTheFileIsLeftAsItIs) {
  struct Case {
    const char *what;
    size_t at;  // from the start of the first credential record
    bool refit;
  } cases[] = {
      {"key id", 12, true},           {"nonce", 22, true},         {"first sealed byte", 28, true},
      {"a sealed byte", 120, true},   {"a sealed byte", 120, false}, {"the tag", 0, true},
      {"the record's length", 4, false},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(RunHelper({"store", "alice", "alice@EXAMPLE.ORG", "2", "host"}), 0);
    const fs::path path = ShortCacheFile("alice");
    std::string file = ReadFile(path);
    ASSERT_EQ(Format(file), 2u);
    const size_t record = FirstCredential(file);
    ASSERT_EQ(LoadU32(file, record), 3u) << "the first credential is not sealed";
    const size_t body = LoadU32(file, record + 4);
    const size_t at = record + (c.at != 0 ? c.at : 8 + body - 1);
    file[at] = static_cast<char>(file[at] ^ 0x10);
    if (c.refit) StoreU32(&file, record + 8 + body, Crc32(file, record, 8 + body));
    WriteFile(path, file);
    EXPECT_EQ(Creds("alice"), Strings{"error 7"}) << c.what;
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &handle), CC_NOERROR) << c.what;
    V5Sample more("alice@EXAMPLE.ORG", "host/more@EXAMPLE.ORG", 9);
    V5Sample first("alice@EXAMPLE.ORG", "host/0@EXAMPLE.ORG", 0);
    EXPECT_EQ(cc_store(Context(), handle, more.Union()), CC_FORMAT) << c.what;
    EXPECT_EQ(cc_remove_cred(Context(), handle, first.Union()), CC_FORMAT) << c.what;
    EXPECT_EQ(ReadFile(path), file) << c.what;
    EXPECT_EQ(Walk(), Strings{"alice"}) << c.what;
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << c.what;
    EXPECT_EQ(CacheFiles(), std::vector<fs::path>{}) << c.what;
  }
}

// A cache file that an older store wrote (kept as it was, with its credentials in the clear) reads as it did;
// its next change, an add by another process or a removal, writes it anew sealed, and afterwards no file of
// the store holds its keys or tickets.
TEST_F(SealedStoreTest, CachesOfAnOlderStoreAreReadAndSealedAtTheirNextChange) {
  const std::string old = ReadFile(fs::path(QW_KRBCC64_FIXTURES) / "clear-format-alice.cc");
  ASSERT_EQ(Format(old), 1u);
  V5Sample zero("alice@EXAMPLE.ORG", "host/0@EXAMPLE.ORG", 0), one("alice@EXAMPLE.ORG", "host/1@EXAMPLE.ORG", 1);
  Strings secrets = Secrets(zero);
  for (const std::string &secret : Secrets(one)) secrets.push_back(secret);
  struct Case {
    const char *what;
    Strings after;
  } cases[] = {{"an add", {"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG", "v5:added/0@EXAMPLE.ORG"}},
               {"a removal", {"v5:host/1@EXAMPLE.ORG"}}};
  for (const Case &c : cases) {
    Context();
    WriteFile(ShortCacheFile("alice"), old);
    fs::permissions(ShortCacheFile("alice"), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(Holding(secrets).empty()) << "the old file holds them in the clear";
    EXPECT_EQ(Creds("alice"), (Strings{"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG"})) << c.what;
    EXPECT_EQ(ReadFile(ShortCacheFile("alice")), old) << "reading changed the file";
    if (std::string(c.what) == "an add") {
      ASSERT_EQ(RunHelper({"store", "alice", "alice@EXAMPLE.ORG", "1", "added"}), 0);
    } else {
      ccache_p *handle = nullptr;
      ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &handle), CC_NOERROR);
      EXPECT_EQ(cc_remove_cred(Context(), handle, zero.Union()), CC_NOERROR);
      cc_close(Context(), &handle);
    }
    EXPECT_EQ(Creds("alice"), c.after) << c.what;
    EXPECT_EQ(Format(ReadFile(ShortCacheFile("alice"))), 2u) << c.what;
    EXPECT_EQ(Holding(secrets), Strings{}) << c.what;
    ccache_p *handle = nullptr;
    ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &handle), CC_NOERROR);
    EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR);
  }
}

// The store's one-step move writes the destination sealed, whatever the source was: a cache in the clear
// format of an older store, moved onto another name, leaves no key or ticket of it in any file.
TEST_F(SealedStoreTest, AMoveWritesItsDestinationSealed) {
  const std::string old = ReadFile(fs::path(QW_KRBCC64_FIXTURES) / "clear-format-alice.cc");
  V5Sample zero("alice@EXAMPLE.ORG", "host/0@EXAMPLE.ORG", 0), one("alice@EXAMPLE.ORG", "host/1@EXAMPLE.ORG", 1);
  Strings secrets = Secrets(zero);
  for (const std::string &secret : Secrets(one)) secrets.push_back(secret);
  Context();
  WriteFile(ShortCacheFile("alice"), old);
  fs::permissions(ShortCacheFile("alice"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(Holding(secrets).empty()) << "the old file holds them in the clear";

  ccache_p *slot = nullptr;
  ASSERT_EQ(cc_open(Context(), "alice", CC_CRED_V5, 0, &slot), CC_NOERROR);
  ccache_p *source = slot;
  ASSERT_EQ(cc_create(Context(), "moved", "alice@EXAMPLE.ORG", CC_CRED_V5, CC_CREATE_MOVE, &slot), CC_NOERROR);
  ASSERT_NE(slot, source);
  cc_close(Context(), &slot);
  cc_close(Context(), &source);

  EXPECT_EQ(Creds("moved"), (Strings{"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG"}));
  EXPECT_EQ(Walk(), Strings{"moved"});
  EXPECT_EQ(Format(ReadFile(ShortCacheFile("moved"))), 2u);
  EXPECT_EQ(Holding(secrets), Strings{});
}

// Sixteen processes store into caches of their own in a store that has no key yet, all at once: one key is
// made, and every credential of every process reads back.
TEST_F(SealedStoreTest, ProcessesSealingIntoANewStoreAtOnceShareOneKey) {
  constexpr int kProcesses = 16;
  std::vector<Child> children(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_TRUE(StartProgram("krbcc64_helper", {"store", "c" + std::to_string(i), "p@EXAMPLE.ORG", "2", "host"},
                             &children[i]));
  }
  for (Child &child : children) EXPECT_EQ(WaitChild(&child), 0);
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(Creds("c" + std::to_string(i)), (Strings{"v5:host/0@EXAMPLE.ORG", "v5:host/1@EXAMPLE.ORG"})) << i;
  }
}

// The store key can no longer be unwrapped: on every host the wrapped key is changed (its file's check made to
// fit), and on POSIX hosts the store is also read as another account would, under another data-protection key.
// Each cache then fails to read (4) with one line, told once, that says why and what can still be done; every
// cache is listed and destroyed; and once none is left the next store makes a new key, which this process, too,
// then reads with.
TEST_F(SealedStoreTest, AStoreKeyThatCannotBeUnwrappedIsSaidOnceAndItsCachesCanStillBeDestroyed) {
  struct Case {
    const char *what;
    bool other_account;
  };
  std::vector<Case> cases = {{"changed wrapping", false}};
  if (kPosixHost) cases.push_back({"another account", true});
  for (const Case &c : cases) {
    // A store of the case's own, as each line is told once per store and process.
    store_ = root_ / (std::string("store-") + (c.other_account ? "other" : "changed"));
    SetEnv("KRBCC_STORE", store_.string().c_str());
    ASSERT_EQ(RunHelper({"store", "alice", "alice@EXAMPLE.ORG", "2", "host"}), 0);
    ASSERT_EQ(RunHelper({"store", "bob", "bob@EXAMPLE.ORG", "1", "host"}), 0);
    const fs::path key = store_ / "store-key";
    ASSERT_TRUE(fs::exists(key)) << c.what;
    if (c.other_account) {
      SetEnv("QW_DATA_PROTECTION_FILE", (root_ / "another-account" / "data-protection").string().c_str());
    } else {
      std::string wrapped = ReadFile(key);
      wrapped[wrapped.size() - 5] = static_cast<char>(wrapped[wrapped.size() - 5] ^ 0x01);
      StoreU32(&wrapped, wrapped.size() - 4, Crc32(wrapped, 0, wrapped.size() - 4));
      WriteFile(key, wrapped);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(Creds("alice"), Strings{"error 4"}) << c.what;
    EXPECT_EQ(Creds("bob"), Strings{"error 4"}) << c.what;
    ccache_p *carol = Create("carol");
    V5Sample sample("alice@EXAMPLE.ORG", "host/x@EXAMPLE.ORG", 1);
    EXPECT_EQ(cc_store(Context(), carol, sample.Union()), CC_IO) << "a key that sealed caches still there stays";
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "krbcc64: the store key " + key.string() +
                        " cannot be unwrapped by this user (the store was made by another account, or the user's "
                        "data-protection keys were reset), so the caches sealed with it cannot be read; credsweep "
                        "can remove them\n")
        << c.what;
    EXPECT_EQ(Walk(), (Strings{"alice", "bob", "carol"})) << c.what;
    for (const char *name : {"alice", "bob"}) {
      ccache_p *handle = nullptr;
      ASSERT_EQ(cc_open(Context(), name, CC_CRED_V5, 0, &handle), CC_NOERROR) << c.what;
      EXPECT_EQ(cc_destroy(Context(), &handle), CC_NOERROR) << c.what;
    }
    // Nothing sealed with the old key is left: the next store makes a new one.
    ASSERT_EQ(RunHelper({"store", "dave", "dave@EXAMPLE.ORG", "1", "host"}), 0) << c.what;
    EXPECT_EQ(Creds("dave"), Strings{"v5:host/0@EXAMPLE.ORG"}) << c.what;
    EXPECT_EQ(cc_store(Context(), carol, sample.Union()), CC_NOERROR) << c.what;
    EXPECT_EQ(Creds(carol), Strings{"v5:host/x@EXAMPLE.ORG"}) << c.what;
    EXPECT_EQ(cc_destroy(Context(), &carol), CC_NOERROR);
    cc_shutdown(&context_);
    SetEnv("QW_DATA_PROTECTION_FILE", "");
  }
}

}  // namespace
}  // namespace krbcc_testing
