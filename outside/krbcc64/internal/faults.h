// The test-only fault switch of this stand-in: the environment variable KRBCC_FAULTS, read once per process,
// makes chosen calls fail so that callers' error paths can be exercised against the real library.  The syntax
// is described in faults.cc.
#ifndef OUTSIDE_KRBCC64_INTERNAL_FAULTS_H_
#define OUTSIDE_KRBCC64_INTERNAL_FAULTS_H_

#include "contracts/krbcc64.h"

namespace krbcc {

enum class Call {
  kInitialize,
  kShutdown,
  kGetChangeTime,
  kOpen,
  kCreate,
  kClose,
  kDestroyCache,
  kGetName,
  kGetPrincipal,
  kGetCredVersion,
  kStore,
  kRemoveCred,
  kCredsBegin,
  kCredsNext,
  kCredsEnd,
  kNCsBegin,
  kNCsNext,
  kNCsEnd,
  kLockRequest,
  kCount
};

// InjectedFault()
//
// Counts this call of `call` and returns the result the switch makes it answer, or 0 to let it work normally.
cc_result InjectedFault(Call call) noexcept;

// LockingUnsupported(): whether cc_lock_request answers 11 for every request.
bool LockingUnsupported() noexcept;

// MoveRefused(): whether cc_create refuses CC_CREATE_MOVE as a service that does not know it.
bool MoveRefused() noexcept;

// PauseIfAsked(): counts one rename of a new cache file into the store folder, one call of cc_lock_request, one
// open of a file or one number drawn in a line of waiters, and pauses there when the switch asks for that one.
enum class PausePoint { kRename = 0, kLock = 1, kOpen = 2, kLine = 3 };
void PauseIfAsked(PausePoint point) noexcept;

// FlushFails(): counts one flush of a cache file or a temporary file; true when the switch makes it fail.
bool FlushFails() noexcept;

// NamelessHandle(): counts one handle handed out by the cache enumeration; true when it is to have no name.
bool NamelessHandle() noexcept;

// ListingEntryFails(): whether the `read`-th read of an entry (from 1) in a listing of a folder is to fail as
// an I/O error.
bool ListingEntryFails(uint32_t read) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_FAULTS_H_
