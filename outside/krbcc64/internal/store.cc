// The record a process keeps for a store folder: found or made by the first context that uses the folder,
// counted, and released with the last (store.h).
#include "outside/krbcc64/internal/store.h"

#include <string.h>

#include <mutex>
#include <new>

#include "outside/krbcc64/internal/change_time.h"
#include "outside/krbcc64/internal/leftovers.h"
#include "outside/krbcc64/internal/paths.h"
#include "outside/krbcc64/internal/report.h"
#include "runtime/memory.h"

namespace krbcc {
namespace {

constinit SpinLock stores_mutex;
constinit Store *stores = nullptr;

}  // namespace

cc_result AcquireStore(Store **out) noexcept {
  char folder[1024];
  const char *chosen = folder;
  fs::Status setting = fs::EnvironmentPath("KRBCC_STORE", folder, sizeof folder);
  if (setting == fs::Status::kError) return CC_IO;
  if (setting == fs::Status::kMissing && fs::DefaultStoreFolder(folder, sizeof folder) != fs::Status::kOk) {
    return CC_IO;
  }
  size_t length = strlen(chosen);
  while (length > 1 && (chosen[length - 1] == '/' || chosen[length - 1] == fs::Separator())) --length;
  Bytes path;
  if (!path.Append(chosen, length)) return CC_NOMEM;
  std::lock_guard<SpinLock> guard(stores_mutex);
  if (fs::MakePrivateDir(path.c_str()) != fs::Status::kOk || fs::CheckPrivateDir(path.c_str()) != fs::Status::kOk) {
    return CC_IO;
  }
  uint64_t device = 0, file = 0;
  if (fs::FolderId(path.c_str(), &device, &file) != fs::Status::kOk) {
    Report("cannot use the store folder %s: it cannot be looked at", path.c_str());
    return CC_IO;
  }
  for (Store *s = stores; s != nullptr; s = s->next) {
    if (s->device == device && s->file == file) {
      ++s->refs;
      *out = s;
      return CC_NOERROR;
    }
  }
  void *memory = rt_malloc(sizeof(Store));
  if (memory == nullptr) return CC_NOMEM;
  Store *store = new (memory) Store();
  store->device = device;
  store->file = file;
  Bytes lock_path;
  cc_result result = store->path.Append(path.data(), path.size()) && AppendPath(&lock_path, store->path, "locks") &&
                             AppendPath(&store->temporary, store->path, "temporary") &&
                             AppendPath(&store->record_path, store->path, "change-time") &&
                             AppendPath(&store->marks_path, store->path, "change-marks") &&
                             AppendPath(&store->key_path, store->path, "store-key")
                         ? CC_NOERROR
                         : CC_NOMEM;
  if (result == CC_NOERROR) {
    fs::Status status = fs::OpenLockFile(lock_path.c_str(), &store->lock_file);
    if (status == fs::Status::kReadOnly) {
      // Nothing can be changed in this store, so nothing needs locking: it can still be read.
      store->read_only = true;
    } else if (status != fs::Status::kOk) {
      // A refusal was told already.
      if (status != fs::Status::kRefused) {
        Report("cannot use the store folder %s: its lock file cannot be opened", store->path.c_str());
      }
      result = CC_IO;
    }
  }
  if (result != CC_NOERROR) {
    store->~Store();
    rt_free(store);
    return result;
  }
  // Without the mapping the locks are still had, only not in turn.
  if (!store->read_only && fs::MapShared(store->lock_file, kSharedBytes, &store->shared) != fs::Status::kOk) {
    store->shared = nullptr;
  }
  store->lock_wait_ms = LockWaitFromEnvironment();
  // Without the folder of temporary files the store can still be read; a rewrite tries to make it again.
  if (!store->read_only) fs::MakePrivateSubfolder(store->temporary.c_str());
  // Once per process and folder, clear away what writers that are gone left behind (the store folder itself
  // holds those of older versions).
  SweepLeftovers(store, store->path, nullptr);
  SweepLeftovers(store, store->temporary, nullptr);
  store->refs = 1;
  store->next = stores;
  stores = store;
  *out = store;
  return CC_NOERROR;
}

void AddStoreRef(Store *store) noexcept {
  std::lock_guard<SpinLock> guard(stores_mutex);
  ++store->refs;
}

void ReleaseStore(Store *store) noexcept {
  std::lock_guard<SpinLock> guard(stores_mutex);
  if (--store->refs > 0) return;
  for (Store **link = &stores; *link != nullptr; link = &(*link)->next) {
    if (*link == store) {
      *link = store->next;
      break;
    }
  }
  fs::Unmap(store->shared, kSharedBytes);
  fs::Close(store->lock_file);
  fs::Unmap(store->change_view, kChangeRecordBytes);
  fs::Close(store->change_record);
  rt_free(store->entries);
  store->~Store();
  rt_free(store);
}

void ReportIfFolderGone(Store *store) noexcept {
  if (fs::Exists(store->path.c_str()) == fs::Status::kMissing) {
    Report("the store folder %s no longer exists", store->path.c_str());
  }
}

}  // namespace krbcc
