// File names from cache names, and the names of writers' temporary files (paths.h).
#include "outside/krbcc64/internal/paths.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/store.h"

namespace krbcc {
namespace {

// Turns a cache's name into its file path and lock number, and takes file names apart again.
// LocateCache spells a short name out in hex and hashes a long one, then joins the result to the
// store's folder. TempPathFor starts from the last component of such a path, so CacheFilePrefix
// can still find the cache's file name at the front of a temporary one.
constinit std::atomic<uint32_t> temp_counter{0};

bool AppendHex(Bytes *out, const void *data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    char pair[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    if (!out->Append(pair, 2)) return false;
  }
  return true;
}

}  // namespace

bool AppendPath(Bytes *out, const Bytes &folder, const char *file) {
  char separator = fs::Separator();
  return out->Append(folder.data(), folder.size()) && out->Append(&separator, 1) && out->AppendCString(file);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Text after ".cc" is allowed: "c6162.cc.t12.0" gives 8, the length of "c6162.cc". An upper-case
// digit ends the scan early and gives 0.
size_t CacheFilePrefix(const char *file) {
  if (file[0] != 'c' && file[0] != 'h') return 0;
  size_t at = 1;
  while (HexValue(file[at]) >= 0) ++at;
  return strncmp(file + at, ".cc", 3) == 0 ? at + 3 : 0;
}

const char *FileName(const Bytes &path) {
  const char *text = path.c_str();
  const char *slash = strrchr(text, fs::Separator());
  // Where the host's separator is not '/', both characters count and the later one wins.
  if (fs::Separator() != '/') {
    const char *other = strrchr(text, '/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
  }
  return slash == nullptr ? text : slash + 1;
}

bool TempPathFor(const Store &store, const Bytes &path, Bytes *out) {
  char suffix[48];
  // The process id keeps processes apart, the counter the writers within one.
  snprintf(suffix, sizeof suffix, ".t%lu.%lu", static_cast<unsigned long>(fs::ProcessId()),
           static_cast<unsigned long>(temp_counter.fetch_add(1)));
  out->Clear();
  return AppendPath(out, store.temporary, FileName(path)) && out->AppendCString(suffix);
}

cc_result LocateCache(Store *store, const char *name, size_t length, CacheId *id) noexcept {
  if (length > kMaxText) return CC_BADNAME;
  id->path.Clear();
  // Masking to 40 bits and adding 1 gives 1 to 2^40, so no cache gets 0 or kFolderLock.
  id->key = (Hash64(name, length, 1) & ((uint64_t{1} << 40) - 1)) + 1;
  id->hashed = length > kShortName;
  Bytes file;
  bool ok;
  if (!id->hashed) {
    ok = file.AppendCString("c") && AppendHex(&file, name, length) && file.AppendCString(".cc");
  } else {
    uint64_t hashes[2] = {Hash64(name, length, 2), Hash64(name, length, 3)};
    uint8_t bytes[16];
    // Highest byte first, whatever the host's byte order: i = 0 shifts by 56, i = 7 by 0, and i =
    // 8 starts the second hash.
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(hashes[i / 8] >> (8 * (7 - i % 8)));
    ok = file.AppendCString("h") && AppendHex(&file, bytes, 16) && file.AppendCString(".cc");
  }
  if (!ok || !AppendPath(&id->path, store->path, file.c_str())) return CC_NOMEM;
  return CC_NOERROR;
}

}  // namespace krbcc
