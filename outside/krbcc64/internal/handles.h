// The records behind the service's opaque handles, and the one place where a caller's pointer becomes one.
#ifndef OUTSIDE_KRBCC64_INTERNAL_HANDLES_H_
#define OUTSIDE_KRBCC64_INTERNAL_HANDLES_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/cache_ops.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/paths.h"
#include "outside/krbcc64/internal/store.h"

// The service context: the store it works on.
struct opaque_apiCB {
  uint32_t magic;
  krbcc::Store *store;
};

// An open cache: its name, where its file lies, and the lock that cc_lock_request holds for it.
struct opaque_ccache_p {
  uint32_t magic;
  krbcc::Store *store;  // one reference, released with the handle
  char *name;
  size_t name_length;
  krbcc::CacheId id;
  krbcc::LockMode held;
  krbcc::Verified verified;  // the file as this handle's last append left it
  bool nameless;             // set by the fault switch only
};

// An iterator over a snapshot: one cache's credentials, or the store's cache names.
struct opaque_ccache_cit {
  uint32_t magic;
  krbcc::Store *store;  // one reference
  // Credentials: the file as read at the start and its parse.
  krbcc::Bytes file;
  krbcc::ParsedCache parsed;
  // Caches: their names.
  char **names;
  size_t name_count;
  size_t next;
};

namespace krbcc {

inline constexpr uint32_t kContextMagic = 0x4B434358;     // "XCCK"
inline constexpr uint32_t kHandleMagic = 0x4B434850;      // "PHCK"
inline constexpr uint32_t kCredsIterMagic = 0x4B434943;   // "CICK"
inline constexpr uint32_t kCachesIterMagic = 0x4B43494E;  // "NICK"

// ToContext(), ToHandle(), ToIterator()
//
// The record behind a caller's pointer, or null when the pointer is null or names another kind of record.
inline opaque_apiCB *ToContext(apiCB *context) {
  return context != nullptr && context->magic == kContextMagic ? context : nullptr;
}
inline opaque_ccache_p *ToHandle(const ccache_p *handle) {
  return handle != nullptr && handle->magic == kHandleMagic ? const_cast<opaque_ccache_p *>(handle) : nullptr;
}
inline opaque_ccache_cit *ToIterator(ccache_cit *iterator, uint32_t magic) {
  return iterator != nullptr && iterator->magic == magic ? iterator : nullptr;
}

// NewHandle(), FreeHandle()
//
// An open handle for the named cache (a private copy of the name; one store reference), or null when memory
// runs out.  FreeHandle drops a lock the handle still holds and releases everything.
opaque_ccache_p *NewHandle(Store *store, const char *name, size_t length, CacheId *id) noexcept;
void FreeHandle(opaque_ccache_p *handle) noexcept;

// OpenExisting()
//
// Checks that the cache exists under the handle-to-be's name: CC_NOERROR (also for a damaged file, which stays
// reachable so that it can be destroyed), CC_NO_EXIST, CC_BADNAME, CC_LOCKED, CC_IO (also for an entry the
// store did not make), CC_NOMEM.
cc_result OpenExisting(Store *store, const char *name, size_t length, CacheId *id) noexcept;

// The lock an operation needs on a handle's cache, for the length of one call: none when the handle's own
// cc_lock_request lock covers it already.
class CallLock {
 public:
  CallLock() = default;
  CallLock(const CallLock &) = delete;
  CallLock &operator=(const CallLock &) = delete;
  ~CallLock() {
    if (store_ != nullptr) UnlockCache(store_, key_, mode_);
  }
  // CC_NOERROR, CC_LOCKED (also at once when the handle holds a read lock and the call must write), CC_IO.
  cc_result Take(opaque_ccache_p *handle, LockMode mode) noexcept;
  cc_result Take(Store *store, uint64_t key, LockMode mode) noexcept;

 private:
  Store *store_ = nullptr;
  uint64_t key_ = 0;
  LockMode mode_ = LockMode::kNone;
};

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_HANDLES_H_
