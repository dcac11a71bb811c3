// Sealed credential records: a credential record of a cache file whose fields (session key and ticket among
// them) are encrypted and authenticated with the store key, so that the file is useless without that key and
// any changed byte is found.
//
//   sealed record   u32 kind 3, u32 body length, body, u32 CRC-32 of kind, length and body
//   body            u64 key id, 12-byte nonce, the sealed fields, 16-byte tag
//   sealed fields   AES-256-GCM of what a clear credential record (kind 2) holds after its length: u32 tag
//                   (1 or 2), then the tag's fields
//
// The record's first 16 bytes (kind, body length, key id) are authenticated with the fields, so that a record
// cut, grown or given another key's id does not open.  The CRC is the same frame every record has: it finds a
// torn append without the key.  Each seal draws a new nonce from the system's random generator; under one key
// that stays far within the 2^32 messages for which random 96-bit nonces are safe, since a record is sealed
// once when it is stored and again only when its whole cache is rewritten.
#ifndef OUTSIDE_KRBCC64_INTERNAL_SEAL_H_
#define OUTSIDE_KRBCC64_INTERNAL_SEAL_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/spin_lock.h"
#include "platform/win32.h"

namespace krbcc {

inline constexpr uint32_t kKindSealedCred = 3;
inline constexpr size_t kStoreKeySize = 32;
inline constexpr size_t kKeyIdSize = 8;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kSealTagSize = 16;
// What a sealed body holds beyond its sealed fields.
inline constexpr size_t kSealOverhead = kKeyIdSize + kNonceSize + kSealTagSize;

// A store key in memory, ready to seal and open records: the cipher library's key made from the key bytes, and
// the key's id.  One key serves every thread of the process; its calls are serialised.  The key bytes are kept
// only by the cipher library, which wipes them when the key is cleared.
class RecordKey {
 public:
  constexpr RecordKey() = default;
  RecordKey(const RecordKey &) = delete;
  RecordKey &operator=(const RecordKey &) = delete;
  ~RecordKey() { Clear(); }

  // Init()
  //
  // Makes the key from `kStoreKeySize` bytes at `bytes` (the caller wipes its own copy) and `id`, clearing a
  // key made before.  CC_NOERROR; CC_IO when the cipher library refuses (no AES-GCM, no memory in it).
  cc_result Init(const uint8_t *bytes, uint64_t id) noexcept;
  void Clear() noexcept;

  bool ready() const noexcept { return key_ != nullptr; }
  uint64_t id() const noexcept { return id_; }

  // Seal(), Open()
  //
  // Encrypts or decrypts `size` bytes at `data` in place with `nonce`, authenticating `aad` with them; Seal
  // writes the tag, Open checks it.  Seal: CC_NOERROR, CC_IO.  Open: CC_NOERROR, CC_FORMAT when the tag does
  // not verify (the bytes at `data` are then no longer the sealed ones, and hold nothing to be used), CC_IO.
  cc_result Seal(const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data, size_t size,
                 uint8_t *tag) const noexcept;
  cc_result Open(const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data, size_t size,
                 const uint8_t *tag) const noexcept;

 private:
  cc_result Run(bool seal, const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data, size_t size,
                uint8_t *tag) const noexcept;

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  uint64_t id_ = 0;
  mutable SpinLock lock_;
};

// SealCredFields(), SealCredRecord()
//
// Append to `out` a sealed record, under a new nonce, of a credential's fields: `size` bytes at `fields` (its
// u32 tag and the tag's fields), or those of the clear credential record (kind 2, frame included) of `size`
// bytes at `record`.  CC_NOERROR; CC_BAD_PARM for bytes that are not such a record; CC_NOMEM; CC_IO when the
// random generator or the cipher library fails.  On failure `out` is as it was.
cc_result SealCredFields(const RecordKey &key, const uint8_t *fields, size_t size, Bytes *out) noexcept;
cc_result SealCredRecord(const RecordKey &key, const uint8_t *record, size_t size, Bytes *out) noexcept;

// OpenSealedBody()
//
// Checks and opens in place the body of a sealed record (`length` bytes at `body`, its frame at body - 8
// already checked by the reader), so that its sealed fields, at body + kKeyIdSize + kNonceSize and
// `length - kSealOverhead` bytes long, hold the credential's tag and fields in the clear.  CC_NOERROR;
// CC_FORMAT when the body is too short or its seal does not verify (`*other_key` tells whether it carries
// another key's id, and so was sealed with a key this store no longer has); CC_IO.
cc_result OpenSealedBody(const RecordKey &key, uint8_t *body, size_t length, bool *other_key) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_SEAL_H_
