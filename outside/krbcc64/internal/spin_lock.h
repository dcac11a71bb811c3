// A lock for the process-wide tables, constant-initialised so that nothing runs at load.  Its sections are
// short, so a waiter yields at first; it then sleeps, so that a holder delayed inside a system call is not
// starved by spinning waiters.  Both go through the system's Sleep, so the module needs no thread library.
#ifndef OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_
#define OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_

#include <atomic>

#include "platform/win32.h"

namespace krbcc {

class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock &) = delete;
  SpinLock &operator=(const SpinLock &) = delete;

  void lock() noexcept {
    for (int tries = 0; held_.exchange(true, std::memory_order_acquire); ++tries) {
      Sleep(tries < 64 ? 0 : 1);
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_SPIN_LOCK_H_
