// The baseline that error_message is measured against, for every module that has one: the text of a code
// found by a bare index into the table's array, with nothing copied.
#ifndef BENCH_ERROR_MESSAGE_BENCH_H_
#define BENCH_ERROR_MESSAGE_BENCH_H_

#include <stdint.h>

#include <benchmark/benchmark.h>

namespace qw_bench {

// BareIndex()
//
// messages[code - base], with the code hidden from the compiler so the lookup happens on every call.
inline const char *BareIndex(const char *const *messages, int32_t base, int32_t code) {
  benchmark::DoNotOptimize(code);
  const char *text = messages[code - base];
  benchmark::DoNotOptimize(text);
  return text;
}

}  // namespace qw_bench

#endif  // BENCH_ERROR_MESSAGE_BENCH_H_
