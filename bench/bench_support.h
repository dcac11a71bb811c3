// Pairs of workloads, a subject and the baseline it is measured against, timed by Google Benchmark in one run
// and counted instruction by instruction under callgrind.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>

namespace qw_bench {

// A loop running a workload `iterations` times; instantiated per workload so the call inlines.
using Loop = void (*)(long iterations);

template <void (*Workload)()>
void RunLoop(long iterations) {
  for (long i = 0; i < iterations; ++i) Workload();
}

template <void (*Workload)()>
void Timed(benchmark::State &state) {
  for (auto _ : state) Workload();
}

void AddCountable(const char *label, const char *side, Loop loop);

// BenchDataProtectionFile()
//
// A data-protection key file of this run's own, removed when the program ends, so that the stores the
// benchmarks make never touch the user's.
std::string BenchDataProtectionFile();

// RunForPeak()
//
// `<program> --qw_peak_resident PROGRAM ARGS...`: runs PROGRAM with ARGS as a child of this fresh process (its
// output thrown away), waits for it and prints its exit status (-1 when it did not exit) and its peak resident
// size in KiB on one line.  A child begins with the memory of the process that forks it, so a small process that
// has just started forks it, never a benchmark full of its own data.  Returns the exit status for main().
int RunForPeak(int argc, char **argv);

// qw_bench_register()
//
// Defined by each benchmark program: registers its pairs before the benchmarks run.

// RegisterPair()
//
// Registers the benchmarks "<label>/subject" and "<label>/baseline", which tools/bench reports side by side
// with their ratio, and makes both countable: `<program> --qw_count=<label>/subject` runs the workload a fixed
// number of times inside the function qw_counted_region, which tools/bench counts with callgrind.  Labels are
// static texts.
template <void (*Subject)(), void (*Baseline)()>
void RegisterPair(const char *label) {
  static char subject[256];
  static char baseline[256];
  snprintf(subject, sizeof subject, "%s/subject", label);
  snprintf(baseline, sizeof baseline, "%s/baseline", label);
  benchmark::RegisterBenchmark(subject, Timed<Subject>);
  benchmark::RegisterBenchmark(baseline, Timed<Baseline>);
  AddCountable(label, "subject", RunLoop<Subject>);
  AddCountable(label, "baseline", RunLoop<Baseline>);
}

}  // namespace qw_bench

void qw_bench_register();

#endif  // BENCH_BENCH_SUPPORT_H_
