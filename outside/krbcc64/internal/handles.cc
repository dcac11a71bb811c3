// Handles: making and releasing them, finding a cache when one is opened, and the per-call locks.
#include "outside/krbcc64/internal/handles.h"

#include <string.h>

#include <new>

#include "runtime/memory.h"

namespace krbcc {

// Both blocks are allocated before anything is constructed, so running out of memory there needs
// only the two frees. The caller's id is copied, not taken over.
opaque_ccache_p *NewHandle(Store *store, const char *name, size_t length, CacheId *id) noexcept {
  void *memory = rt_malloc(sizeof(opaque_ccache_p));
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (memory == nullptr || copy == nullptr) {
    rt_free(memory);
    rt_free(copy);
    return nullptr;
  }
  memcpy(copy, name, length);
  copy[length] = '\0';
  opaque_ccache_p *handle = new (memory) opaque_ccache_p();
  handle->magic = kHandleMagic;
  handle->store = store;
  handle->name = copy;
  handle->name_length = length;
  handle->held = LockMode::kNone;
  handle->nameless = false;
  // The record is constructed by now, so a failed copy runs its destructor. FreeHandle would not
  // do here: it would drop a store reference that is only taken below.
  if (!handle->id.path.Append(id->path.data(), id->path.size())) {
    handle->~opaque_ccache_p();
    rt_free(memory);
    rt_free(copy);
    return nullptr;
  }
  handle->id.key = id->key;
  handle->id.hashed = id->hashed;
  AddStoreRef(store);
  return handle;
}

void FreeHandle(opaque_ccache_p *handle) noexcept {
  // The lock goes before the reference, because dropping the last reference frees the store and
  // its lock table.
  if (handle->held != LockMode::kNone) UnlockCache(handle->store, handle->id.key, handle->held);
  ReleaseStore(handle->store);
  rt_free(handle->name);
  handle->magic = 0;
  handle->~opaque_ccache_p();
  rt_free(handle);
}

cc_result OpenExisting(Store *store, const char *name, size_t length, CacheId *id) noexcept {
  cc_result result = LocateCache(store, name, length, id);
  if (result != CC_NOERROR) return result;
  CallLock lock;
  result = lock.Take(store, id->key, LockMode::kRead);
  if (result != CC_NOERROR) return result;
  Bytes buffer;
  ParsedCache info;
  result = ReadCacheInfo(*id, &buffer, &info);
  // Returned before the name comparison, since a file that does not parse gives no name to
  // compare.
  if (result == CC_FORMAT) return CC_NOERROR;
  if (result != CC_NOERROR) return result;
  // A hash-named file of another name is another cache.
  if (info.name_length != length || memcmp(info.name, name, length) != 0) return CC_NO_EXIST;
  return CC_NOERROR;
}

cc_result CallLock::Take(opaque_ccache_p *handle, LockMode mode) noexcept {
  // A held write lock covers a read as well. store_ stays null here, so the destructor leaves the
  // handle's own lock in place.
  if (handle->held == LockMode::kWrite || handle->held == mode) return CC_NOERROR;
  // The caller's own read lock would keep this write waiting for itself.
  if (handle->held == LockMode::kRead) return CC_LOCKED;
  return Take(handle->store, handle->id.key, mode);
}

cc_result CallLock::Take(Store *store, uint64_t key, LockMode mode) noexcept {
  cc_result result = LockCache(store, key, mode);
  if (result != CC_NOERROR) return result;
  // Set only once the lock is had, so a failed call leaves the destructor nothing to release. One
  // object tracks one lock.
  store_ = store;
  key_ = key;
  mode_ = mode;
  return CC_NOERROR;
}

}  // namespace krbcc
