// Opening a cache by name, and recording it as the user's default, while memory runs out: every allocation of
// apicc_resolve and apicc_set_default that goes through the runtime fails in turn, against a real service
// store in a folder of the test's own.  The record's block itself comes from the core library's heap, which
// this switch does not reach.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/internal/cache_data.h"
#include "plugin/internal/ops.h"
#include "platform/win32.h"
#include "plugin/internal/service.h"
#include "runtime/testing/alloc_failure.h"
#include "tests/debugger/capture.h"
#include "tests/support/process.h"
#include "tests/support/registry_value.h"

namespace {

namespace fs = std::filesystem;

// Every variable is set through putenv, which keeps the text itself.
void SetEnvironment(std::string *setting, const std::string &name, const std::string &value) {
  *setting = name + "=" + value;
  putenv(setting->data());
}

// Whether the service holds a cache of that name, asked through a context of its own.
bool ServiceHas(const char *name) {
  apiCB *service = nullptr;
  cc_int32 supported = 0;
  char *vendor = nullptr;
  if (cc_initialize(&service, CC_API_VER_2, &supported, &vendor) != CC_NOERROR) return false;
  ccache_p *cache = nullptr;
  bool found = cc_open(service, name, CC_CRED_V5, 0, &cache) == CC_NOERROR;
  if (found) cc_close(service, &cache);
  cc_shutdown(&service);
  return found;
}

// A store holding the cache "alice" for alice@EXAMPLE.ORG and a configuration naming the default realm.
class ResolveAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = qwtest::TemporaryPath(std::string("vaultlink-resolve-") + info->name());
    fs::create_directories(fs::path(root_) / "store");
    std::ofstream(fs::path(root_) / "krb5.conf") << "[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n";
    static std::string store, config;
    SetEnvironment(&store, "KRBCC_STORE", (fs::path(root_) / "store").string());
    SetEnvironment(&config, "KRB5_CONFIG", (fs::path(root_) / "krb5.conf").string());
    vaultlink::ModuleAttach();  // What the module's entry point does when a process loads it.
    attached_ = true;
    ASSERT_EQ(krb5_init_context(&context_), 0);

    apiCB *service = nullptr;
    cc_int32 supported = 0;
    char *vendor = nullptr;
    ASSERT_EQ(cc_initialize(&service, CC_API_VER_2, &supported, &vendor), CC_NOERROR);
    ccache_p *cache = nullptr;
    ASSERT_EQ(cc_create(service, "alice", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &cache), CC_NOERROR);
    cc_close(service, &cache);
    cc_shutdown(&service);
  }
  void TearDown() override {
    if (context_ != nullptr) krb5_free_context(context_);
    if (attached_) vaultlink::ModuleDetach();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string root_;
  bool attached_ = false;
  krb5_context context_ = nullptr;
};

struct WalkCase {
  const char *residual;
  bool in_service;  // The store holds the cache, so resolve opens it and reads its principal.
  bool persistent;  // Every allocation after the n-th fails too.
};

// Walks n over every runtime allocation of one resolve until it succeeds unhindered; returns how many
// resolves failed.  Each failure gives 0x96C73AC6 and leaves the handle without a record; the store
// is never changed.
long Walk(krb5_context context, const WalkCase &c) {
  long failed = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(std::string(c.residual) + (c.persistent ? " persistent" : "") + " n=" + std::to_string(n));
    krb5_ccache_data handle = {&apicc_ops, {0, nullptr}};
    krb5_ccache cache = &handle;
    krb5_error_code result;
    long failures;
    {
      ScopedAllocFailure failure(n, c.persistent);
      result = apicc_resolve(context, &cache, c.residual);
      failures = failure.failures();
    }
    EXPECT_EQ(cache, &handle);
    if (failures == 0) {
      EXPECT_EQ(result, 0);
      apicc_cache_data *data = vaultlink::ToCacheData(&handle);
      if (data == nullptr) {
        ADD_FAILURE() << "no record after a successful resolve";
        return failed;
      }
      EXPECT_STREQ(data->residual, c.residual);
      EXPECT_NE(data->residual, c.residual);
      EXPECT_EQ(data->cc_handle != nullptr, c.in_service);
      EXPECT_EQ(data->principal != nullptr, c.in_service);
      if (data->principal != nullptr) {
        char *text = nullptr;
        EXPECT_EQ(krb5_unparse_name(context, data->principal, &text), 0);
        EXPECT_STREQ(text, "alice@EXAMPLE.ORG");
        krb5_free_unparsed_name(context, text);
      }
      EXPECT_EQ(apicc_close(context, &handle), 0);
      EXPECT_EQ(handle.data.data, nullptr);
      EXPECT_EQ(handle.data.length, 0u);
      return failed;
    }
    ++failed;
    EXPECT_EQ(result, KRB5_CC_NOMEM);
    EXPECT_EQ(handle.data.data, nullptr);  // The type-data item was released again.
    EXPECT_EQ(handle.data.length, 0u);
    EXPECT_EQ(apicc_get_name(context, &handle)[0], '\0');
    EXPECT_EQ(ServiceHas(c.residual), c.in_service);
    if (n > 64) {
      ADD_FAILURE() << "resolve never succeeded";
      return failed;
    }
  }
}

