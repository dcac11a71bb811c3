// The service's calls on contexts and whole caches: start and end, the change time, open, create, close,
// destroy, a cache's name, principal and credential version, and the cross-process cache locks.
#include <string.h>

#include <new>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/handles.h"
#include "outside/krbcc64/internal/move.h"
#include "outside/krbcc64/internal/change_time.h"
#include "runtime/memory.h"

using krbcc::Call;
using krbcc::CallLock;
using krbcc::InjectedFault;
using krbcc::LockMode;

namespace {

// Carries the API's calls from C pointers to the credentials store: a call turns its context or
// handle into the internal type, answers CC_BAD_PARM when that fails, lets InjectedFault end it
// early, and then does its work, taking a CallLock where it reads or changes a cache file.
// cc_initialize comes first, since the other calls need its context, and cc_open or cc_create then
// gives the handles. A handle carries its store, the cache id and the lock mode held, which
// cc_lock_request changes. Calls that end a context or handle release it even when they return an
// injected fault.
constinit char vendor_text[] = "Quenwick credentials-cache store";

// A copy of a text on the shared heap for the caller, released by the matching free call.
cc_result CopyOut(const char *text, size_t length, char **out) {
  // One byte more than the text, because a text inside a cache file has no terminator; a length of
  // 0 still gives a one-byte block with an empty string.
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (copy == nullptr) return CC_NOMEM;
  memcpy(copy, text, length);
  copy[length] = '\0';
  *out = copy;
  return CC_NOERROR;
}

// Nulling the caller's pointer makes a second release through the same variable give CC_BAD_PARM
// instead of freeing the block twice.
cc_result ReleaseText(char **text) {
  if (text == nullptr || *text == nullptr) return CC_BAD_PARM;
  rt_free(*text);
  *text = nullptr;
  return CC_NOERROR;
}

}  // namespace

extern "C" {

cc_result CC_CALL cc_initialize(apiCB **context, cc_int32 api_version, cc_int32 *api_supported,
                                char **vendor) noexcept {
  if (context == nullptr) return CC_BAD_PARM;
  // Written before the version check, so that a caller refused with CC_BAD_API_VERSION still
  // learns which version to ask for.
  if (api_supported != nullptr) *api_supported = CC_API_VER_2;
  if (cc_result fault = InjectedFault(Call::kInitialize)) return fault;
  if (api_version != CC_API_VER_2) return CC_BAD_API_VERSION;
  void *memory = rt_malloc(sizeof(opaque_apiCB));
  if (memory == nullptr) return CC_NOMEM;
  opaque_apiCB *created = new (memory) opaque_apiCB();
  cc_result result = krbcc::AcquireStore(&created->store);
  if (result != CC_NOERROR) {
    rt_free(memory);
    return result;
  }
  // Marked as a context only once the store is held, because cc_shutdown releases the store of
  // whatever ToContext accepts.
  created->magic = krbcc::kContextMagic;
  // This points at static storage, unlike the texts from CopyOut, so it must not be passed to a
  // free call.
  if (vendor != nullptr) *vendor = vendor_text;
  *context = created;
  return CC_NOERROR;
}

cc_result CC_CALL cc_shutdown(apiCB **context) noexcept {
  if (context == nullptr) return CC_BAD_PARM;
  opaque_apiCB *ctx = krbcc::ToContext(*context);
  if (ctx == nullptr) return CC_BAD_PARM;
  // The fault is fetched first but returned last: the context is gone and the caller's pointer
  // null even when the call reports an error.
  cc_result fault = InjectedFault(Call::kShutdown);
  krbcc::ReleaseStore(ctx->store);
  ctx->magic = 0;
  rt_free(ctx);
  *context = nullptr;
  return fault;
}

cc_result CC_CALL cc_get_change_time(apiCB *context, cc_time_t *time) noexcept {
  opaque_apiCB *ctx = krbcc::ToContext(context);
  if (ctx == nullptr || time == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kGetChangeTime)) return fault;
  return krbcc::ChangeTime(ctx->store, time);
}

cc_result CC_CALL cc_open(apiCB *context, const char *name, cc_int32 cred_version, cc_uint32 flags,
                          ccache_p **handle) noexcept {
  (void)flags;
  opaque_apiCB *ctx = krbcc::ToContext(context);
  if (ctx == nullptr || name == nullptr || handle == nullptr) return CC_BAD_PARM;
  if (cred_version != CC_CRED_V5) return CC_BAD_API_VERSION;
  if (cc_result fault = InjectedFault(Call::kOpen)) return fault;
  size_t length = strlen(name);
  krbcc::CacheId id;
  // The cache must already be there. The handle is made only after this succeeds, and *handle
  // stays untouched on any error.
  cc_result result = krbcc::OpenExisting(ctx->store, name, length, &id);
  if (result != CC_NOERROR) return result;
  ccache_p *opened = krbcc::NewHandle(ctx->store, name, length, &id);
  if (opened == nullptr) return CC_NOMEM;
  *handle = opened;
  return CC_NOERROR;
}

