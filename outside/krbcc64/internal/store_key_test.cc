// The store key file: a key written reads back as the same key, a changed file never gives another key, and
// making or reading the key fails cleanly wherever memory runs out.
#include "outside/krbcc64/internal/store_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outside/krbcc64/testing/test_creds.h"
#include "runtime/testing/alloc_failure.h"

namespace krbcc {
namespace {

std::string ReadAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class StoreKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("krbcc64-key-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "temporary");
    path_ = (folder_ / "store-key").string();
    temporary_ = (folder_ / "temporary" / "store-key.new").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  KeyStatus Write(RecordKey *key) {
    return WriteStoreKey(path_.c_str(), folder_.string().c_str(), temporary_.c_str(),
                         (folder_ / "temporary").string().c_str(), key);
  }

  // Whether `opener` opens what `sealer` sealed.
  static bool SameKey(const RecordKey &sealer, const RecordKey &opener) {
    krbcc_testing::V5Sample v5("alice@EXAMPLE.ORG", "host/one@EXAMPLE.ORG", 1);
    Bytes clear, sealed;
    if (EncodeCredRecord(v5.Union(), &clear) != CC_NOERROR ||
        SealCredRecord(sealer, clear.data(), clear.size(), &sealed) != CC_NOERROR) {
      return false;
    }
    bool other = false;
    return OpenSealedBody(opener, sealed.data() + 8, sealed.size() - 12, &other) == CC_NOERROR;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::string temporary_;
};

TEST_F(StoreKeyTest, WrittenKeyReadsBackAsTheSameKeyAndEachStoreHasItsOwn) {
  RecordKey missing;
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &missing), KeyStatus::kMissing);
  RecordKey written, read;
  ASSERT_EQ(Write(&written), KeyStatus::kOk);
  ASSERT_EQ(ReadStoreKey(path_.c_str(), &read), KeyStatus::kOk);
  EXPECT_EQ(read.id(), written.id());
  EXPECT_TRUE(SameKey(written, read));
  EXPECT_FALSE(std::filesystem::exists(temporary_));
  // A key written again is another key, under another id.
  RecordKey again;
  ASSERT_EQ(Write(&again), KeyStatus::kOk);
  EXPECT_NE(again.id(), written.id());
  EXPECT_FALSE(SameKey(written, again));
}

// Every changed byte of the key file makes it damaged; a changed byte of the wrapped key with the file's
// check made to fit (the wrapping of another account, as far as this user can tell) makes it unusable or, in
// a byte the data protection does not check, still gives the same key: never another one.
TEST_F(StoreKeyTest, AChangedKeyFileIsDamagedOrUnusableButNeverAnotherKey) {
  RecordKey written;
  ASSERT_EQ(Write(&written), KeyStatus::kOk);
  const std::string good = ReadAll(path_);
  for (size_t at = 0; at < good.size(); ++at) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    WriteAll(path_, changed);
    RecordKey key;
    EXPECT_EQ(ReadStoreKey(path_.c_str(), &key), KeyStatus::kDamaged) << at;
    EXPECT_FALSE(key.ready());
  }
  auto refit = [](std::string file) {
    uint32_t crc = Crc32(file.data(), file.size() - 4);
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
    return file;
  };
  const size_t blob_start = 12, blob_end = good.size() - 4;
  for (size_t at = blob_start; at < blob_end; ++at) {
    std::string changed = good;
    changed[at] = static_cast<char>(changed[at] ^ 0x04);
    WriteAll(path_, refit(changed));
    RecordKey key;
    KeyStatus status = ReadStoreKey(path_.c_str(), &key);
    if (status == KeyStatus::kOk) {
      EXPECT_TRUE(SameKey(written, key)) << at;
    } else {
      EXPECT_EQ(status, KeyStatus::kUnusable) << at;
    }
  }
  // The end of the blob is checked by every data protection.
  std::string changed = good;
  changed[blob_end - 1] = static_cast<char>(changed[blob_end - 1] ^ 0x04);
  WriteAll(path_, refit(changed));
  RecordKey key;
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &key), KeyStatus::kUnusable);
  WriteAll(path_, good.substr(0, 20));
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &key), KeyStatus::kDamaged);
  WriteAll(path_, "");
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &key), KeyStatus::kDamaged);
}

TEST_F(StoreKeyTest, WhatAKilledMakerLeftIsReplacedAndAFolderIsRefused) {
  WriteAll(temporary_, "part of a key file a killed process was writing");
  std::filesystem::permissions(temporary_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  RecordKey key;
  ASSERT_EQ(Write(&key), KeyStatus::kOk);
  EXPECT_FALSE(std::filesystem::exists(temporary_));
  RecordKey read;
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &read), KeyStatus::kOk);
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  EXPECT_EQ(ReadStoreKey(path_.c_str(), &read), KeyStatus::kRefused);
  EXPECT_FALSE(read.ready());
}

// Wherever memory runs out, writing the key changes no key file and reading it gives no key; LeakSanitizer
// (sanitize preset) finds nothing left behind.
TEST_F(StoreKeyTest, RunningOutOfMemoryFailsCleanly) {
  for (long n = 0;; ++n) {
    std::filesystem::remove(path_);
    RecordKey key;
    KeyStatus status;
    long failures;
    {
      ScopedAllocFailure failure(n);
      status = Write(&key);
      failures = failure.failures();
    }
    // A failure that the write could do without (the folder's flush at the end) still gives the key.
    EXPECT_EQ(key.ready(), status == KeyStatus::kOk) << n;
    EXPECT_EQ(std::filesystem::exists(path_), status == KeyStatus::kOk) << n;
    if (failures == 0) {
      ASSERT_EQ(status, KeyStatus::kOk);
      break;
    }
  }
  RecordKey written;
  ASSERT_EQ(ReadStoreKey(path_.c_str(), &written), KeyStatus::kOk);
  for (long n = 0;; ++n) {
    RecordKey key;
    KeyStatus status;
    long failures;
    {
      ScopedAllocFailure failure(n);
      status = ReadStoreKey(path_.c_str(), &key);
      failures = failure.failures();
    }
    if (failures == 0) {
      ASSERT_EQ(status, KeyStatus::kOk);
      EXPECT_TRUE(SameKey(written, key));
      break;
    }
    EXPECT_TRUE(status == KeyStatus::kNoMemory || status == KeyStatus::kUnusable || status == KeyStatus::kFailed)
        << n;
    EXPECT_FALSE(key.ready()) << n;
  }
}

}  // namespace
}  // namespace krbcc
