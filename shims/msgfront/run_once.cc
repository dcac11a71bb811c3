// The once-per-process guard of msgfront's table registration.
#include "shims/msgfront/internal/run_once.h"

namespace msgfront {

void run_once(OnceGuard *guard, void *argument, void (*action)(void *argument)) {
  if (InterlockedExchangeAdd(&guard->busy_count, 1) != 0) {
    // Someone else is inside, perhaps running the action: step out again and wait until the guard is empty.
    InterlockedExchangeAdd(&guard->busy_count, -1);
    do {
      Sleep(0);
    } while (__atomic_load_n(&guard->busy_count, __ATOMIC_ACQUIRE) > 0);
    return;
  }
  if (InterlockedExchangeAdd(&guard->done_count, 1) == 0) {
    action(argument);
  } else {
    InterlockedExchangeAdd(&guard->done_count, -1);  // Claimed before: back to 1.
  }
  InterlockedExchangeAdd(&guard->busy_count, -1);
}

}  // namespace msgfront
