// A second process that holds a lock on a cache of a store folder, for the tests of what the cache path does
// while another process is busy with a cache.
#ifndef TESTS_INTEGRATION_LOCK_HOLDER_H_
#define TESTS_INTEGRATION_LOCK_HOLDER_H_

#include <filesystem>
#include <string>

#include "outside/krbcc64/testing/spawn.h"
#include "platform/win32.h"

namespace store_testing {

// A second process that holds a lock on a cache of the test's store from construction until destruction.
class LockHolder {
 public:
  // `store` is the store folder; the holder's marker file goes beside it.
  LockHolder(const std::filesystem::path &store, const std::string &cache, int lock_type) {
    marker_ = store.parent_path() / ("locked-" + std::to_string(lock_type) + "-" + cache);
    std::error_code ignored;
    std::filesystem::remove(marker_, ignored);  // an earlier holder's
    krbcc_testing::SetEnv("KRBCC_STORE", store.string().c_str());
    started_ = krbcc_testing::StartProgram("cache_lock_holder",
                                           {cache, std::to_string(lock_type), marker_.string()}, &child_);
    // The holder creates the marker once it holds the lock; it never ends by itself, unless it cannot have it.
    for (int i = 0; started_ && i < 6000 && !std::filesystem::exists(marker_) && !krbcc_testing::ChildEnded(&child_);
         ++i) {
      Sleep(10);
    }
    held_ = started_ && std::filesystem::exists(marker_);
  }
  ~LockHolder() {
    if (started_) krbcc_testing::KillChild(&child_);
  }
  LockHolder(const LockHolder &) = delete;
  LockHolder &operator=(const LockHolder &) = delete;

  bool held() const { return held_; }

 private:
  std::filesystem::path marker_;
  krbcc_testing::Child child_;
  bool started_ = false;
  bool held_ = false;
};

}  // namespace store_testing

#endif  // TESTS_INTEGRATION_LOCK_HOLDER_H_
