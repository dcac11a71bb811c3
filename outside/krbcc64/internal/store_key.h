// The store key: what every credential record of a store is sealed with (seal.h).
//
// It is 32 bytes from the system's random generator with an 8-byte id (random too), made the first time the
// store seals a record, and kept in the file "store-key" of the store folder wrapped by the user's data
// protection (CryptProtectData in user scope, no prompt): on Windows only the same user, logged on, can
// unwrap it.  A process unwraps it once per store and keeps the key in memory.
//
//   store-key   "QWSTKEY1", u32 blob length, blob, u32 CRC-32 of the bytes before it
//   blob        what CryptProtectData made of: u32 format (1), u64 key id, the 32 key bytes
//
// The file is written whole to the folder of temporary files, flushed, and renamed into place; the caller
// holds the store's key lock meanwhile, so no two processes make a key for one store.
#ifndef OUTSIDE_KRBCC64_INTERNAL_STORE_KEY_H_
#define OUTSIDE_KRBCC64_INTERNAL_STORE_KEY_H_

#include "outside/krbcc64/internal/seal.h"

namespace krbcc {

// What became of reading or making the store key.
enum class KeyStatus {
  kOk,
  kMissing,     // no key file: the store has never sealed anything
  kDamaged,     // the file is not a store key file (a changed byte, cut short)
  kUnusable,    // the data protection of this user cannot unwrap it (another account's, or reset keys)
  kRefused,     // the file is something the store did not make (told on standard error)
  kFailed,      // reading or writing failed, or the system's random generator or cipher library did
  kNoMemory,
};

// ReadStoreKey()
//
// Reads and unwraps the key file at `path` into `key`.  Every status but kOk leaves `key` cleared; nothing is
// told here but a refusal.
KeyStatus ReadStoreKey(const char *path, RecordKey *key) noexcept;

// WriteStoreKey()
//
// Makes a new store key, wraps it, writes it to `temporary` and renames that over `path`, flushing the file and
// then `folder`; `key` is the new key.  Called under the store's key lock.  kOk, kFailed, kNoMemory; on
// failure no key file has changed and `key` is cleared.
KeyStatus WriteStoreKey(const char *path, const char *temporary, const char *folder, RecordKey *key) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_STORE_KEY_H_
