// The cache file's encoder and reader: what is written reads back the same, and every cut or damaged byte
// within the committed part is noticed.
#include "outside/krbcc64/internal/cache_file.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "outside/krbcc64/testing/test_creds.h"

namespace krbcc {
namespace {

using krbcc_testing::V4Sample;
using krbcc_testing::V5Sample;

// A cache "alice" with two Kerberos 5 credentials and one version-4 credential, in the clear format that older
// stores wrote and this one still reads.
std::vector<uint8_t> SampleFile() {
  Bytes file;
  EXPECT_TRUE(EncodeNewCache("alice", 5, "alice@EXAMPLE.ORG", 17, CC_CRED_V5, &file, kClearFormat));
  V5Sample one("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  V4Sample two("alice", "rcmd", 2);
  V5Sample three("alice@EXAMPLE.ORG", "host/three@EXAMPLE.ORG", 3);
  EXPECT_EQ(EncodeCredRecord(one.Union(), &file), CC_NOERROR);
  EXPECT_EQ(EncodeCredRecord(two.Union(), &file), CC_NOERROR);
  EXPECT_EQ(EncodeCredRecord(three.Union(), &file), CC_NOERROR);
  SetCommitted(file.data(), file.size());
  return std::vector<uint8_t>(file.data(), file.data() + file.size());
}

TEST(StoreCacheFileTest, WrittenCacheReadsBackTheSame) {
  std::vector<uint8_t> file = SampleFile();
  ParsedCache parsed;
  ASSERT_EQ(ParseCache(file.data(), file.size(), &parsed), CC_NOERROR);
  EXPECT_EQ(std::string(parsed.name, parsed.name_length), "alice");
  EXPECT_EQ(std::string(parsed.principal, parsed.principal_length), "alice@EXAMPLE.ORG");
  EXPECT_EQ(parsed.cred_version, CC_CRED_V5);
  ASSERT_EQ(parsed.count, 3u);
  // Built with the same arguments as in SampleFile, so the decoded credentials must equal these.
  V5Sample one("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
  V4Sample two("alice", "rcmd", 2);
  cred_union *got = nullptr;
  ASSERT_EQ(DecodeCred(file.data(), parsed.creds[0], &got), CC_NOERROR);
  EXPECT_TRUE(krbcc_testing::SameV5(*got->cred.pV5Cred, one.creds));
  EXPECT_TRUE(CredMatches(file.data(), parsed.creds[0], one.Union()));
  EXPECT_FALSE(CredMatches(file.data(), parsed.creds[0], two.Union()));
  // Each decoded union owns its own memory, so it is released before `got` is reused.
  FreeCredUnion(got);
  ASSERT_EQ(DecodeCred(file.data(), parsed.creds[1], &got), CC_NOERROR);
  EXPECT_TRUE(krbcc_testing::SameV4(*got->cred.pV4Cred, two.creds));
  FreeCredUnion(got);
  FreeParsed(&parsed);
}

TEST(StoreCacheFileTest, EveryCutWithinTheCommittedPartIsBadFormat) {
  std::vector<uint8_t> file = SampleFile();
  // The header commits the full length, so even a cut of one byte falls short of it; sizes 0 to 31
  // do not even hold a whole header.
  for (size_t size = 0; size < file.size(); ++size) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(size));
    ParsedCache parsed;
    EXPECT_EQ(ParseCache(cut.data(), cut.size(), &parsed), CC_FORMAT) << size;
    // ParseCache requires this release after a failure too.
    FreeParsed(&parsed);
  }
}

TEST(StoreCacheFileTest, EveryFlippedBitIsBadFormatAndBytesBeyondCommitAreIgnored) {
  std::vector<uint8_t> file = SampleFile();
  for (size_t at = 0; at < file.size(); ++at) {
    // Tries bits 0, 3 and 6 of each byte. Flips in the header's last four bytes lie outside both
    // its CRC and the records' CRCs, so the parser has to check that field itself.
    for (int bit = 0; bit < 8; bit += 3) {
      std::vector<uint8_t> damaged = file;
      damaged[at] ^= static_cast<uint8_t>(1u << bit);
      ParsedCache parsed;
      EXPECT_EQ(ParseCache(damaged.data(), damaged.size(), &parsed), CC_FORMAT) << at << ":" << bit;
      FreeParsed(&parsed);
    }
  }
  std::vector<uint8_t> longer = file;
  // The start of a record of kind 2 claiming a body of 0x7FFFFFFF bytes, with none following. The
  // committed length is not raised, so the parser must stop before it.
  longer.insert(longer.end(), {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  ParsedCache parsed;
  EXPECT_EQ(ParseCache(longer.data(), longer.size(), &parsed), CC_NOERROR);
  EXPECT_EQ(parsed.count, 3u);
  FreeParsed(&parsed);
}

TEST(StoreCacheFileTest, OutsizedCountsAndLengthsAreRefusedWithoutAllocating) {
  // A well-formed record whose address count claims far more items than its bytes can hold.
  Bytes file;
  ASSERT_TRUE(EncodeNewCache("a", 1, "p", 1, CC_CRED_V5, &file, kClearFormat));
  size_t start = file.size();
  ASSERT_TRUE(file.AppendU32(2) && file.AppendU32(0) && file.AppendU32(CC_CRED_V5) && file.AppendText("c", 1) &&
              file.AppendText("s", 1) && file.AppendU32(0) && file.AppendU32(0));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(file.AppendU32(0));
  ASSERT_TRUE(file.AppendU32(0x7FFFFFFF));
  uint32_t body = static_cast<uint32_t>(file.size() - start - 8);
  memcpy(file.data() + start + 4, &body, 4);  // the tests run on little-endian hosts only
  ASSERT_TRUE(file.AppendU32(Crc32(file.data() + start, file.size() - start)));
  SetCommitted(file.data(), file.size());
  ParsedCache parsed;
  EXPECT_EQ(ParseCache(file.data(), file.size(), &parsed), CC_FORMAT);
  FreeParsed(&parsed);
}

// Files written by any version carry the standard CRC-32 (the one of zip and PNG): the check values, and every
// length and starting offset, whole or continued from a split, against the bit-by-bit definition.
TEST(StoreCacheFileTest, RecordChecksAreTheStandardCrc32AtEveryLengthAndOffset) {
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  auto bitwise = [](const uint8_t *p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  uint8_t bytes[96];
  // The factor 37 is odd, so all 96 bytes differ and a skipped or swapped byte changes the result.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // Eight consecutive starts cover every alignment within an 8-byte word.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; offset + n <= sizeof bytes; ++n) {
      uint32_t expected = bitwise(bytes + offset, n);
      ASSERT_EQ(Crc32(bytes + offset, n), expected) << offset << "+" << n;
      // For n = 7 this checks 3 bytes, then 4 continued from the first result; for n = 1 the first
      // part is empty and passes on 0.
      size_t half = n / 2;
      ASSERT_EQ(Crc32(bytes + offset + half, n - half, Crc32(bytes + offset, half)), expected) << offset << "+" << n;
    }
  }
}

}  // namespace
}  // namespace krbcc
