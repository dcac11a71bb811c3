// Running out of memory at every allocation of the registry calls: each call answers ERROR_NOT_ENOUGH_MEMORY
// (or works), leaves the store file as it was and hands out no key, and LeakSanitizer (sanitize preset) finds
// nothing left behind.  The walk reaches every allocation because the calls take all their memory through the
// runtime's forwarders: this file counts every use of the C++ allocation operators during a call, and there
// must be none, as the calls run in modules built without exceptions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/registry_read.h"
#include "platform/win32.h"
#include "runtime/testing/alloc_failure.h"
#include "runtime/testing/operator_count.h"
#include "tests/support/registry_value.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The store file's bytes; nullopt while there is no file.
std::optional<std::string> Contents(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class RegistryAllocTest : public testing::Test {
 protected:
  // Walk()
  //
  // Runs `call` with the n-th allocation failing, for n = 0, 1, 2 ... until a run sees no injected failure,
  // which must answer `expected`.  Every other run must answer ERROR_NOT_ENOUGH_MEMORY and leave the store
  // file as it was, with no temporary file beside it.  `settle` then checks the outputs of the run for its
  // status (outside the watch, as a failed expectation allocates) and releases what a successful run made.
  template <typename Call, typename Settle>
  void Walk(const char *what, LSTATUS expected, Call call, Settle settle) {
    for (long n = 0;; ++n) {
      std::optional<std::string> before = Contents(registry_.file());
      LSTATUS status;
      long failures;
      long operator_allocations;
      {
        ScopedAllocFailure failure(n);
        rt_testing::ScopedOperatorCount count;
        status = call();
        operator_allocations = count.allocations();
        failures = failure.failures();
      }
      EXPECT_EQ(operator_allocations, 0) << what << ": C++ allocations escape the walk";
      settle(status);
      if (failures == 0) {
        EXPECT_EQ(status, expected) << what;
        return;
      }
      EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY) << what << ", allocation " << n;
      EXPECT_EQ(Contents(registry_.file()), before) << what << ", allocation " << n << ": the store changed";
      EXPECT_NE(access((registry_.file() + ".tmp").c_str(), F_OK), 0) << what << ": a temporary file stayed";
      if (status == expected) return;  // Keeps a broken call from walking for ever.
    }
  }

  qwtest::ScopedUserRegistry registry_;
};

