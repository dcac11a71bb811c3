// The peak resident size of `cctool list` and `credsweep --all`, each run as a process, over a cache of 10 000
// credentials and over a store of 10 000 caches, against the same over a store of one small cache.  A program
// that reads a cache holds its file once; the large cache's file size is reported beside, so that tools/bench
// can tell how much more than one copy of it the reader held.  The stores lie in memory where possible: the
// memory a program uses does not depend on the disk.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/store_programs.h"

namespace {

constexpr size_t kMany = 10000;

struct Setup {
  std::string store;
  qw_bench::StoreTemplate stores{{1, kMany}, kMany};
};

const Setup &Prepared() {
  static Setup *setup = [] {
    auto *made = new Setup;
    made->store = qw_bench::UseScratchStore("memory", true);
    return made;
  }();
  return *setup;
}

// The peak resident size of the program run over a store of `count` caches (0: the one large cache).
void Peak(benchmark::State &state, std::vector<std::string> args, size_t count) {
  const Setup &setup = Prepared();
  for (auto _ : state) {
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(setup.store, ignored)) {
      if (entry.path().extension() == ".cc") std::filesystem::remove(entry.path(), ignored);
    }
    size_t filled = setup.stores.Fill(setup.store, count, false).size();
    int status = -1;
    long kib = qw_bench::PeakResident(args, &status);
    state.SetIterationTime(1);
    state.counters["peak_kib"] = static_cast<double>(kib);
    if (count == 0) state.counters["file_kib"] = static_cast<double>(setup.stores.LargeFileSize()) / 1024.0;
    if (kib < 0 || status != 0 || filled != (count == 0 ? 1 : count)) {
      state.SkipWithError("the program failed, or the store was not filled");
    }
  }
}

void Register(const char *label, std::vector<std::string> args, size_t count) {
  std::string subject = std::string(label) + "/subject", baseline = std::string(label) + "/baseline";
  benchmark::RegisterBenchmark(subject.c_str(), [args, count](benchmark::State &state) { Peak(state, args, count); })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1);
  benchmark::RegisterBenchmark(baseline.c_str(), [args](benchmark::State &state) { Peak(state, args, 1); })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1);
}

}  // namespace

void qw_bench_register() {
  std::vector<std::string> list = {qw_bench::ProgramPath("cctool"), "list"};
  std::vector<std::string> sweep = {qw_bench::ProgramPath("credsweep"), "--all"};
  Register("peak memory: cctool list over a 10000-credential cache", list, 0);
  Register("peak memory: credsweep --all over a 10000-credential cache", sweep, 0);
  Register("peak memory: cctool list over 10000 caches", list, kMany);
  Register("peak memory: credsweep --all over 10000 caches", sweep, kMany);
}