cc_result CC_CALL cc_create(apiCB *context, const char *name, const char *principal, cc_int32 cred_version,
                            cc_uint32 flags, ccache_p **handle) noexcept {
  opaque_apiCB *ctx = krbcc::ToContext(context);
  if (ctx == nullptr || name == nullptr || principal == nullptr || handle == nullptr) return CC_BAD_PARM;
  if (cred_version != CC_CRED_V5) return CC_BAD_API_VERSION;
  if (cc_result fault = InjectedFault(Call::kCreate)) return fault;
  // One extension at a time, and none this store does not know: a caller learns it from CC_BAD_PARM.
  if (flags != 0 && flags != CC_CREATE_KEEP_EXISTING && flags != CC_CREATE_MOVE) return CC_BAD_PARM;
  bool keep = flags == CC_CREATE_KEEP_EXISTING;
  opaque_ccache_p *source = nullptr;
  // For a move *handle is also an input, the cache to move from, and must be a live handle on the
  // same store. With the other flags its old value is not read, so it may be uninitialised.
  if (flags == CC_CREATE_MOVE) {
    source = krbcc::ToHandle(*handle);
    if (source == nullptr || source->store != ctx->store || krbcc::MoveRefused()) return CC_BAD_PARM;
  }
  size_t length = strlen(name);
  size_t principal_length = strlen(principal);
  // The cache-file reader refuses a text longer than kMaxText, so a longer principal would make a
  // file that could not be read back.
  if (principal_length > krbcc::kMaxText) return CC_BADNAME;
  if (source != nullptr && source->name_length == length && memcmp(source->name, name, length) == 0) {
    return CC_BAD_PARM;  // a cache is not moved onto itself
  }
  krbcc::CacheId id;
  cc_result result = krbcc::LocateCache(ctx->store, name, length, &id);
  if (result != CC_NOERROR) return result;
  // Made before any file is touched, so that running out of memory here cannot leave a cache
  // replaced while the caller gets no handle for it.
  ccache_p *created = krbcc::NewHandle(ctx->store, name, length, &id);
  if (created == nullptr) return CC_NOMEM;
  if (source != nullptr) {
    result = krbcc::MoveCache(source, name, length, id, principal, principal_length);
  } else {
    // What is there now is looked at and replaced (or kept) under one write lock, so that two processes
    // creating the cache at once with CC_CREATE_KEEP_EXISTING end with one cache and lose nothing.
    CallLock lock;
    // Taken by store and key rather than through a handle, as the new handle holds no lock yet.
    result = lock.Take(ctx->store, id.key, LockMode::kWrite);
    krbcc::Bytes buffer;
    krbcc::ParsedCache info;
    bool exists = false;
    if (result == CC_NOERROR) {
      // The outcome decides what follows. CC_NO_EXIST leaves exists false and result clean, so a
      // new file is written with or without keep; a readable cache sets exists, and then only keep
      // prevents the write.
      cc_result found = krbcc::ReadCacheInfo(id, &buffer, &info);
      if (found == CC_NOERROR) {
        // Two long names whose file names coincide cannot both be kept; the later one is refused.
        exists = !id.hashed || (info.name_length == length && memcmp(info.name, name, length) == 0);
        if (!exists) result = CC_BADNAME;
      } else if (found == CC_FORMAT) {
        // A damaged cache is replaced when asked to be; kept, it could not be used.
        if (keep) result = CC_FORMAT;
      } else if (found != CC_NO_EXIST) {
        result = found;  // never replaced: an entry the store did not make, or one it cannot read
      }
    }
    krbcc::Bytes file;
    // When an existing cache is kept, nothing is written: its credentials and its old principal
    // stay, and the principal passed in is not used.
    if (result == CC_NOERROR && !(keep && exists)) {
      if (!krbcc::EncodeNewCache(name, length, principal, principal_length, CC_CRED_V5, &file)) result = CC_NOMEM;
      if (result == CC_NOERROR) result = krbcc::ReplaceCacheFile(ctx->store, id, file);
    }
  }
  if (result != CC_NOERROR) {
    krbcc::FreeHandle(created);
    return result;
  }
  *handle = created;
  return CC_NOERROR;
}

cc_result CC_CALL cc_close(apiCB *context, ccache_p **handle) noexcept {
  if (krbcc::ToContext(context) == nullptr || handle == nullptr) return CC_BAD_PARM;
  opaque_ccache_p *h = krbcc::ToHandle(*handle);
  if (h == nullptr) return CC_BAD_PARM;
  // As in cc_shutdown, an injected fault is reported only after the handle has been freed, so the
  // caller must not close it again.
  cc_result fault = InjectedFault(Call::kClose);
  krbcc::FreeHandle(h);
  *handle = nullptr;
  return fault;
}

