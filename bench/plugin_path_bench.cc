// Storing 10 000 credentials into one cache and reading them all back: through the core library and the "API"
// cache-type plug-in (krb5_cc_* on an "API:" name) against the same operations straight on the
// credentials-cache service (cc_*).  Both sides make a fresh cache, store, iterate, and destroy it
// (bench/plugin_path_work.h).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/plugin_path_work.h"

namespace {

// The store folder of this run, removed at exit; set before either side makes its first context.
void UseOwnStore() {
  static std::string store = (std::filesystem::temp_directory_path() / ("qw-plugin-bench-" +
                                                                         std::to_string(getpid())))
                                 .string();
  std::filesystem::remove_all(store);
  setenv("KRBCC_STORE", store.c_str(), 1);
  setenv("KRB5_CONFIG", (store + "/no-krb5.conf").c_str(), 1);
  atexit([] { std::filesystem::remove_all(store); });
}

int run_number = 0;

void ThroughPlugin(benchmark::State &state) {
  for (auto _ : state) {
    if (!qw_bench::ThroughPlugin(run_number++)) {
      state.SkipWithError("the plug-in path did not store and read back everything");
    }
  }
}

void StraightOnService(benchmark::State &state) {
  for (auto _ : state) {
    if (!qw_bench::StraightOnService(run_number++)) {
      state.SkipWithError("the service path did not store and read back everything");
    }
  }
}

}  // namespace

void qw_bench_register() {
  UseOwnStore();
  qw_bench::PreparePluginPath();
  // The pair's names carry the "/subject" and "/baseline" sides that tools/bench puts side by side.  One
  // iteration takes seconds where every store reaches the disk, so one a repetition and the median of five (their
  // order mixed with the other side's by tools/bench, so that both meet the same load).
  benchmark::RegisterBenchmark("store+iterate 10000 creds: plug-in vs service/subject", ThroughPlugin)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("store+iterate 10000 creds: plug-in vs service/baseline", StraightOnService)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(5);
}
