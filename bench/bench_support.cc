// The main of every benchmark program: Google Benchmark's, plus the instruction-count mode for callgrind.
//
//   <program> [Google Benchmark flags]      time every registered benchmark
//   <program> --qw_count_list               print the countable workloads, one "<label>/<side>" a line
//   <program> --qw_count=<label>/<side> [--qw_iterations=N]
//                                           run that workload N times (default 2000) inside qw_counted_region
//   <program> --qw_peak_resident PROGRAM ARGS...
//                                           run PROGRAM and print its exit status and peak resident size (KiB)
#include "bench/bench_support.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qw_bench {
namespace {

struct Countable {
  std::string name;
  Loop loop;
};

std::vector<Countable> &Countables() {
  static std::vector<Countable> countables;
  return countables;
}

}  // namespace

std::string BenchDataProtectionFile() {
  char path[256];
  snprintf(path, sizeof path, "/tmp/qw-bench-%ld-data-protection", static_cast<long>(getpid()));
  static char removed[256];
  snprintf(removed, sizeof removed, "%s", path);
  atexit([] { unlink(removed); });
  return path;
}

void AddCountable(const char *label, const char *side, Loop loop) {
  Countables().push_back({std::string(label) + "/" + side, loop});
}

int RunForPeak(int argc, char **argv) {
  if (argc < 3) return 2;
  // fork, not vfork or posix_spawn: the child must not run on this process's memory, whose high-water mark the
  // system would then count as the child's.
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 1;
  }
  printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
  return 0;
}

}  // namespace qw_bench

// qw_counted_region()
//
// The only function whose instructions callgrind collects (--toggle-collect=qw_counted_region); kept out of line
// and under this plain name for that reason.
extern "C" __attribute__((noinline)) void qw_counted_region(qw_bench::Loop loop, long iterations) {
  loop(iterations);
}

// Each benchmark program defines it and registers its pairs there.
void qw_bench_register();

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "--qw_peak_resident") == 0) return qw_bench::RunForPeak(argc, argv);
  // The stores a benchmark makes seal under a data-protection key of the run's own (on Linux, where that key
  // is a file), not the user's, and the programs it runs inherit it.
  if (getenv("QW_DATA_PROTECTION_FILE") == nullptr) {
    static const std::string key = qw_bench::BenchDataProtectionFile();
    setenv("QW_DATA_PROTECTION_FILE", key.c_str(), 1);
  }
  qw_bench_register();
  const char *count = nullptr;
  long iterations = 2000;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--qw_count_list") == 0) {
      for (const auto &c : qw_bench::Countables()) printf("%s\n", c.name.c_str());
      return 0;
    }
    if (strncmp(argv[i], "--qw_count=", 11) == 0) count = argv[i] + 11;
    if (strncmp(argv[i], "--qw_iterations=", 16) == 0) iterations = atol(argv[i] + 16);
  }
  if (count != nullptr) {
    for (const auto &c : qw_bench::Countables()) {
      if (c.name == count) {
        qw_counted_region(c.loop, iterations);
        printf("%ld\n", iterations);
        return 0;
      }
    }
    fprintf(stderr, "%s: no countable workload \"%s\"\n", argv[0], count);
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
