// Feeds arbitrary bytes to the cache-file reader.  Whatever it accepts must decode, and every decoded
// credential must encode back to exactly the bytes it was read from.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "outside/krbcc64/internal/cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
  uint64_t committed = 0;
  krbcc::ParseHeader(data, size, &committed);
  return 0;
}
