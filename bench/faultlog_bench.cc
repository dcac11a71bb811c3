// faultlog's error_message against a bare index into the same table: the cost of the list search, the copy
// into the static buffer and the cut.
#include <stdint.h>

#include "bench/bench_support.h"
#include "bench/error_message_bench.h"
#include "contracts/faultlog.h"

namespace {

constexpr int32_t kBase = 0x7A6B5C00;  // A base of its own, away from every table of the distribution.
const char *const kMessages[] = {
    "Cache not found", "Credential not found", "Cache is locked", "Principal unknown", "Permission denied",
    "Bad format of the credentials cache", "No credentials cache found", "Credentials cache file permissions",
};
constexpr int32_t kCount = sizeof kMessages / sizeof kMessages[0];
constexpr int32_t kCode = kBase + 5;

// A second table registered ahead of ours, so the search passes over one node as it does in a program that
// registered more than one table.
const char *const kOther[] = {"Other text"};

void Register() {
  static bool done = [] {
    init_error_table(kOther, 0x10000, 1);
    init_error_table(kMessages, kBase, kCount);
    return true;
  }();
  (void)done;
}

void Faultlog() {
  int32_t code = kCode;
  benchmark::DoNotOptimize(code);
  const char *text = error_message(code);
  benchmark::DoNotOptimize(text);
}

void Index() { qw_bench::BareIndex(kMessages, kBase, kCode); }

}  // namespace

void qw_bench_register() {
  Register();
  qw_bench::RegisterPair<Faultlog, Index>("faultlog error_message vs bare index");
}
