// The Windows build's plug-in path under the harness of bench/win_bench_support.h: storing and iterating
// 10 000 credentials through quenwick.dll and vaultlink.dll against the same straight on krbcc64.dll
// (bench/plugin_path_work.h).
#include <stdio.h>

#include <filesystem>

#include "bench/plugin_path_work.h"
#include "bench/win_bench_support.h"

namespace {

int run_number = 0;

const char *ThroughPlugin(long iterations) {
  for (long i = 0; i < iterations; ++i) {
    if (!qw_bench::ThroughPlugin(run_number++)) return "the plug-in path did not store and read back everything";
  }
  return nullptr;
}

const char *StraightOnService(long iterations) {
  for (long i = 0; i < iterations; ++i) {
    if (!qw_bench::StraightOnService(run_number++)) return "the service path did not store and read back everything";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  std::filesystem::path scratch = qw_bench::ScratchFolder("plugin-path");
  if (scratch.empty() || !qw_bench::SetEnvironment(L"KRBCC_STORE", (scratch / "store").wstring()) ||
      !qw_bench::SetEnvironment(L"KRB5_CONFIG", (scratch / "no-krb5.conf").wstring())) {
    printf("failed store+iterate 10000 creds: plug-in vs service/setup: no scratch folder\n");
    return 1;
  }
  qw_bench::PreparePluginPath();
  // One run takes seconds: one a repetition, five of each side.
  static const qw_bench::WinPair kPairs[] = {
      {"store+iterate 10000 creds: plug-in vs service", 1, 5, ThroughPlugin, StraightOnService, nullptr},
  };
  return qw_bench::RunPairs(kPairs, sizeof kPairs / sizeof kPairs[0], argc, argv);
}
