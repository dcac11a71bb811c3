// The on-disk form of one cache, and the conversion of credentials to and from it.
//
// A cache file is a fixed header followed by records:
//
//   header   "QWCCACHE", u32 format, u32 0, u64 committed length, u32 CRC-32 of the 24 bytes before it,
//            u32 0                                                                            (32 bytes)
//   record   u32 kind, u32 body length, body, u32 CRC-32 of kind, length and body
//   kind 1   the cache itself, exactly once and first: u32 credential version, text name, text principal
//   kind 2   one credential in the clear: u32 tag (1 or 2), then the tag's fields
//   kind 3   one credential sealed with the store key: what kind 2 holds, encrypted and authenticated
//            (seal.h gives its layout)
//
// Format 2, which this store writes, holds kinds 1 and 3: no key or ticket byte of a credential lies in the
// file in the clear.  Format 1, which older stores wrote, holds kinds 1 and 2; it is still read, and the first
// change to such a file writes it anew in format 2.  Any other kind in a file, or a record of the other
// format's kind, is damage.
//
// All numbers are little-endian; a text is u32 length and bytes, a data item u32 type, u32 length, bytes.  The
// committed length counts the valid bytes of the file: a store appends a record and then raises it, so bytes
// beyond it are an append that never finished and are ignored, while a file shorter than it was cut.
#ifndef OUTSIDE_KRBCC64_INTERNAL_CACHE_FILE_H_
#define OUTSIDE_KRBCC64_INTERNAL_CACHE_FILE_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/krbcc64.h"

namespace krbcc {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kMaxText = 65535;  // longest name or principal a cache keeps
inline constexpr uint32_t kClearFormat = 1;
inline constexpr uint32_t kSealedFormat = 2;

class RecordKey;

// Wipe()
//
// Overwrites the bytes with zeros in a way the compiler cannot drop, for memory that held a session key or a
// cache file image before it is released.
void Wipe(void *data, size_t size) noexcept;

// A growing byte buffer on the shared heap; every append reports running out of memory with false.  Its
// blocks may hold session keys, so they are wiped before they are released.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  ~Bytes();

  bool Reserve(size_t size) noexcept;
  bool Append(const void *data, size_t size) noexcept;
  bool AppendU32(uint32_t value) noexcept;
  bool AppendU64(uint64_t value) noexcept;
  bool AppendText(const char *text, size_t size) noexcept;  // u32 length, then the bytes
  bool AppendCString(const char *text) noexcept;            // a C text as Append, terminator included
  void Clear() noexcept { size_ = 0; }
  void Resize(size_t size) noexcept {  // within the reserved capacity, e.g. after reading into data()
    if (size <= capacity_) size_ = size;
  }

  uint8_t *data() noexcept { return data_; }
  const uint8_t *data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  const char *c_str() const noexcept { return reinterpret_cast<const char *>(data_); }

