// A lock for the process-wide tables, constant-initialised so that nothing runs at load; its sections are a
// few instructions long, so waiting holders just yield.
#ifndef OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_
#define OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_

#include <atomic>
#include <thread>

namespace krbcc {

class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock &) = delete;
  SpinLock &operator=(const SpinLock &) = delete;

  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_
