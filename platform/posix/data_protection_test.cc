// Data protection on POSIX hosts: a blob unwraps only under the key file it was made with, not when changed in
// any byte or asked with other entropy; the key file is made once however many processes ask at the same
// moment, and a file at its place that is not the user's own private key file is never used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "runtime/testing/alloc_failure.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string ReadAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataProtectionTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("qw-data-protection-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    UseKeyFile(root_ / "user" / "data-protection");
  }
  void TearDown() override {
    unsetenv("QW_DATA_PROTECTION_FILE");
    std::filesystem::remove_all(root_);
  }

  void UseKeyFile(const std::filesystem::path &file) {
    key_file_ = file;
    setenv("QW_DATA_PROTECTION_FILE", file.c_str(), 1);
  }

  // The blob of `data`, or an empty one when protection fails.
  static Bytes Protect(const std::string &data, const char *entropy = nullptr) {
    DATA_BLOB in = {static_cast<DWORD>(data.size()), reinterpret_cast<BYTE *>(const_cast<char *>(data.data()))};
    DATA_BLOB extra = {entropy != nullptr ? static_cast<DWORD>(strlen(entropy)) : 0,
                       reinterpret_cast<BYTE *>(const_cast<char *>(entropy))};
    DATA_BLOB out = {};
    if (!CryptProtectData(&in, L"test", entropy != nullptr ? &extra : nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      EXPECT_EQ(out.pbData, nullptr);
      return {};
    }
    Bytes blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
  }

  // The data of `blob`, or "(refused)".
  static std::string Unprotect(Bytes blob, const char *entropy = nullptr) {
    DATA_BLOB in = {static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB extra = {entropy != nullptr ? static_cast<DWORD>(strlen(entropy)) : 0,
                       reinterpret_cast<BYTE *>(const_cast<char *>(entropy))};
    DATA_BLOB out = {};
    LPWSTR description = reinterpret_cast<LPWSTR>(1);
    if (!CryptUnprotectData(&in, &description, entropy != nullptr ? &extra : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      EXPECT_EQ(out.pbData, nullptr);
      return "(refused)";
    }
    EXPECT_EQ(description, nullptr);
    std::string data(reinterpret_cast<char *>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return data;
  }

  std::filesystem::path root_;
  std::filesystem::path key_file_;
};

TEST_F(DataProtectionTest, BlobsUnwrapOnlyUnderTheKeyFileTheyWereMadeWith) {
  const std::string secret = "a session key of thirty-two byte";
  Bytes blob = Protect(secret);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(std::string(blob.begin(), blob.end()).find(secret), std::string::npos);
  EXPECT_EQ(Unprotect(blob), secret);
  EXPECT_EQ(Unprotect(Protect("")), "");
  struct stat file = {}, folder = {};
  ASSERT_EQ(stat(key_file_.c_str(), &file), 0);
  ASSERT_EQ(stat(key_file_.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Another user's key (another key file): nothing, and unwrapping never makes a key file.
  UseKeyFile(root_ / "other" / "data-protection");
  EXPECT_EQ(Unprotect(blob), "(refused)");
  EXPECT_FALSE(std::filesystem::exists(key_file_));
  UseKeyFile(root_ / "user" / "data-protection");
  EXPECT_EQ(Unprotect(blob), secret);
}

TEST_F(DataProtectionTest, AnyChangedByteOrOtherEntropyRefusesTheBlob) {
  Bytes blob = Protect("store key", "purpose");
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(Unprotect(blob, "purpose"), "store key");
  EXPECT_EQ(Unprotect(blob), "(refused)");
  EXPECT_EQ(Unprotect(blob, "another purpose"), "(refused)");
  for (size_t at = 0; at < blob.size(); ++at) {
    Bytes changed = blob;
    changed[at] ^= 0x01;
    EXPECT_EQ(Unprotect(changed, "purpose"), "(refused)") << at;
  }
  for (size_t size = 0; size < blob.size(); ++size) {
    EXPECT_EQ(Unprotect(Bytes(blob.begin(), blob.begin() + static_cast<long>(size)), "purpose"), "(refused)")
        << size;
  }
}

// Sixteen processes protect at once where no key file exists yet: they all end up with the one key, and
// nothing but the key file is left in its folder.
TEST_F(DataProtectionTest, ProcessesMakingTheKeyAtOnceAllUseTheOneKey) {
  constexpr int kProcesses = 16;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);  // returns when the parent closes its end: every child starts at once
      Bytes blob = Protect("child " + std::to_string(i));
      std::ofstream((root_ / ("blob" + std::to_string(i))).string(), std::ios::binary)
          .write(reinterpret_cast<const char *>(blob.data()), static_cast<std::streamsize>(blob.size()));
      _exit(blob.empty() ? 1 : 0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kProcesses; ++i) {
    std::string blob = ReadAll(root_ / ("blob" + std::to_string(i)));
    EXPECT_EQ(Unprotect(Bytes(blob.begin(), blob.end())), "child " + std::to_string(i));
  }
  std::vector<std::string> beside;
  for (const auto &entry : std::filesystem::directory_iterator(key_file_.parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"data-protection"});
}

// What lies at the key file's place and is not the user's own private key file is used neither to protect
// nor to unwrap, and stays as it is.
TEST_F(DataProtectionTest, AKeyFileThatIsNotTheUsersOwnPrivateFileIsNeverUsed) {
  Bytes blob = Protect("data");
  ASSERT_FALSE(blob.empty());
  const std::filesystem::path planted = root_ / "planted" / "data-protection";
  std::filesystem::create_directories(planted.parent_path());
  struct Case {
    const char *what;
    void (*plant)(const std::filesystem::path &file, const std::filesystem::path &good);
  } cases[] = {
      {"open to others", [](const std::filesystem::path &file, const std::filesystem::path &good) {
         std::filesystem::copy_file(good, file);
         chmod(file.c_str(), 0644);
       }},
      {"a link to the key file", [](const std::filesystem::path &file, const std::filesystem::path &good) {
         std::filesystem::create_symlink(good, file);
       }},
      {"a folder", [](const std::filesystem::path &file, const std::filesystem::path &) {
         std::filesystem::create_directory(file);
       }},
      {"cut short", [](const std::filesystem::path &file, const std::filesystem::path &good) {
         std::string bytes = ReadAll(good);
         std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() - 1);
         chmod(file.c_str(), 0600);
       }},
  };
  const std::filesystem::path good = key_file_;
  for (const Case &c : cases) {
    std::filesystem::remove_all(planted);
    c.plant(planted, good);
    std::filesystem::file_time_type before = std::filesystem::last_write_time(planted);
    UseKeyFile(planted);
    EXPECT_EQ(Unprotect(blob), "(refused)") << c.what;
    EXPECT_TRUE(Protect("more").empty()) << c.what;
    EXPECT_EQ(std::filesystem::last_write_time(planted), before) << c.what;
    UseKeyFile(root_ / "user" / "data-protection");
  }
  EXPECT_EQ(Unprotect(blob), "data");
}

// Wherever memory runs out, protecting and unwrapping fail with no output and no key file made by halves, and
// LeakSanitizer (sanitize preset) finds nothing left behind.
TEST_F(DataProtectionTest, RunningOutOfMemoryAnywhereFailsCleanly) {
  Bytes blob;
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    Bytes made = Protect("walked", "entropy");
    if (failure.failures() == 0) {
      ASSERT_FALSE(made.empty());
      blob = made;
      break;
    }
    EXPECT_TRUE(made.empty()) << n;
    if (std::filesystem::exists(key_file_)) {
      EXPECT_EQ(std::filesystem::file_size(key_file_), 40u) << n;
    }
  }
  for (long n = 0;; ++n) {
    ScopedAllocFailure failure(n);
    std::string data = Unprotect(blob, "entropy");
    if (failure.failures() == 0) {
      EXPECT_EQ(data, "walked");
      break;
    }
    EXPECT_EQ(data, "(refused)") << n;
  }
}

}  // namespace
