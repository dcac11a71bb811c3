// Sealing and opening credential records with the store key, through the system's cipher library (AES-256 in
// the GCM chaining mode) and its random generator.
#include "outside/krbcc64/internal/seal.h"

#include <string.h>

#include <mutex>

namespace krbcc {
namespace {

// Encrypts credential records into sealed ones and opens them again in place. RecordKey holds the
// cipher library's handles, and both directions go through Run, which serialises the calls.
// SealCredRecord strips a clear record's frame and hands the fields to SealCredFields, which
// builds the new record at the end of the caller's buffer. OpenSealedBody reverses this,
// rebuilding the authenticated bytes from the frame in front of the body. Init must have succeeded
// before a key can do either.
constexpr uint32_t kKindCred = 2;
constexpr size_t kFrame = 8;  // kind and body length
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

// Assembled byte by byte, so the data needs no alignment and reads as little-endian on any host.
uint32_t LoadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t LoadU64(const uint8_t *p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

}  // namespace

// The handles stay local until all three library calls have succeeded, so a failed Init leaves the
// key cleared rather than half made.
cc_result RecordKey::Init(const uint8_t *bytes, uint64_t id) noexcept {
  Clear();
  static constexpr WCHAR kGcm[] = BCRYPT_CHAIN_MODE_GCM;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  // The key bytes are copied into a block of our own, as the call's input is not declared constant.
  uint8_t secret[kStoreKeySize];
  memcpy(secret, bytes, sizeof secret);
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) == 0 &&
            BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                              const_cast<PUCHAR>(reinterpret_cast<const UCHAR *>(kGcm)), sizeof kGcm, 0) == 0 &&
            BCryptGenerateSymmetricKey(algorithm, &key, nullptr, 0, secret, sizeof secret, 0) == 0;
  Wipe(secret, sizeof secret);
  if (!ok) {
    // Making the key is the last step, so on failure only the provider can be open.
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    return CC_IO;
  }
  algorithm_ = algorithm;
  key_ = key;
  id_ = id;
  return CC_NOERROR;
}

void RecordKey::Clear() noexcept {
  // The key goes before the provider it was made from; the handles are then nulled, so that
  // clearing again, as the destructor does, releases nothing twice.
  if (key_ != nullptr) BCryptDestroyKey(key_);
  if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  key_ = nullptr;
  algorithm_ = nullptr;
  id_ = 0;
}

cc_result RecordKey::Run(bool seal, const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data,
                         size_t size, uint8_t *tag) const noexcept {
  // The library takes 32-bit lengths, so larger sizes are refused before the casts below could cut
  // them short.
  if (key_ == nullptr || size > 0xFFFFFFFFu || aad_size > 0xFFFFFFFFu) return CC_IO;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = kNonceSize;
  info.pbAuthData = const_cast<PUCHAR>(aad);
  info.cbAuthData = static_cast<ULONG>(aad_size);
  info.pbTag = tag;
  info.cbTag = kSealTagSize;
  ULONG done = 0;
  ULONG length = static_cast<ULONG>(size);
  NTSTATUS status;
  {
    std::lock_guard<SpinLock> guard(lock_);
    // Input and output are the same buffer. GCM without padding keeps the length, so any other
    // count in `done` is treated as a failure.
    status = seal ? BCryptEncrypt(key_, data, length, &info, nullptr, 0, data, length, &done, 0)
                  : BCryptDecrypt(key_, data, length, &info, nullptr, 0, data, length, &done, 0);
  }
  if (status == kAuthTagMismatch) return CC_FORMAT;
  return status == 0 && done == length ? CC_NOERROR : CC_IO;
}

cc_result RecordKey::Seal(const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data, size_t size,
                          uint8_t *tag) const noexcept {
  cc_result result = Run(true, aad, aad_size, nonce, data, size, tag);
  // Sealing checks no tag, so a caller never sees CC_FORMAT from it.
  return result == CC_FORMAT ? CC_IO : result;
}

cc_result RecordKey::Open(const uint8_t *aad, size_t aad_size, const uint8_t *nonce, uint8_t *data, size_t size,
                          const uint8_t *tag) const noexcept {
  // The cipher library reads the tag through the same field it writes it on sealing.
  uint8_t copy[kSealTagSize];
  memcpy(copy, tag, sizeof copy);
  return Run(false, aad, aad_size, nonce, data, size, copy);
}