const WalkCase kWalkCases[] = {
    {"alice", true, false},
    {"alice", true, true},
    {"nobody", false, false},
    {"nobody", false, true},
};

TEST_F(ResolveAllocTest, EveryAllocationFailureGivesNoMemoryAndLeavesNoRecord) {
  long failed = 0;
  for (const WalkCase &c : kWalkCases) {
    long count = Walk(context_, c);
    EXPECT_GE(count, 1) << c.residual << ": no allocation of resolve reached the runtime";
    failed += count;
  }
  // Read by the debugger test below, which runs this test as a child process.
  printf("resolve walk: %ld resolves failed\n", failed);
}

// Recording the default while memory runs out: a call that cannot make its text fails with 0x96C73AC6 before
// the registry is touched, so not even the key is made; no failed call leaves a value.  The allocations of the
// POSIX registry stand-in fail in turn too (0x96C73AC2 while the key cannot be made, 0x96C73AC4 while the value
// cannot be written).  On Windows the registry is the real one, in the registry tests' Wine prefix.
TEST_F(ResolveAllocTest, RecordingTheDefaultWithoutMemoryChangesNothing) {
  constexpr char kKey[] = "SOFTWARE\\MIT\\Kerberos5";
  qwtest::ScopedUserRegistry registry;
  qwtest::RemoveUserRegistryKey(kKey);  // What an earlier run left in the prefix.
  krb5_ccache_data handle = {&apicc_ops, {0, nullptr}};
  krb5_ccache cache = &handle;
  ASSERT_EQ(apicc_resolve(context_, &cache, "alice"), 0);
  bool text_failed = false;
  for (long n = 0;; ++n) {
    SCOPED_TRACE("n=" + std::to_string(n));
    krb5_error_code result;
    long failures;
    {
      ScopedAllocFailure failure(n);
      result = apicc_set_default(context_, cache);
      failures = failure.failures();
    }
    uint32_t type = 0;
    std::vector<unsigned char> data;
    bool recorded = qwtest::ReadUserRegistryValue(kKey, "ccname", &type, &data);
    if (failures == 0) {
      EXPECT_EQ(result, 0);
      ASSERT_TRUE(recorded);
      EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
      EXPECT_EQ(std::string(data.begin(), data.end()), std::string("API:alice") + '\0');
      break;
    }
    EXPECT_FALSE(recorded);
    if (result == KRB5_CC_NOMEM) {
      text_failed = true;
      EXPECT_FALSE(qwtest::UserRegistryKeyExists(kKey)) << "the key was made for a text that could not be";
    } else {
      EXPECT_TRUE(result == KRB5_FCC_PERM || result == KRB5_FCC_INTERNAL) << result;
    }
    if (n > 64) {
      ADD_FAILURE() << "recording the default never succeeded";
      break;
    }
  }
  EXPECT_TRUE(text_failed) << "no failure reached the default's text";
  EXPECT_EQ(apicc_close(context_, &handle), 0);
  qwtest::RemoveUserRegistryKey(kKey);
}

// Each failure writes its one line to an attached debugger, and nothing else is written.
TEST(ResolveAllocDebuggerTest, EachFailureWritesTheMallocLine) {
  qwtest::DebugCapture run = qwtest::RunUnderDebugger(
      {qwtest::ProgramPath("vaultlink_resolve_alloc_test"),
       "--gtest_filter=ResolveAllocTest.EveryAllocationFailureGivesNoMemoryAndLeavesNoRecord"});
  ASSERT_TRUE(run.process.started) << run.process.error;
  EXPECT_EQ(run.process.exit_code, 0) << run.process.standard_output << run.process.standard_error;
  EXPECT_TRUE(run.log_valid);
  const std::string &out = run.process.standard_output;
  const size_t at = out.find("resolve walk: ");
  ASSERT_NE(at, std::string::npos) << out;
  const long failed = strtol(out.c_str() + at + strlen("resolve walk: "), nullptr, 10);
  EXPECT_GE(failed, 4);
  EXPECT_EQ(run.debug_strings,
            std::vector<std::string>(static_cast<size_t>(failed), "APIcc: apicc_resolve malloc failed\n"));
}

}  // namespace
