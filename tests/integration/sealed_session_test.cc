// The sealed store as users meet it, with cctool and credsweep as processes: a seal that no longer verifies is
// a damaged cache that listings and adds report and a sweep removes, and a store key that cannot be unwrapped
// is told in one line while every cache it sealed can still be swept away, after which the store works again.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/store_session.h"

namespace {

namespace fs = std::filesystem;
using credsweep_testing::ReadFile;
using store_session::ProgramLines;
using store_session::ProgramResult;
using store_session::Strings;

uint32_t LoadU32(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

void StoreU32(std::string *bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// The standard CRC-32 the store's files carry, so that a changed byte is left for the seal alone to find.
uint32_t Crc32(const std::string &bytes, size_t at, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = at; i < at + size; ++i) {
    crc ^= static_cast<unsigned char>(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

void WriteBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of standard error that the store itself wrote.
Strings StoreLines(const std::string &text) {
  Strings lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, 9, "krbcc64: ") == 0) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

using SealedSessionTest = store_session::StoreSessionTest;

TEST_F(SealedSessionTest, ABrokenSealIsADamagedCacheThatListAndAddReportAndASweepRemoves) {
  Add("API:bob");
  fs::path alice = AddFile("API:alice");
  Add("API:alice", "host/files@EXAMPLE.ORG");
  // A byte within the first credential's sealed fields, the record's check made to fit.
  std::string file = ReadFile(alice.string());
  const size_t record = 32 + 12 + LoadU32(file, 36), body = LoadU32(file, record + 4);
  ASSERT_EQ(LoadU32(file, record), 3u) << "the first credential is not sealed";
  file[record + 40] = static_cast<char>(file[record + 40] ^ 0x01);
  StoreU32(&file, record + 8 + body, Crc32(file, record, 8 + body));
  WriteBytes(alice, file);

  ProgramResult list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(ProgramLines(list.err), Strings{"cctool: cannot list the credentials of API:alice: Cannot read the "
                                            "credentials of API:alice: Credential cache has a bad format"});
  EXPECT_NE(list.out.find("API:bob\n"), std::string::npos) << list.out;
  ProgramResult add = Run("cctool", {"add", "API:alice", "alice@EXAMPLE.ORG", "host/more@EXAMPLE.ORG"});
  EXPECT_EQ(add.status, 1);
  std::string line = store_session::OneLine(add);
  EXPECT_NE(line.find("Credential cache has a bad format"), std::string::npos) << line;
  EXPECT_EQ(ReadFile(alice.string()), file);

  ProgramResult sweep = Run("credsweep", {"--all"});
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_FALSE(fs::exists(alice));
  EXPECT_FALSE(Present("API:bob"));
}

TEST_F(SealedSessionTest, AStoreKeyThatCannotBeUnwrappedIsToldInOneLineAndItsCachesAreSweptAway) {
  Add("API:alice");
  Add("API:bob", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", "bob@EXAMPLE.ORG");
  const fs::path key = Store() / "store-key";
  ASSERT_TRUE(fs::exists(key));
  // The wrapped key changed in its last byte, its file's check made to fit: what the user's data protection
  // makes of a key wrapped for another account.
  std::string wrapped = ReadFile(key.string());
  wrapped[wrapped.size() - 5] = static_cast<char>(wrapped[wrapped.size() - 5] ^ 0x01);
  StoreU32(&wrapped, wrapped.size() - 4, Crc32(wrapped, 0, wrapped.size() - 4));
  WriteBytes(key, wrapped);

  ProgramResult list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(StoreLines(list.err),
            Strings{"krbcc64: the store key " + key.string() +
                    " cannot be unwrapped by this user (the store was made by another account, or the user's "
                    "data-protection keys were reset), so the caches sealed with it cannot be read; credsweep can "
                    "remove them"})
      << list.err;
  EXPECT_EQ(ProgramLines(list.err).size(), 2u) << list.err;  // cctool names each cache it could not read

  ProgramResult sweep = Run("credsweep", {"--all"});
  EXPECT_EQ(sweep.status, 0) << sweep.err;
  EXPECT_FALSE(Present("API:alice"));
  EXPECT_FALSE(Present("API:bob"));

  // Nothing the old key sealed is left, so the next add makes a new key and says so.
  ProgramResult add = Run("cctool", {"add", "API:carol", "carol@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(StoreLines(add.err), Strings{"krbcc64: the store key " + key.string() +
                                         " could not be used and no cache still needed it: a new one was made"});
  list = Run("cctool", {"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("API:carol\n  principal: carol@EXAMPLE.ORG\n  krbtgt/EXAMPLE.ORG@EXAMPLE.ORG"),
            std::string::npos)
      << list.out;
}

}  // namespace
