// The cache locks: the in-process table of holders and the system's locks between processes (locks.h).
#include "outside/krbcc64/internal/locks.h"

#include <stdlib.h>

#include <mutex>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/lock_line.h"
#include "outside/krbcc64/internal/store.h"
#include "runtime/memory.h"

namespace krbcc {

// The holders in this process of one lock number.
struct LockEntry {
  uint64_t key;
  int readers;
  int writers;
  bool acquiring;  // a thread of this process is waiting for the lock file's lock
};

namespace {

LockEntry *FindEntry(Store *store, uint64_t key, bool create) {
  for (size_t i = 0; i < store->entry_count; ++i) {
    if (store->entries[i].key == key) return &store->entries[i];
  }
  if (!create) return nullptr;
  if (store->entry_count == store->entry_capacity) {
    size_t grown = store->entry_capacity == 0 ? 8 : store->entry_capacity * 2;
    void *p = rt_realloc(store->entries, grown * sizeof(LockEntry));
    if (p == nullptr) return nullptr;
    store->entries = static_cast<LockEntry *>(p);
    store->entry_capacity = grown;
  }
  LockEntry *entry = &store->entries[store->entry_count++];
  *entry = LockEntry{key, 0, 0, false};
  return entry;
}

void DropEntryIfIdle(Store *store, LockEntry *entry) {
  if (entry->readers > 0 || entry->writers > 0 || entry->acquiring) return;
  *entry = store->entries[--store->entry_count];
}

// The lock of the operating system for a number, waited for in turn for up to `wait_ms`, or none in a read-only
// store.
fs::Status SystemLock(Store *store, uint64_t key, bool exclusive, uint32_t wait_ms) {
  if (store->read_only) return fs::Status::kOk;
  return WaitInTurn(store->lock_file, store->shared, key, exclusive, wait_ms);
}

// One attempt: CC_NOERROR, CC_LOCKED (held elsewhere), CC_WRITE (a write lock in a read-only store), CC_IO,
// CC_NOMEM.  A conflicting holder in this process answers at once; another process's lock is waited for, in
// turn, for up to `wait_ms`.  Meanwhile the table is free for other keys, and the entry is marked, so this
// process's other threads see a conflict.
cc_result TryLockOnce(Store *store, uint64_t key, LockMode mode, uint32_t wait_ms) {
  if (mode == LockMode::kWrite && store->read_only) return CC_WRITE;
  bool exclusive = mode == LockMode::kWrite;
  store->mutex.lock();
  LockEntry *entry = FindEntry(store, key, true);
  if (entry == nullptr) {
    store->mutex.unlock();
    return CC_NOMEM;
  }
  cc_result result = CC_NOERROR;
  if (entry->acquiring || entry->writers > 0 || (exclusive && entry->readers > 0)) {
    result = CC_LOCKED;
  } else if (entry->readers > 0) {
    ++entry->readers;
  } else {
    entry->acquiring = true;
    store->mutex.unlock();
    fs::Status status = SystemLock(store, key, exclusive, wait_ms);
    store->mutex.lock();
    // The table may have moved meanwhile; a marked entry stays in it.
    entry = FindEntry(store, key, false);
    entry->acquiring = false;
    if (status != fs::Status::kOk) {
      result = status == fs::Status::kBusy ? CC_LOCKED : CC_IO;
    } else if (exclusive) {
      entry->writers = 1;
    } else {
      entry->readers = 1;
    }
  }
  DropEntryIfIdle(store, entry);
  store->mutex.unlock();
  return result;
}

}  // namespace

uint32_t LockWaitFromEnvironment() {
  const char *text = getenv("KRBCC_LOCK_WAIT_MS");
  if (text == nullptr || text[0] == '\0') return kDefaultLockWaitMs;
  char *end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (*end != '\0' || value > 600000) return kDefaultLockWaitMs;
  return static_cast<uint32_t>(value);
}

cc_result LockCache(Store *store, uint64_t key, LockMode mode, bool wait) noexcept {
  uint64_t start = fs::MonotonicMs();
  uint32_t pause = 1;
  for (;;) {
    uint64_t waited = fs::MonotonicMs() - start;
    uint32_t left = wait && waited < store->lock_wait_ms ? store->lock_wait_ms - static_cast<uint32_t>(waited) : 0;
    cc_result result = TryLockOnce(store, key, mode, left);
    if (result != CC_LOCKED || !wait) return result;
    if (fs::MonotonicMs() - start >= store->lock_wait_ms) return CC_LOCKED;
    fs::SleepMs(pause);
    if (pause < 16) pause *= 2;
  }
}

void UnlockCache(Store *store, uint64_t key, LockMode mode) noexcept {
  std::lock_guard<SpinLock> guard(store->mutex);
  LockEntry *entry = FindEntry(store, key, false);
  if (entry == nullptr) return;
  if (mode == LockMode::kRead && entry->readers > 0) {
    if (--entry->readers == 0 && !store->read_only) fs::Unlock(store->lock_file, key);
  } else if (mode == LockMode::kWrite && entry->writers > 0) {
    entry->writers = 0;
    if (!store->read_only) fs::Unlock(store->lock_file, key);
  }
  DropEntryIfIdle(store, entry);
}

}  // namespace krbcc
