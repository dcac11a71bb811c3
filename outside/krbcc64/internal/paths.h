// File names from cache names, and the names of writers' temporary files.
//
// A name of up to kShortName bytes is written as "c", its bytes in lower-case hex, ".cc"; a longer one as "h",
// 32 hex digits of two independent 64-bit hashes, ".cc", and the full name inside the file is compared on every
// open.  Either way no name can reach the file system as a path of its own, so "..", "a/b" or "C:\x" stay inside
// the store, and no file name outgrows the limits of either host.  A writer's temporary file is
// "<cache file>.t<process id>.<n>" in the store's "temporary" folder, which is renamed into the store: a cache's
// leftovers are found without reading the whole store, and a listing of the store never meets them.
#ifndef OUTSIDE_KRBCC64_INTERNAL_PATHS_H_
#define OUTSIDE_KRBCC64_INTERNAL_PATHS_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"

namespace krbcc {

struct Store;

inline constexpr size_t kShortName = 48;  // longest name written into the file name itself

// A cache's identity in the store: the path of its file and the number of its lock.
struct CacheId {
  Bytes path;
  uint64_t key = 0;
  bool hashed = false;  // the file name is derived from a hash; the name inside the file must be checked
};

// LocateCache()
//
// Fills `id` for the cache of that name: CC_NOERROR, CC_BADNAME for a name longer than kMaxText, CC_NOMEM.
cc_result LocateCache(Store *store, const char *name, size_t length, CacheId *id) noexcept;

// AppendPath()
//
// Appends `folder`, the host's separator and `file` (with its terminator) to `out`; false when memory runs out.
bool AppendPath(Bytes *out, const Bytes &folder, const char *file);

// HexValue(): the value of a lower-case hex digit, or -1.
int HexValue(char c);

// CacheFilePrefix()
//
// The length of a cache file name at the start of `file` ("c" or "h", hex digits, ".cc"), or 0.
size_t CacheFilePrefix(const char *file);

// FileName(): the last component of a path.
const char *FileName(const Bytes &path);

// TempPathFor()
//
// A new temporary file name for a writer of the cache file at `path`; false when memory runs out.
bool TempPathFor(const Store &store, const Bytes &path, Bytes *out);

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_PATHS_H_
