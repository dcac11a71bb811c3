// Opening a cache by name when memory runs out: the resolve gives back everything it took.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plugin/internal/cache_data.h"
#include "plugin/internal/ops.h"
#include "plugin/internal/service.h"
#include "runtime/testing/alloc_failure.h"

namespace {

namespace fs = std::filesystem;

// A service store of this test alone, and the module state a loaded plug-in would have.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    store_ = (fs::temp_directory_path() /
              (std::string("vaultlink-") + info->name() + "-" + std::to_string(getpid())))
                 .string();
    fs::create_directories(store_);
    static std::string setting;  // putenv keeps the text itself.
    setting = "KRBCC_STORE=" + store_;
    putenv(setting.data());
    vaultlink::ModuleAttach();
    ASSERT_EQ(krb5_init_context(&context_), 0);
  }
  void TearDown() override {
    krb5_free_context(context_);
    vaultlink::ModuleDetach();
    std::error_code ignored;
    fs::remove_all(store_, ignored);
  }

  std::string store_;
  krb5_context context_ = nullptr;
};

TEST_F(ResolveTest, RunningOutOfMemoryReleasesTheRecordAndGivesNoMemory) {
  for (long n = 0;; ++n) {
    krb5_ccache_data handle{&apicc_ops, {0, nullptr}};
    krb5_ccache cache = &handle;
    ScopedAllocFailure failure(n);
    krb5_error_code result = apicc_resolve(context_, &cache, "alice");
    if (failure.failures() == 0) {
      ASSERT_EQ(result, 0);
      EXPECT_STREQ(apicc_get_name(context_, cache), "alice");
      EXPECT_EQ(apicc_close(context_, cache), 0);
      EXPECT_GE(n, 1);  // At least the copy of the residual.
      break;
    }
    EXPECT_EQ(result, KRB5_CC_NOMEM) << n;
    EXPECT_EQ(handle.data.data, nullptr) << n;
    EXPECT_EQ(vaultlink::ToCacheData(cache), nullptr) << n;
  }
}

}  // namespace