cc_result SealCredFields(const RecordKey &key, const uint8_t *fields, size_t size, Bytes *out) noexcept {
  // The lower bound is the u32 tag; the upper one keeps the body length, and the check after it,
  // within 32 bits.
  if (size < 4 || size > UINT32_MAX - kSealOverhead - 4) return CC_BAD_PARM;
  // `out` may already hold earlier records, so offsets count from here and a failure cuts back to
  // here.
  const size_t start = out->size();
  const uint32_t body = static_cast<uint32_t>(size + kSealOverhead);
  uint8_t head[kFrame + kKeyIdSize + kNonceSize];
  StoreU32(head, kKindSealedCred);
  StoreU32(head + 4, body);
  StoreU32(head + 8, static_cast<uint32_t>(key.id()));
  StoreU32(head + 12, static_cast<uint32_t>(key.id() >> 32));
  cc_result result = BCryptGenRandom(nullptr, head + kFrame + kKeyIdSize, kNonceSize,
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0
                         ? CC_NOERROR
                         : CC_IO;
  // One block for the whole record, so that the fields are encrypted where they will stay.
  if (result == CC_NOERROR && !out->Reserve(start + sizeof head + size + kSealTagSize + 4 + 1)) result = CC_NOMEM;
  // The fields enter the buffer in clear and stay so until Seal encrypts them in place.
  if (result == CC_NOERROR && !(out->Append(head, sizeof head) && out->Append(fields, size))) result = CC_NOMEM;
  uint8_t tag[kSealTagSize];
  if (result == CC_NOERROR) {
    uint8_t *at = out->data() + start;
    // Within the record the 16 authenticated bytes come first, the nonce is at 16 and the fields
    // at 28. With 100 bytes of fields the body length is 136 and the whole record 148 bytes.
    result = key.Seal(at, kFrame + kKeyIdSize, at + kFrame + kKeyIdSize, at + sizeof head, size, tag);
  }
  if (result == CC_NOERROR && !out->Append(tag, sizeof tag)) result = CC_NOMEM;
  // The check covers the encrypted fields and the tag, so it can only be computed once both are in
  // place.
  if (result == CC_NOERROR && !out->AppendU32(Crc32(out->data() + start, out->size() - start))) result = CC_NOMEM;
  if (result != CC_NOERROR) {
    // Whatever was copied in clear is wiped before the buffer forgets it.
    if (out->size() > start) Wipe(out->data() + start, out->size() - start);
    out->Resize(start);
  }
  return result;
}

// The size test runs first, so that both loads stay inside the record. The stored length must
// match exactly: a 112-byte record has to say 100. An already sealed record has another kind and
// is refused, so nothing is sealed twice.
cc_result SealCredRecord(const RecordKey &key, const uint8_t *record, size_t size, Bytes *out) noexcept {
  // A clear record: frame, at least a tag, its check.
  if (size < kFrame + 4 + 4 || LoadU32(record) != kKindCred || LoadU32(record + 4) != size - kFrame - 4) {
    return CC_BAD_PARM;
  }
  return SealCredFields(key, record + kFrame, size - kFrame - 4, out);
}

cc_result OpenSealedBody(const RecordKey &key, uint8_t *body, size_t length, bool *other_key) noexcept {
  *other_key = false;
  // At least the tag of the credential in the sealed fields.
  if (length < kSealOverhead + 4) return CC_FORMAT;
  // Compared before decrypting, because a failed tag alone could not tell another key from changed
  // bytes.
  if (LoadU64(body) != key.id()) {
    *other_key = true;
    return CC_FORMAT;
  }
  // Reads the 8 bytes before `body`, so the body must still sit behind its frame in the caller's
  // buffer.
  const uint8_t *frame = body - kFrame;
  uint8_t aad[kFrame + kKeyIdSize];
  memcpy(aad, frame, sizeof aad);
  // For a body of 136 bytes the nonce is at 8, the 100 bytes of fields at 20 and the tag at 120.
  return key.Open(aad, sizeof aad, body + kKeyIdSize, body + kKeyIdSize + kNonceSize, length - kSealOverhead,
                  body + length - kSealTagSize);
}

}  // namespace krbcc
