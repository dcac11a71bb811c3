// `credsweep --all` over a store of "API:" caches of one credential each, run as a process, against removing the
// same cache files directly: durably, as the store must (every removal followed by a flush of the folder, so that
// a removed credential cannot come back after a power cut), and, for information, by plain unlinks.  And how the
// sweep grows: over 10, 100, 1000 and 10 000 caches, beside the durable removal of as many files.  Every run
// fills the store first, untimed: cache files made once by the store's own calls are copied in and flushed to
// the device, so each run starts from caches on the disk as the store leaves them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/store_programs.h"

namespace {

constexpr size_t kPairCaches = 1000;
constexpr size_t kGrowth[] = {10, 100, 1000, 10000};

struct Setup {
  std::string store;
  qw_bench::StoreTemplate caches{std::vector<size_t>(std::begin(kGrowth), std::end(kGrowth)), 0};
};

// The store of this run, its configuration and its templates, made on first use (not when the program only
// lists its countable workloads).
const Setup &Prepared() {
  static Setup *setup = [] {
    auto *made = new Setup;
    made->store = qw_bench::UseScratchStore("credsweep", false);
    // A first sweep of the empty store makes the store's own files, as they are there for every later run.
    double ignored = 0;
    qw_bench::Run({qw_bench::ProgramPath("credsweep"), "--all"}, &ignored);
    return made;
  }();
  return *setup;
}

bool StoreEmpty(const std::string &store) {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(store, ignored)) {
    if (entry.path().extension() == ".cc") return false;
  }
  return true;
}

// One timed sweep of `count` caches.
void Sweep(benchmark::State &state, size_t count) {
  const Setup &setup = Prepared();
  for (auto _ : state) {
    size_t filled = setup.caches.Fill(setup.store, count, true).size();
    double seconds = 0;
    int status = qw_bench::Run({qw_bench::ProgramPath("credsweep"), "--all"}, &seconds);
    state.SetIterationTime(seconds);
    if (status != 0 || filled != count || !StoreEmpty(setup.store)) {
      state.SkipWithError("credsweep --all failed, or the store was not filled or not emptied");
    }
  }
}

// One timed removal of `count` cache files, each followed by a flush of the folder when `durable`.
void Remove(benchmark::State &state, size_t count, bool durable) {
  const Setup &setup = Prepared();
  for (auto _ : state) {
    std::vector<std::string> files = setup.caches.Fill(setup.store, count, true);
    int folder = open(setup.store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto start = std::chrono::steady_clock::now();
    bool ok = folder >= 0;
    for (const std::string &file : files) {
      ok = unlink(file.c_str()) == 0 && ok;
      if (durable) ok = fsync(folder) == 0 && ok;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (folder >= 0) close(folder);
    if (!ok || files.size() != count) state.SkipWithError("the files were not all there or not all removed");
  }
}

void SweepPair(benchmark::State &state) { Sweep(state, kPairCaches); }
void DurableRemoval(benchmark::State &state) { Remove(state, kPairCaches, true); }
void PlainRemoval(benchmark::State &state) { Remove(state, kPairCaches, false); }

benchmark::internal::Benchmark *Walled(benchmark::internal::Benchmark *b) {
  return b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
}

}  // namespace

void qw_bench_register() {
  // Pairs: "<label>/subject" against "<label>/baseline".  The growth series: "<label>/n=<count>", one run each.
  Walled(benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs durable removal/subject", SweepPair));
  Walled(benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs durable removal/baseline", DurableRemoval));
  Walled(benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs plain unlink/subject", SweepPair));
  Walled(benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs plain unlink/baseline", PlainRemoval));
  for (size_t count : kGrowth) {
    std::string n = "/n=" + std::to_string(count);
    Walled(benchmark::RegisterBenchmark(("credsweep --all growth" + n).c_str(),
                                        [count](benchmark::State &state) { Sweep(state, count); }));
    Walled(benchmark::RegisterBenchmark(("durable removal growth" + n).c_str(),
                                        [count](benchmark::State &state) { Remove(state, count, true); }));
  }
}
