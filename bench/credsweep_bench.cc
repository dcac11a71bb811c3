// `credsweep --all` over 1000 "API:" caches against deleting the same caches' files directly.  Each iteration
// fills the store with 1000 caches of one credential each (not timed), then either runs the built credsweep
// as a process and waits for it, or unlinks the files those caches added to the store folder.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "contracts/krbcc64.h"
#include "outside/krbcc64/testing/test_creds.h"

extern char **environ;

namespace {

constexpr int kCaches = 1000;

std::string &Store() {
  static std::string store;
  return store;
}

void UseOwnStore() {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("qw-credsweep-bench-" + std::to_string(getpid()));
  Store() = (root / "store").string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(Store());
  std::string config = (root / "krb5.conf").string();
  FILE *file = fopen(config.c_str(), "w");
  if (file != nullptr) {
    fputs("[libdefaults]\n\tdefault_realm = EXAMPLE.ORG\n", file);
    fclose(file);
  }
  setenv("KRBCC_STORE", Store().c_str(), 1);
  setenv("KRB5_CONFIG", config.c_str(), 1);
  setenv("KRB5CCNAME", "API:cache-0", 1);
  static std::string saved_root = root.string();
  atexit([] { std::filesystem::remove_all(saved_root); });
}

apiCB *Service() {
  static apiCB *context = [] {
    apiCB *made = nullptr;
    cc_initialize(&made, CC_API_VER_2, nullptr, nullptr);
    return made;
  }();
  return context;
}

std::set<std::filesystem::path> StoreFiles() {
  std::set<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(Store(), ignored))
    if (entry.is_regular_file()) files.insert(entry.path());
  return files;
}

// Fills the store with kCaches caches of one credential each and returns the files that this added.
std::vector<std::filesystem::path> FillStore() {
  std::set<std::filesystem::path> before = StoreFiles();
  for (int i = 0; i < kCaches; ++i) {
    std::string name = "cache-" + std::to_string(i);
    ccache_p *handle = nullptr;
    if (cc_create(Service(), name.c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle) != CC_NOERROR) continue;
    krbcc_testing::V5Sample sample("alice@EXAMPLE.ORG", "krbtgt/EXAMPLE.ORG@EXAMPLE.ORG", i);
    cc_store(Service(), handle, sample.Union());
    cc_close(Service(), &handle);
  }
  std::vector<std::filesystem::path> added;
  for (const auto &path : StoreFiles())
    if (before.count(path) == 0) added.push_back(path);
  return added;
}

std::string CredsweepPath() {
  std::error_code ignored;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  return (self.parent_path().parent_path() / "bin" / "credsweep").string();
}

int RunCredsweepAll() {
  static const std::string program = CredsweepPath();
  const char *argv[] = {program.c_str(), "--all", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Credsweep(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    size_t added = FillStore().size();
    state.ResumeTiming();
    int status = RunCredsweepAll();
    state.PauseTiming();
    if (status != 0 || added == 0) state.SkipWithError("credsweep --all failed or the store stayed empty");
    state.ResumeTiming();
  }
}

void DeleteFiles(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::filesystem::path> added = FillStore();
    state.ResumeTiming();
    for (const auto &path : added) unlink(path.c_str());
    state.PauseTiming();
    if (added.empty()) state.SkipWithError("the store stayed empty");
    // What the caches left behind apart from their files (an index, say) is cleared by the service itself.
    for (int i = 0; i < kCaches; ++i) {
      ccache_p *handle = nullptr;
      if (cc_open(Service(), ("cache-" + std::to_string(i)).c_str(), CC_CRED_V5, 0, &handle) == CC_NOERROR)
        cc_destroy(Service(), &handle);
    }
    state.ResumeTiming();
  }
}

}  // namespace

void qw_bench_register() {
  UseOwnStore();
  // Filling the store for an iteration takes seconds where every write reaches the disk: three iterations, one
  // repetition.
  benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs unlink/subject", Credsweep)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3)
      ->Repetitions(1);
  benchmark::RegisterBenchmark("credsweep --all over 1000 caches vs unlink/baseline", DeleteFiles)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3)
      ->Repetitions(1);
}
