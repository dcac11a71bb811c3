// How a cache file is read and changed: looked for, read in part or whole, replaced by a new file, appended to,
// removed.  Each change goes to the device before it is reported made, and raises the store's change time.
#ifndef OUTSIDE_KRBCC64_INTERNAL_CACHE_OPS_H_
#define OUTSIDE_KRBCC64_INTERNAL_CACHE_OPS_H_

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/paths.h"

namespace krbcc {

struct Store;

// What a handle knows of its cache file after its last append: the file as that append left it, whose
// committed part was found whole.  While the file's stamp is unchanged, the next append need not check again.
struct Verified {
  fs::Stamp stamp;
  bool valid = false;
};

// CacheExists()
//
// Whether anything is there under the cache's file name, without opening it: CC_NOERROR, CC_NO_EXIST, CC_IO.
cc_result CacheExists(const CacheId &id) noexcept;

// ReadCacheInfo()
//
// Reads the header and the cache record of a cache file into `buffer` and points `info`'s name and principal
// into it (no credentials).  CC_NO_EXIST when the file is missing, CC_FORMAT when damaged, CC_IO (also for an
// entry the store did not make, told on standard error), CC_NOMEM.
cc_result ReadCacheInfo(const CacheId &id, Bytes *buffer, ParsedCache *info) noexcept;

// ReadWholeCache(), ReadCacheFrames()
//
// Read and parse a whole cache file; `parsed` points into `buffer` and is released with FreeParsed whatever
// the result.  ReadWholeCache also opens its sealed records with the store's key, so that every credential can
// be read; ReadCacheFrames leaves them shut.  CC_NO_EXIST, CC_FORMAT (also for a seal that does not verify, and
// for a record sealed with a key the store no longer has, told), CC_IO (also when the store's key cannot be
// had, told), CC_NOMEM.
cc_result ReadWholeCache(Store *store, const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept;
cc_result ReadCacheFrames(const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept;

// OpenCacheFile()
//
// Opens the sealed records of a cache file read by ReadCacheFrames, as ReadWholeCache does.
cc_result OpenCacheFile(Store *store, const CacheId &id, Bytes *buffer, ParsedCache *parsed) noexcept;

// ReplaceCacheFile(), AppendCacheRecord(), RemoveCacheFile()
//
// The three ways a cache file changes, each under the caller's write lock: a whole new file written to a
// temporary file, flushed and renamed over the old one; one record appended after the committed length and
// then committed, each step flushed; the file removed.  A rename or removal is followed by a flush of the
// folder, and a removal by the removal of every temporary file the cache's killed writers left.  Each raises
// the change time once the change is made; failing to record the time never fails a change that was made, and
// a change that cannot be recorded at all (the record refused) is not made.  An append first checks that the
// file's committed part is whole (unless `verified` shows the file as this handle's last append left it), so
// that nothing is appended that could never be read back; a file in the clear format of older stores is
// instead written anew, its credentials and the new record sealed, so that no clear key stays behind.  Results:
// CC_NOERROR, CC_NO_EXIST (append, remove: no such cache), CC_FORMAT (append: damaged file), CC_IO (an entry
// the store did not make; the store's key cannot be had), CC_WRITE, CC_NOMEM.
cc_result ReplaceCacheFile(Store *store, const CacheId &id, const Bytes &file) noexcept;
cc_result AppendCacheRecord(Store *store, const CacheId &id, const Bytes &record, Verified *verified) noexcept;
cc_result RemoveCacheFile(Store *store, const CacheId &id) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_CACHE_OPS_H_
