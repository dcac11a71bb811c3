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

#include "outside/krbcc64/internal/fs.h"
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
// Reads and unwraps the key file at `path` into `key`, and gives the stamp of the file it read when asked.
// Every status but kOk leaves `key` cleared; nothing is told here but a refusal.
KeyStatus ReadStoreKey(const char *path, RecordKey *key, fs::Stamp *stamp = nullptr) noexcept;

// WriteStoreKey()
//
// Makes a new store key, wraps it, writes it to `temporary` (in the folder `temporary_folder`) and renames that
// over `path` (in `folder`), flushing the file and then both folders; `key` is the new key.  Called under the
// store's key lock.  kOk, kFailed, kNoMemory; on failure no key file has changed and `key` is cleared.
KeyStatus WriteStoreKey(const char *path, const char *folder, const char *temporary, const char *temporary_folder,
                        RecordKey *key) noexcept;

struct Store;

// The lock number that orders the making of a store's key between processes; apart from every cache's number
// (at most 2^40) and the folder's (2^41).
inline constexpr uint64_t kStoreKeyLock = (uint64_t{1} << 41) + 1;

// What a process knows of its store's key: the key once it is had, and the failures that stay as long as the
// key file does (a key file that this user cannot unwrap does not become readable until another replaces it),
// for reading and for sealing apart, as sealing may still make a key where reading may not.
struct StoreKeyState {
  SpinLock mutex;  // held while the key is read or made: the first use of a store in a process waits for it
  RecordKey key;
  cc_result read_failure = CC_NOERROR;
  cc_result seal_failure = CC_NOERROR;
  fs::Stamp failed;  // the key file that failed
};

// SealingKey()
//
// The store's key, read (and unwrapped) once per process and store, for opening sealed records, or with
// `to_seal` for sealing them, when a store that has no key yet makes one, and one whose key file is damaged or
// cannot be unwrapped by this user gets a new one as long as no cache holds a record sealed with the old.  The
// key stays the store's; callers never release it.  CC_NOERROR; CC_IO (told once, in one line naming the key
// file and what it means for the caches) when the key is missing (not to seal), damaged, cannot be unwrapped,
// cannot be read or is not a file the store made; CC_LOCKED when another process held the key's lock for the
// whole lock wait; CC_WRITE in a read-only store that has no key; CC_NOMEM.
cc_result SealingKey(Store *store, bool to_seal, const RecordKey **key) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_STORE_KEY_H_
