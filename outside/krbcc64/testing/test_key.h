// The store key of the tests and the fuzzer: fixed bytes, so that records sealed once (the sealed seeds of the
// fuzzer's corpus, a test's fixture) open again.  Nothing outside tests ever uses it.
#ifndef OUTSIDE_KRBCC64_TESTING_TEST_KEY_H_
#define OUTSIDE_KRBCC64_TESTING_TEST_KEY_H_

#include <stdint.h>

#include "outside/krbcc64/internal/seal.h"

namespace krbcc_testing {

inline constexpr uint64_t kTestKeyId = 0x0123456789ABCDEFull;

// MakeTestKey()
//
// Makes `key` from the 32 bytes first, first + 1, ... and `id`; false when the cipher library refuses.
inline bool MakeTestKey(krbcc::RecordKey *key, uint8_t first = 0x40, uint64_t id = kTestKeyId) {
  uint8_t bytes[krbcc::kStoreKeySize];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return key->Init(bytes, id) == CC_NOERROR;
}

}  // namespace krbcc_testing

#endif  // OUTSIDE_KRBCC64_TESTING_TEST_KEY_H_