// A whole session of registry calls, each walked on its own over the store the calls before it made: first
// with no store file at all, then over a store of several keys and values.
TEST_F(RegistryAllocTest, EveryCallFailsCleanlyWhereverMemoryRunsOut) {
  HKEY key = nullptr;
  auto closed = [&](LSTATUS) { EXPECT_EQ(key, nullptr); };
  Walk(
      "RegOpenKeyExW with no store", ERROR_FILE_NOT_FOUND,
      [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Walk", 0, KEY_READ, &key); }, closed);

  HKEY walk = nullptr;
  DWORD disposition = 0;
  Walk(
      "RegCreateKeyExW of the first key", ERROR_SUCCESS,
      [&] {
        disposition = 0;
        return RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Walk\\Keys", 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &walk, &disposition);
      },
      [&](LSTATUS status) {
        if (status == ERROR_SUCCESS) {
          EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        } else {
          EXPECT_EQ(walk, nullptr);
          EXPECT_EQ(disposition, 0u);
        }
      });
  ASSERT_NE(walk, nullptr);

  struct Set {
    const char *what;
    HKEY key;
    const char *name;
    DWORD type;
    std::string data;
  } sets[] = {
      {"RegSetValueExA of a new value", walk, "first", REG_SZ, std::string("API:alice", 10)},
      {"RegSetValueExA of another value", walk, "binary", REG_BINARY, std::string("\0\1\2\xFF", 4)},
      {"RegSetValueExA replacing a value", walk, "FIRST", REG_SZ,
       std::string("API:bob with a longer name", 27)},
      {"RegSetValueExA of the unnamed value", walk, nullptr, REG_DWORD, std::string("\1\0\0\0", 4)},
      {"RegSetValueExA on the root key", HKEY_CURRENT_USER, "top", REG_SZ, std::string("x", 2)},
  };
  for (const Set &set : sets) {
    Walk(
        set.what, ERROR_SUCCESS,
        [&] {
          return RegSetValueExA(set.key, set.name, 0, set.type,
                                reinterpret_cast<const BYTE *>(set.data.data()),
                                static_cast<DWORD>(set.data.size()));
        },
        [](LSTATUS) {});
  }

  struct Create {
    const char *what;
    HKEY parent;
    const wchar_t *path;
    DWORD disposition;
  } creates[] = {
      {"RegCreateKeyExW of an existing key", HKEY_CURRENT_USER, L"software\\WALK", REG_OPENED_EXISTING_KEY},
      {"RegCreateKeyExW below an open key", walk, L"Child\\Deeper", REG_CREATED_NEW_KEY},
  };
  for (const Create &create : creates) {
    Walk(
        create.what, ERROR_SUCCESS,
        [&] {
          disposition = 0;
          return RegCreateKeyExW(create.parent, create.path, 0, nullptr, 0, KEY_READ, nullptr, &key,
                                 &disposition);
        },
        [&](LSTATUS status) {
          if (status == ERROR_SUCCESS) {
            EXPECT_EQ(disposition, create.disposition) << create.what;
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
            key = nullptr;
          } else {
            EXPECT_EQ(key, nullptr) << create.what;
          }
        });
  }

  Walk(
      "RegOpenKeyExW of a missing key", ERROR_FILE_NOT_FOUND,
      [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Walk\\Absent", 0, KEY_READ, &key); }, closed);
  HKEY reader = nullptr;
  Walk(
      "RegOpenKeyExW of an existing key", ERROR_SUCCESS,
      [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\walk\\keys", 0, KEY_QUERY_VALUE, &reader); },
      [&](LSTATUS status) {
        if (status != ERROR_SUCCESS) {
          EXPECT_EQ(reader, nullptr);
        }
      });
  ASSERT_NE(reader, nullptr);

  // A failed query stores nothing: the type, the size and the caller's bytes stay as they were.
  DWORD type = 0;
  DWORD size = 0;
  BYTE room[64];
  Walk(
      "RegQueryValueExA", ERROR_SUCCESS,
      [&] {
        type = 77;
        size = sizeof room;
        memset(room, '#', sizeof room);
        return RegQueryValueExA(reader, "first", nullptr, &type, room, &size);
      },
      [&](LSTATUS status) {
        if (status == ERROR_SUCCESS) {
          EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
          EXPECT_EQ(std::string(reinterpret_cast<char *>(room), size), sets[2].data);
        } else {
          EXPECT_EQ(type, 77u);
          EXPECT_EQ(size, sizeof room);
          EXPECT_EQ(room[0], '#');
        }
      });
  Walk(
      "RegQueryValueExA of a missing value", ERROR_FILE_NOT_FOUND,
      [&] {
        size = sizeof room;
        return RegQueryValueExA(reader, "absent", nullptr, &type, room, &size);
      },
      [](LSTATUS) {});

  for (HKEY open : {reader, walk}) {
    Walk(
        "RegCloseKey", ERROR_SUCCESS, [&] { return RegCloseKey(open); }, [](LSTATUS) {});
  }

  // What the walks wrote in the end is there once, as written.
  uint32_t stored_type = 0;
  Bytes data;
  ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\Walk\\Keys", "first", &stored_type, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), sets[2].data);
  ASSERT_TRUE(qw::registry::ReadValue("SOFTWARE\\Walk\\Keys", "binary", &stored_type, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), sets[1].data);
  ASSERT_TRUE(qw::registry::ReadValue("", "top", &stored_type, &data));
  EXPECT_TRUE(qw::registry::KeyExists("SOFTWARE\\Walk\\Keys\\Child\\Deeper"));
  std::optional<std::string> text = Contents(registry_.file());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("value FIRST"), std::string::npos) << "the value's first name is kept";
  EXPECT_NE(text->find("value first 1 27 "), std::string::npos);
}

}  // namespace
