// rt_snprintf against the C library's snprintf on the formats this system uses, one by one and as a mix.
#include <stdio.h>

#include "bench/bench_support.h"
#include "runtime/format.h"

namespace {

// Shared by both formatters, so the two sides write to the same destination. The longest output,
// kLongText, takes 125 bytes with its terminator, so no workload is cut short.
char buffer[256];

// The formats reach both formatters through an opaque pointer, so the compiler cannot turn the host's call
// into a copy of a constant text.
template <typename T>
T Opaque(T value) {
  // Makes the compiler assume the local copy may have changed, so it can't use the literal known
  // at the call site. A string literal arrives here decayed to a pointer.
  benchmark::DoNotOptimize(value);
  return value;
}

constexpr char kLongText[] =
    "Usage: credsweep [-A | --all] [--credential=principal] [-c cache | --cache=cache] [--no-delete-v4] "
    "[--version] [-h | --help]";

// Taking the formatter as a template argument gives each side its own plain void() functions, the
// shape RegisterPair needs.
template <int (*Format)(char *, size_t, const char *, ...)>
struct Formats {
  static void Api() { Format(buffer, sizeof buffer, Opaque("API:%s"), Opaque("alice@EXAMPLE.ORG")); }
  static void UnknownError() { Format(buffer, sizeof buffer, Opaque("Unknown error %ld"), Opaque(-1765328188L)); }
  static void CacheName() {
    Format(buffer, sizeof buffer, Opaque("krb5cc-%s"), Opaque("0b6f1d2e-3c4a-11ef-9a5b-0242ac120002"));
  }
  // The 13-character argument is padded on the right with 10 spaces.
  static void Column() { Format(buffer, sizeof buffer, Opaque("%-23s"), Opaque("--cache=cache")); }
  static void Short() { Format(buffer, sizeof buffer, Opaque("[-%c"), Opaque('A')); }
  static void Hex() { Format(buffer, sizeof buffer, Opaque("%08x"), Opaque(0x2f3au)); }
  static void LongLong() { Format(buffer, sizeof buffer, Opaque("%lld"), Opaque(1700000000123LL)); }
  static void Plain() { Format(buffer, sizeof buffer, Opaque(kLongText)); }
  // One iteration makes eight calls, so its time compares with the sum of the single workloads,
  // not with one of them.
  static void Mix() {
    Api();
    UnknownError();
    CacheName();
    Column();
    Short();
    Hex();
    LongLong();
    Plain();
    benchmark::ClobberMemory();
  }
};

using Ours = Formats<rt_snprintf>;
using Host = Formats<snprintf>;

}  // namespace

void qw_bench_register() {
  // RegisterPair passes the label as an argument to "%s/subject", so the percent signs in these
  // labels stay literal.
  qw_bench::RegisterPair<Ours::Api, Host::Api>("rt_snprintf \"API:%s\"");
  qw_bench::RegisterPair<Ours::UnknownError, Host::UnknownError>("rt_snprintf \"Unknown error %ld\"");
  qw_bench::RegisterPair<Ours::CacheName, Host::CacheName>("rt_snprintf \"krb5cc-%s\"");
  qw_bench::RegisterPair<Ours::Column, Host::Column>("rt_snprintf \"%-23s\"");
  qw_bench::RegisterPair<Ours::Short, Host::Short>("rt_snprintf \"[-%c\"");
  qw_bench::RegisterPair<Ours::Hex, Host::Hex>("rt_snprintf \"%08x\"");
  qw_bench::RegisterPair<Ours::LongLong, Host::LongLong>("rt_snprintf \"%lld\"");
  qw_bench::RegisterPair<Ours::Plain, Host::Plain>("rt_snprintf long plain text");
  qw_bench::RegisterPair<Ours::Mix, Host::Mix>("rt_snprintf mix of the above");
}
