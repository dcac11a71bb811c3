// Sealed credential records: what is sealed holds no byte of the key or the ticket, opens back to exactly the
// clear record's fields under the same key only, and any changed byte keeps it shut.
#include "outside/krbcc64/internal/seal.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outside/krbcc64/testing/test_creds.h"
#include "outside/krbcc64/testing/test_key.h"
#include "runtime/testing/alloc_failure.h"

namespace krbcc {
namespace {

using Record = std::vector<uint8_t>;

using krbcc_testing::kTestKeyId;

void MakeKey(RecordKey *key, uint8_t first = 0x40, uint64_t id = kTestKeyId) {
  ASSERT_TRUE(krbcc_testing::MakeTestKey(key, first, id));
}

Record ClearRecord(const cred_union &creds) {
  Bytes out;
  EXPECT_EQ(EncodeCredRecord(creds, &out), CC_NOERROR);
  return Record(out.data(), out.data() + out.size());
}

Record Sealed(const RecordKey &key, const Record &clear) {
  Bytes out;
  EXPECT_EQ(SealCredRecord(key, clear.data(), clear.size(), &out), CC_NOERROR);
  return Record(out.data(), out.data() + out.size());
}

bool Contains(const Record &haystack, const void *needle, size_t size) {
  const uint8_t *n = static_cast<const uint8_t *>(needle);
  return std::search(haystack.begin(), haystack.end(), n, n + size) != haystack.end();
}

// Opens the sealed record in a copy and gives the opened fields, or "error <n>" (with "other key" when the
// record carries another key's id).
std::string Open(const RecordKey &key, Record record) {
  bool other = false;
  cc_result result = OpenSealedBody(key, record.data() + 8, record.size() - 12, &other);
  if (result != CC_NOERROR) return "error " + std::to_string(result) + (other ? " other key" : "");
  return std::string(record.begin() + 8 + kKeyIdSize + kNonceSize, record.end() - 4 - kSealTagSize);
}

std::string Fields(const Record &clear) { return std::string(clear.begin() + 8, clear.end() - 4); }

TEST(StoreSealTest, SealedRecordHidesKeyAndTicketAndOpensToTheClearFields) {
  RecordKey key;
  MakeKey(&key);
  krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  krbcc_testing::V4Sample v4("alice", "rcmd", 2);
  for (cred_union creds : {v5.Union(), v4.Union()}) {
    Record clear = ClearRecord(creds);
    Record sealed = Sealed(key, clear);
    ASSERT_EQ(sealed.size(), clear.size() + kSealOverhead);
    EXPECT_EQ(sealed[0], kKindSealedCred);
    EXPECT_EQ(Crc32(sealed.data(), sealed.size() - 4), uint32_t{sealed[sealed.size() - 4]} |
                                                            uint32_t{sealed[sealed.size() - 3]} << 8 |
                                                            uint32_t{sealed[sealed.size() - 2]} << 16 |
                                                            uint32_t{sealed[sealed.size() - 1]} << 24);
    if (creds.cred_type == CC_CRED_V5) {
      EXPECT_FALSE(Contains(sealed, v5.creds.keyblock.data, v5.creds.keyblock.length));
      EXPECT_FALSE(Contains(sealed, v5.creds.ticket.data, v5.creds.ticket.length));
      EXPECT_FALSE(Contains(sealed, v5.creds.server, strlen(v5.creds.server)));
    } else {
      EXPECT_FALSE(Contains(sealed, v4.creds.session_key, sizeof v4.creds.session_key));
      EXPECT_FALSE(Contains(sealed, v4.creds.ticket, static_cast<size_t>(v4.creds.ticket_sz)));
    }
    EXPECT_EQ(Open(key, sealed), Fields(clear));
    // Every seal has a nonce of its own: the same record never seals to the same bytes.
    EXPECT_NE(Sealed(key, clear), sealed);
  }
}

// One flipped bit anywhere in a sealed record (its frame, key id, nonce, sealed fields or tag) or a record cut
// or grown keeps it shut; so does another key, and a record with another key's id says so.
TEST(StoreSealTest, AnyChangeOrAnotherKeyKeepsTheRecordShut) {
  RecordKey key;
  MakeKey(&key);
  krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  const Record sealed = Sealed(key, ClearRecord(v5.Union()));
  for (size_t at = 0; at + 4 < sealed.size(); ++at) {
    for (int bit = 0; bit < 8; bit += 7) {
      Record changed = sealed;
      changed[at] ^= static_cast<uint8_t>(1u << bit);
      std::string opened = Open(key, changed);
      if (at >= 8 && at < 8 + kKeyIdSize) {
        EXPECT_EQ(opened, "error " + std::to_string(CC_FORMAT) + " other key") << at;
      } else {
        EXPECT_EQ(opened, "error " + std::to_string(CC_FORMAT)) << at << ":" << bit;
      }
    }
  }
  Record shorter(sealed.begin(), sealed.end() - 1), longer = sealed;
  longer.insert(longer.end() - 4, 0);
  EXPECT_EQ(Open(key, shorter), "error " + std::to_string(CC_FORMAT));
  EXPECT_EQ(Open(key, longer), "error " + std::to_string(CC_FORMAT));
  RecordKey other_bytes, other_id;
  MakeKey(&other_bytes, 0x41);
  MakeKey(&other_id, 0x40, kTestKeyId + 1);
  EXPECT_EQ(Open(other_bytes, sealed), "error " + std::to_string(CC_FORMAT));
  EXPECT_EQ(Open(other_id, sealed), "error " + std::to_string(CC_FORMAT) + " other key");
}

// A record sealed once with the test key, kept as it was: the system's cipher library (BCrypt on Windows) and
// the POSIX stand-in (libnettle) open the same bytes, so a store is read alike on both.
TEST(StoreSealTest, RecordSealedOnceOpensOnEveryHost) {
  static const char kRecord[] =
    "0300000007010000efcdab8967452301424ea2f9f724aece54985404d1c81f0aa5b931c44e2fbda7d50126e5ff1670ffbdf62148"
    "7e77a90b382df2347ab08e02cb816dcc099252d3fb2dea9961b2dbe9d3fcc017c4d5c1a0906252c94ed44ba0e8b68ea9749db555"
    "1ea73c3496bb9f28303d8c771303919e3090571807ff849d4c9128a709b87096645d36c8173282e4a8ff2f99a0cf354a5907f33d"
    "8b7b3bd6726d72e5469764106cdf0ca8cdde9111bd467e0d73ffe7406856da491217ea75fe8e9222f9aa51e02c2658fd307558bd"
    "1b2be615676096beee13ddd14ec7e38af0a7f7161682847c8eaafc6bf039dc67f6e74f133311e884566dfcb359c1c84ef999563a"
    "0b9d84fa965ae8c83cbb925ccdb094";
  Record sealed;
  for (size_t i = 0; kRecord[i] != '\0'; i += 2) {
    sealed.push_back(static_cast<uint8_t>(std::stoi(std::string(kRecord + i, 2), nullptr, 16)));
  }
  RecordKey key;
  MakeKey(&key);
  krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(Open(key, sealed), Fields(ClearRecord(v5.Union())));
}

TEST(StoreSealTest, RefusesWhatIsNotAClearCredentialRecord) {
  RecordKey key;
  MakeKey(&key);
  krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  Record clear = ClearRecord(v5.Union());
  Record sealed = Sealed(key, clear);
  Bytes out;
  ASSERT_TRUE(out.AppendCString("kept"));
  EXPECT_EQ(SealCredRecord(key, sealed.data(), sealed.size(), &out), CC_BAD_PARM);
  EXPECT_EQ(SealCredRecord(key, clear.data(), clear.size() - 1, &out), CC_BAD_PARM);
  EXPECT_EQ(std::string(out.c_str(), out.size()), "kept");
  RecordKey none;
  EXPECT_EQ(SealCredRecord(none, clear.data(), clear.size(), &out), CC_IO);
  EXPECT_EQ(std::string(out.c_str(), out.size()), "kept");
}

// Wherever memory runs out, making the key and sealing fail with nothing appended, and LeakSanitizer
// (sanitize preset) finds nothing left behind.
TEST(StoreSealTest, RunningOutOfMemoryFailsCleanly) {
  krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  const Record clear = ClearRecord(v5.Union());
  for (long n = 0;; ++n) {
    RecordKey key;
    Bytes out;
    cc_result made, sealed = CC_NOMEM;
    long failures;
    {
      ScopedAllocFailure failure(n);
      uint8_t bytes[kStoreKeySize] = {};
      made = key.Init(bytes, kTestKeyId);
      if (made == CC_NOERROR) sealed = SealCredRecord(key, clear.data(), clear.size(), &out);
      failures = failure.failures();
    }
    if (failures == 0) {
      EXPECT_EQ(sealed, CC_NOERROR);
      EXPECT_EQ(Open(key, Record(out.data(), out.data() + out.size())), Fields(clear));
      break;
    }
    EXPECT_TRUE(made == CC_IO || sealed == CC_NOMEM) << n;
    EXPECT_EQ(out.size(), 0u) << n;
  }
}

}  // namespace
}  // namespace krbcc
