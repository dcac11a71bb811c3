// Clearing away what killed writers left (leftovers.h).
#include "outside/krbcc64/internal/leftovers.h"

#include <string.h>

#include <atomic>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/lock_line.h"
#include "outside/krbcc64/internal/paths.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

// Digits, then what follows them.
const char *SkipDigits(const char *at) {
  const char *start = at;
  while (*at >= '0' && *at <= '9') ++at;
  return at == start ? nullptr : at;
}

// Whether the entry is what a writer leaves of a cache file when it is killed: its temporary file
// "<cache file>.t<pid>.<n>", or a removed file moved aside, "<cache file>.<pid>.<n>.gone" (Windows).
// `cache_file`, when given, is the file name of the one cache asked about.
bool IsLeftover(const char *file, const char *cache_file) {
  size_t prefix = CacheFilePrefix(file);
  if (prefix == 0 || file[prefix] != '.') return false;
  if (cache_file != nullptr && (strlen(cache_file) != prefix || memcmp(file, cache_file, prefix) != 0)) return false;
  const char *rest = file + prefix + 1;
  bool temporary = rest[0] == 't';
  const char *at = SkipDigits(temporary ? rest + 1 : rest);
  if (at == nullptr || *at != '.') return false;
  at = SkipDigits(at + 1);
  if (at == nullptr) return false;
  return temporary ? *at == '\0' : strcmp(at, ".gone") == 0;
}

struct Sweep {
  const Bytes *folder;
  const char *cache_file;  // only this cache's leftovers; null for every cache's
};

struct TemporaryCount {
  std::atomic<uint64_t> begun;
  std::atomic<uint64_t> ended;
};
static_assert(sizeof(TemporaryCount) * kTemporaryBuckets == kTemporaryCountBytes);
static_assert(kLineTableBytes + kTemporaryCountBytes <= kSharedBytes);

// The pair that counts the temporary files of the caches with lock number `key`; null without shared words.
TemporaryCount *CountOf(Store *store, uint64_t key) {
  if (store->shared == nullptr) return nullptr;
  auto *counts = reinterpret_cast<TemporaryCount *>(static_cast<char *>(store->shared) + kLineTableBytes);
  return &counts[(key * 0xC2B2AE3D27D4EB4Fu) >> 54];
}

void SweepEntry(void *state, const char *file) {
  const Sweep *sweep = static_cast<const Sweep *>(state);
  if (!IsLeftover(file, sweep->cache_file)) return;
  Bytes path;
  if (AppendPath(&path, *sweep->folder, file)) fs::RemoveAbandoned(path.c_str());
}

}  // namespace

void SweepLeftovers(Store *store, const Bytes &folder, const char *cache_file) {
  if (store->read_only) return;
  Sweep sweep{&folder, cache_file};
  fs::ListDir(folder.c_str(), SweepEntry, &sweep);
}

void SweepCacheLeftovers(Store *store, const CacheId &id) {
  TemporaryCount *count = CountOf(store, id.key);
  if (count != nullptr && count->begun.load() == count->ended.load()) return;
  SweepLeftovers(store, store->temporary, FileName(id.path));
}

void BeginTemporary(Store *store, uint64_t key) {
  if (TemporaryCount *count = CountOf(store, key)) count->begun.fetch_add(1);
}

void EndTemporary(Store *store, uint64_t key) {
  if (TemporaryCount *count = CountOf(store, key)) count->ended.fetch_add(1);
}

}  // namespace krbcc
