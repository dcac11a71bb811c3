// A guard that lets an action run once per process, whichever thread gets there first, and holds every other
// caller until it has finished.
#ifndef SHIMS_MSGFRONT_INTERNAL_RUN_ONCE_H_
#define SHIMS_MSGFRONT_INTERNAL_RUN_ONCE_H_

#include "platform/win32.h"

namespace msgfront {

// OnceGuard
//
// All zero before the first run.  Both counters change only by interlocked adds.
struct OnceGuard {
  LONG volatile done_count;  // callers that have claimed the action: 0 before it, 1 for ever after
  LONG volatile busy_count;  // callers inside the guard at this moment
};

// run_once()
//
// Runs `action(argument)` if no caller has claimed it yet.  A caller that finds another one inside waits,
// giving up its time slice, until nobody is inside, so it returns only after a running action has finished.
// Once the action has run, a caller that finds nobody inside passes with four interlocked adds.
void run_once(OnceGuard *guard, void *argument, void (*action)(void *argument));

}  // namespace msgfront

#endif  // SHIMS_MSGFRONT_INTERNAL_RUN_ONCE_H_
