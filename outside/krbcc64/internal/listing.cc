// The list of the store's caches (listing.h).
#include "outside/krbcc64/internal/listing.h"

#include <stdlib.h>
#include <string.h>

#include "outside/krbcc64/internal/cache_ops.h"
#include "outside/krbcc64/internal/locks.h"
#include "outside/krbcc64/internal/paths.h"
#include "outside/krbcc64/internal/report.h"
#include "outside/krbcc64/internal/store.h"
#include "runtime/memory.h"

namespace krbcc {
namespace {

struct NameList {
  char **names = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  // Hash-named files met during the pass; their names are read after it.
  char **hashed = nullptr;
  size_t hashed_count = 0;
  size_t hashed_capacity = 0;
  bool failed = false;
};

bool AddText(char ***texts, size_t *count, size_t *capacity, const char *text, size_t length) {
  if (*count == *capacity) {
    size_t grown = *capacity == 0 ? 16 : *capacity * 2;
    void *p = rt_realloc(*texts, grown * sizeof(char *));
    if (p == nullptr) return false;
    *texts = static_cast<char **>(p);
    *capacity = grown;
  }
  char *copy = nullptr;
  if (text != nullptr) {
    copy = static_cast<char *>(rt_malloc(length + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text, length);
    copy[length] = '\0';
  }
  (*texts)[(*count)++] = copy;
  return true;
}

bool AddName(NameList *list, const char *name, size_t length) {
  return AddText(&list->names, &list->count, &list->capacity, name, length);
}

void VisitEntry(void *state, const char *file) {
  NameList *list = static_cast<NameList *>(state);
  if (list->failed) return;
  size_t length = strlen(file);
  if (length < 4 || CacheFilePrefix(file) != length) return;
  size_t digits = length - 4;
  if (file[0] == 'c' && digits % 2 == 0 && digits / 2 <= kShortName) {
    char name[kShortName];
    for (size_t i = 0; i < digits / 2; ++i) {
      name[i] = static_cast<char>(HexValue(file[1 + 2 * i]) << 4 | HexValue(file[2 + 2 * i]));
    }
    // A name with a terminator inside cannot come from a caller's text.
    if (memchr(name, 0, digits / 2) != nullptr) return;
    if (!AddName(list, name, digits / 2)) list->failed = true;
  } else if (file[0] == 'h' && digits == 32) {
    if (!AddText(&list->hashed, &list->hashed_count, &list->hashed_capacity, file, length)) list->failed = true;
  }
}

// Learns the name of each hash-named file: a cache's name, a null for one whose name cannot be learnt, or
// nothing for one gone since.
bool NameHashedFiles(Store *store, NameList *list) {
  for (size_t i = 0; i < list->hashed_count; ++i) {
    CacheId id;
    if (!AppendPath(&id.path, store->path, list->hashed[i])) return false;
    id.hashed = true;
    Bytes buffer;
    ParsedCache info;
    cc_result result = ReadCacheInfo(id, &buffer, &info);
    if (result == CC_NO_EXIST) continue;
    if (result == CC_NOMEM) return false;
    // Only a long name belongs in a hash-named file, and only under the file name it hashes to.
    CacheId expected;
    bool named = result == CC_NOERROR && info.name_length > kShortName &&
                 LocateCache(store, info.name, info.name_length, &expected) == CC_NOERROR &&
                 expected.path.size() == id.path.size() &&
                 memcmp(expected.path.data(), id.path.data(), id.path.size()) == 0;
    if (result == CC_NOERROR && !named) {
      Report("not using %s: the cache inside belongs under another file name", id.path.c_str());
    }
    if (!(named ? AddName(list, info.name, info.name_length) : AddName(list, nullptr, 0))) return false;
  }
  return true;
}

// Named entries first, sorted bytewise; the nulls of unnamed ones after them.
int CompareNames(const void *a, const void *b) {
  const char *x = *static_cast<char *const *>(a);
  const char *y = *static_cast<char *const *>(b);
  if (x == nullptr || y == nullptr) return (x == nullptr) - (y == nullptr);
  return strcmp(x, y);
}

}  // namespace

cc_result ListCaches(Store *store, char ***names, size_t *count) noexcept {
  NameList list;
  // The folder is read with no rename under way: a file renamed over while the listing is between two of the
  // file system's batches of entries may be passed over (tmpfs does), although the cache exists throughout.
  cc_result result = LockCache(store, kFolderLock, LockMode::kWrite);
  if (result == CC_WRITE) result = CC_NOERROR;  // a read-only store has no renames to keep out
  fs::Status status = fs::Status::kOk;
  if (result == CC_NOERROR) {
    status = fs::ListDir(store->path.c_str(), VisitEntry, &list);
    if (!store->read_only) UnlockCache(store, kFolderLock, LockMode::kWrite);
    if (status == fs::Status::kMissing) ReportIfFolderGone(store);
    if (status != fs::Status::kOk) result = CC_IO;
  }
  if (result == CC_NOERROR && (list.failed || !NameHashedFiles(store, &list))) result = CC_NOMEM;
  FreeNames(list.hashed, list.hashed_count);
  if (result != CC_NOERROR) {
    FreeNames(list.names, list.count);
    return result;
  }
  if (list.count > 1) qsort(list.names, list.count, sizeof(char *), CompareNames);
  *names = list.names;
  *count = list.count;
  return CC_NOERROR;
}

void FreeNames(char **names, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) rt_free(names[i]);
  rt_free(names);
}

}  // namespace krbcc
