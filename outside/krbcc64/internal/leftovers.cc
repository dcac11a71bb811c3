// Clearing away what killed writers left (leftovers.h).
#include "outside/krbcc64/internal/leftovers.h"

#include <string.h>

#include "outside/krbcc64/internal/fs.h"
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

}  // namespace krbcc
