// msgfront's error_message against a bare index into a table of the same texts: after the one-time
// registration, the cost of the search over the distribution's tables, the copy and the per-thread buffer.
#include <stdint.h>

#include "bench/bench_support.h"
#include "bench/error_message_bench.h"
#include "shims/msgfront/msgfront.h"

namespace {

// A code of the core library's first table ("Client not found in the Kerberos database"), whose base is the
// table name in six bits a character above the eight bits of the index.
constexpr int32_t kBase = static_cast<int32_t>(0x96C73A00u);
constexpr int32_t kCode = kBase + 6;
const char *const kTexts[] = {"", "", "", "", "", "", "Client not found in the Kerberos database", ""};

void Msgfront() {
  int32_t code = kCode;
  benchmark::DoNotOptimize(code);
  const char *text = error_message(code);
  benchmark::DoNotOptimize(text);
}

void Index() { qw_bench::BareIndex(kTexts, kBase, kCode); }

}  // namespace

void qw_bench_register() {
  error_message(kCode);  // The first call registers the tables; it is not what is measured.
  qw_bench::RegisterPair<Msgfront, Index>("msgfront error_message vs bare index");
}