 private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

uint32_t Crc32(const void *data, size_t size, uint32_t crc = 0) noexcept;
uint64_t Hash64(const void *data, size_t size, uint64_t seed) noexcept;

// One credential record of a parsed file: its tag and where its fields lie in the file buffer.  A sealed
// record's fields lie there only once OpenSealedCreds has opened it; until then its tag is 0.
struct CredRef {
  uint32_t tag;
  size_t offset;  // first byte after the tag
  size_t length;
  bool sealed;
};

// A parsed cache file.  Texts and credential fields point into the buffer it was parsed from, which must
// outlive it; `creds` is owned and released by FreeParsed.
struct ParsedCache {
  const char *name = nullptr;
  size_t name_length = 0;
  const char *principal = nullptr;
  size_t principal_length = 0;
  int32_t cred_version = 0;
  uint32_t format = 0;
  uint64_t committed = 0;
  CredRef *creds = nullptr;
  size_t count = 0;
  size_t unopened = 0;  // sealed records not yet opened
};

// ParseHeader()
//
// Checks the fixed header (the first kHeaderSize bytes at `data`) and gives the committed length and, when
// asked, the format; CC_FORMAT for a damaged header, an unknown format or a committed length beyond the file's
// `size`.
cc_result ParseHeader(const uint8_t *data, size_t size, uint64_t *committed, uint32_t *format = nullptr) noexcept;

// ParseCache()
//
// Parses and checks a whole cache file of `size` bytes: CC_NOERROR and `out` filled, CC_FORMAT when any part is
// damaged or cut, CC_NOMEM.  Sealed records are checked as far as their frame goes and counted in `unopened`;
// OpenSealedCreds opens them.  Release `out` with FreeParsed whatever the result.
cc_result ParseCache(const uint8_t *data, size_t size, ParsedCache *out) noexcept;
void FreeParsed(ParsedCache *parsed) noexcept;

// OpenSealedCreds()
//
// Opens every sealed record of a parsed file in place with `key` and checks its fields, so that the file's
// credentials read as those of a clear file.  CC_NOERROR; CC_FORMAT when a seal does not verify or the opened
// fields are damaged (`*other_key` tells whether a record carries another key's id); CC_IO when the cipher
// library fails.  After a failure the buffer holds nothing to be used.
cc_result OpenSealedCreds(uint8_t *data, ParsedCache *parsed, const RecordKey &key, bool *other_key) noexcept;

// EncodeNewCache()
//
// The complete file of an empty cache in `format` (this store writes kSealedFormat): header and cache record,
// committed.  False when memory runs out.
bool EncodeNewCache(const char *name, size_t name_length, const char *principal, size_t principal_length,
                    int32_t cred_version, Bytes *out, uint32_t format = kSealedFormat) noexcept;

// EncodeCredRecord()
//
// Appends one credential record for `creds`: CC_NOERROR, CC_BAD_PARM for a credential that cannot be stored (an
// unknown tag, a missing record, text or byte block, a v4 text without its terminator), CC_NOMEM.
cc_result EncodeCredRecord(const cred_union &creds, Bytes *out) noexcept;

// AppendSealedCred(), SetCommitted()
//
// Seal a credential of a parsed file (clear, or sealed and opened) anew with `key` into a new file:
// CC_NOERROR, CC_FORMAT for a record not yet opened, CC_NOMEM, CC_IO (as SealCredFields).  Write the committed
// length (with its check) into a file image's header.
cc_result AppendSealedCred(const uint8_t *file, const CredRef &cred, const RecordKey &key, Bytes *out) noexcept;
void SetCommitted(uint8_t *header, uint64_t committed) noexcept;

// EncodeSealedFile()
//
// The whole file, in the sealed format and committed, of the parsed cache at `file` (its sealed records
// opened) with every credential sealed anew, leaving out those that match `drop` when it is given (CredMatches)
// and counting them in `*dropped`.  CC_NOERROR, CC_NOMEM, CC_IO, CC_FORMAT (a record not yet opened).
cc_result EncodeSealedFile(const uint8_t *file, const ParsedCache &parsed, const RecordKey &key,
                           const cred_union *drop, size_t *dropped, Bytes *out) noexcept;

// DecodeCred()
//
// A new union for a credential record of a parsed file, every member allocated on the shared heap; release it
// with FreeCredUnion (cc_free_creds).  CC_NOMEM or CC_FORMAT (not for a record ParseCache accepted and, when
// sealed, OpenSealedCreds opened).
cc_result DecodeCred(const uint8_t *file, const CredRef &cred, cred_union **out) noexcept;
void FreeCredUnion(cred_union *creds) noexcept;

// CredMatches()
//
// Whether the stored record has the same tag as `creds` and the same client and server texts: for Kerberos 5
// the client and server texts; for version 4 the principal, instance, service, service instance and realm.
bool CredMatches(const uint8_t *file, const CredRef &cred, const cred_union &creds) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_CACHE_FILE_H_