cc_result CC_CALL cc_destroy(apiCB *context, ccache_p **handle) noexcept {
  if (krbcc::ToContext(context) == nullptr || handle == nullptr) return CC_BAD_PARM;
  opaque_ccache_p *h = krbcc::ToHandle(*handle);
  if (h == nullptr) return CC_BAD_PARM;
  cc_result result = InjectedFault(Call::kDestroyCache);
  if (result == CC_NOERROR) {
    // The inner block makes the lock's destructor run before FreeHandle below, since the lock was
    // taken through h.
    CallLock lock;
    result = lock.Take(h, LockMode::kWrite);
    if (result == CC_NOERROR) result = krbcc::RemoveCacheFile(h->store, h->id);
  }
  // The handle ends whatever became of the cache.
  krbcc::FreeHandle(h);
  *handle = nullptr;
  return result;
}

cc_result CC_CALL cc_get_name(apiCB *context, ccache_p *handle, char **name) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr || name == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kGetName)) return fault;
  // The name comes from the handle alone, with no lock and no file read, so it can be had even
  // after the cache is destroyed. A handle marked nameless by the cache iterator gives
  // CC_NOTFOUND.
  if (h->nameless) return CC_NOTFOUND;
  return CopyOut(h->name, h->name_length, name);
}

cc_result CC_CALL cc_free_name(apiCB *context, char **name) noexcept {
  if (krbcc::ToContext(context) == nullptr) return CC_BAD_PARM;
  return ReleaseText(name);
}

cc_result CC_CALL cc_get_principal(apiCB *context, ccache_p *handle, char **principal) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr || principal == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kGetPrincipal)) return fault;
  CallLock lock;
  cc_result result = lock.Take(h, LockMode::kRead);
  if (result != CC_NOERROR) return result;
  krbcc::Bytes buffer;
  krbcc::ParsedCache info;
  result = krbcc::ReadCacheInfo(h->id, &buffer, &info);
  if (result != CC_NOERROR) return result;
  // The principal lies inside buffer and is not terminated, so it is copied by length while buffer
  // is still alive.
  return CopyOut(info.principal, info.principal_length, principal);
}

cc_result CC_CALL cc_free_principal(apiCB *context, char **principal) noexcept {
  if (krbcc::ToContext(context) == nullptr) return CC_BAD_PARM;
  return ReleaseText(principal);
}

cc_result CC_CALL cc_get_cred_version(apiCB *context, ccache_p *handle, cc_int32 *version) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr || version == nullptr) return CC_BAD_PARM;
  if (cc_result fault = InjectedFault(Call::kGetCredVersion)) return fault;
  CallLock lock;
  cc_result result = lock.Take(h, LockMode::kRead);
  if (result != CC_NOERROR) return result;
  krbcc::Bytes buffer;
  krbcc::ParsedCache info;
  result = krbcc::ReadCacheInfo(h->id, &buffer, &info);
  // Written only on success; after an error the caller's value is unchanged.
  if (result == CC_NOERROR) *version = info.cred_version;
  return result;
}

// Changes the lock that a handle keeps between calls. The mode is recorded in h->held although the
// handle parameter is const. Asking for the mode already held succeeds without touching the lock,
// so requests do not nest: two reader requests are undone by one unlock.
cc_result CC_CALL cc_lock_request(apiCB *context, const ccache_p *handle, cc_int32 lock_type) noexcept {
  opaque_ccache_p *h = krbcc::ToHandle(handle);
  if (krbcc::ToContext(context) == nullptr || h == nullptr) return CC_BAD_PARM;
  if (lock_type != CC_LOCK_UNLOCK && lock_type != CC_LOCK_READER && lock_type != CC_LOCK_WRITER) return CC_BAD_PARM;
  if (krbcc::LockingUnsupported()) return CC_NOT_SUPP;
  krbcc::PauseIfAsked(krbcc::PausePoint::kLock);
  if (cc_result fault = InjectedFault(Call::kLockRequest)) return fault;
  LockMode wanted = lock_type == CC_LOCK_READER   ? LockMode::kRead
                    : lock_type == CC_LOCK_WRITER ? LockMode::kWrite
                                                  : LockMode::kNone;
  if (wanted == h->held) return CC_NOERROR;
  LockMode before = h->held;
  // A change of mode is an unlock followed by a new lock, not a conversion. Going from reader to
  // writer, another process can change the cache in between, so what was read under the old lock
  // must be read again.
  if (before != LockMode::kNone) {
    krbcc::UnlockCache(h->store, h->id.key, before);
    h->held = LockMode::kNone;
  }
  if (wanted == LockMode::kNone) return CC_NOERROR;
  // If this fails and the old mode cannot be had back either, held stays kNone. The caller gets
  // this first error in both cases, so an error alone does not tell whether a lock is still held.
  cc_result result = krbcc::LockCache(h->store, h->id.key, wanted);
  if (result == CC_NOERROR) {
    h->held = wanted;
  } else if (before != LockMode::kNone && krbcc::LockCache(h->store, h->id.key, before, false) == CC_NOERROR) {
    // A refused change keeps the lock held before, when it can still be had at once.
    h->held = before;
  }
  return result;
}

}  // extern "C"
