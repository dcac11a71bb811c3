// Feeds arbitrary bytes to the cache-file reader.  Whatever it accepts must decode, and every decoded
// credential must encode back to exactly the bytes it was read from.
//
// The first input byte picks a mode: even, the rest is read as it is; odd, the harness first recomputes the
// checks and the committed length of the rest, so that mutations reach the record fields behind the checksums.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "outside/krbcc64/internal/cache_file.h"

namespace {

uint32_t Load(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void Store(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void FixChecks(std::vector<uint8_t> &file) {
  if (file.size() < krbcc::kHeaderSize) return;
  size_t at = krbcc::kHeaderSize;
  while (file.size() - at >= 12) {
    uint32_t length = Load(&file[at + 4]);
    if (length > file.size() - at - 12) break;
    Store(&file[at + 8 + length], krbcc::Crc32(&file[at], 8u + length));
    at += 12u + length;
  }
  krbcc::SetCommitted(file.data(), at);
}

void Check(const uint8_t *data, size_t size) {
  krbcc::ParsedCache parsed;
  if (krbcc::ParseCache(data, size, &parsed) == CC_NOERROR) {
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
  krbcc::FreeParsed(&parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] & 1) FixChecks(file);
  Check(file.data(), file.size());
  return 0;
}
