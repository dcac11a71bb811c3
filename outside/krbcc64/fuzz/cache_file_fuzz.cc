// Feeds arbitrary bytes to the cache-file reader.  Whatever it accepts must open with the test key and decode,
// every decoded credential must encode back to exactly the bytes it was read from, and the file sealed anew
// must read back with the same credentials.
//
// The first input byte picks a mode.  With bit 0 set, the harness first recomputes the checks and the committed
// length of the rest, so that mutations reach the record fields behind the checksums.  With bit 1 set, it first
// seals the body of every sealed record with the test key, taking the bytes between its nonce and its tag as a
// credential's tag and fields (and recomputing the checks), so that mutations reach the fields behind the seal.
// Otherwise sealed records must open as they are: a seal that does not verify is damage, found and refused.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/internal/seal.h"
#include "outside/krbcc64/testing/test_key.h"

namespace {

uint32_t Load(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Store(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const krbcc::RecordKey &TestKey() {
  static krbcc::RecordKey *key = [] {
    auto *made = new krbcc::RecordKey;
    if (!krbcc_testing::MakeTestKey(made)) abort();
    return made;
  }();
  return *key;
}

// Calls `visit` with the offset and body length of each whole record after the header.
template <typename Visit>
void EachRecord(std::vector<uint8_t> &file, Visit visit) {
  size_t at = krbcc::kHeaderSize;
  while (file.size() - at >= 12) {
    uint32_t length = Load(&file[at + 4]);
    if (length > file.size() - at - 12) break;
    visit(at, length);
    at += 12u + length;
  }
}

void FixChecks(std::vector<uint8_t> &file) {
  if (file.size() < krbcc::kHeaderSize) return;
  size_t end = krbcc::kHeaderSize;
  EachRecord(file, [&](size_t at, uint32_t length) {
    Store(&file[at + 8 + length], krbcc::Crc32(&file[at], 8u + length));
    end = at + 12u + length;
  });
  krbcc::SetCommitted(file.data(), end);
}

void SealBodies(std::vector<uint8_t> &file) {
  if (file.size() < krbcc::kHeaderSize) return;
  const krbcc::RecordKey &key = TestKey();
  EachRecord(file, [&](size_t at, uint32_t length) {
    if (Load(&file[at]) != krbcc::kKindSealedCred || length < krbcc::kSealOverhead) return;
    uint8_t *body = &file[at + 8];
    for (size_t i = 0; i < krbcc::kKeyIdSize; ++i) body[i] = static_cast<uint8_t>(key.id() >> (8 * i));
    uint8_t aad[16];
    memcpy(aad, &file[at], sizeof aad);
    size_t fields = length - krbcc::kSealOverhead;
    uint8_t *nonce = body + krbcc::kKeyIdSize;
    if (key.Seal(aad, sizeof aad, nonce, nonce + krbcc::kNonceSize, fields, nonce + krbcc::kNonceSize + fields) !=
        CC_NOERROR) {
      abort();
    }
  });
}

// Every credential of an opened file decodes and encodes back to the bytes it was read from.
void CheckCreds(const uint8_t *data, const krbcc::ParsedCache &parsed) {
  for (size_t i = 0; i < parsed.count; ++i) {
    cred_union *creds = nullptr;
    if (krbcc::DecodeCred(data, parsed.creds[i], &creds) != CC_NOERROR) abort();
    krbcc::Bytes again;
    if (krbcc::EncodeCredRecord(*creds, &again) != CC_NOERROR) abort();
    if (again.size() != parsed.creds[i].length + 16 ||
        memcmp(again.data() + 8, data + parsed.creds[i].offset - 4, parsed.creds[i].length + 4) != 0) {
      abort();
    }
    if (!krbcc::CredMatches(data, parsed.creds[i], *creds)) abort();
    krbcc::FreeCredUnion(creds);
  }
}

void Check(uint8_t *data, size_t size) {
  krbcc::ParsedCache parsed;
  bool other_key = false;
  if (krbcc::ParseCache(data, size, &parsed) == CC_NOERROR &&
      krbcc::OpenSealedCreds(data, &parsed, TestKey(), &other_key) == CC_NOERROR) {
    if (parsed.unopened != 0) abort();
    CheckCreds(data, parsed);
    // Sealed anew, the file reads back with the same credentials in the same order.
    krbcc::Bytes sealed;
    if (krbcc::EncodeSealedFile(data, parsed, TestKey(), nullptr, nullptr, &sealed) != CC_NOERROR) abort();
    krbcc::ParsedCache again;
    if (krbcc::ParseCache(sealed.data(), sealed.size(), &again) != CC_NOERROR ||
        krbcc::OpenSealedCreds(sealed.data(), &again, TestKey(), &other_key) != CC_NOERROR ||
        again.count != parsed.count || again.format != krbcc::kSealedFormat) {
      abort();
    }
    for (size_t i = 0; i < parsed.count; ++i) {
      const krbcc::CredRef &a = parsed.creds[i], &b = again.creds[i];
      if (a.tag != b.tag || a.length != b.length || memcmp(data + a.offset, sealed.data() + b.offset, a.length) != 0) {
        abort();
      }
    }
    krbcc::FreeParsed(&again);
  }
  krbcc::FreeParsed(&parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] & 2) SealBodies(file);
  if (data[0] & 3) FixChecks(file);
  Check(file.data(), file.size());
  return 0;
}
