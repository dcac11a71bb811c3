// The Windows benchmark programs' harness: alternated repetitions of plain timing loops, one line each.
#include "bench/win_bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace qw_bench {
namespace {

uint64_t Ticks(const FILETIME &time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The processor time of this process so far, kernel time included, in nanoseconds (under Wine counted in
// clock ticks of 10 ms: the driving program reads finer clocks).
uint64_t ProcessorNs() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  return (Ticks(kernel) + Ticks(user)) * 100;
}

uint64_t WallNs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
}

struct Options {
  bool quick = false;
  bool mark = false;
  const char *only = nullptr;
  int repetitions = 0;  // 0: the pair's own
  long iterations = 0;
};

bool Driven() {
  const char *driven = getenv("QW_BENCH_DRIVEN");
  return driven != nullptr && strcmp(driven, "1") == 0;
}

// One timed repetition of one side; false when it failed (told on standard output).
bool RunSide(const WinPair &pair, bool subject, long iterations, const Options &options) {
  const char *side = subject ? "subject" : "baseline";
  Work work = subject ? pair.subject : pair.baseline;
  if (pair.prepare != nullptr) {
    if (const char *why = pair.prepare(subject)) {
      printf("failed %s/%s: %s\n", pair.label, side, why);
      return false;
    }
  }
  printf("ready %s/%s\n", pair.label, side);
  fflush(stdout);
  if (Driven()) {
    char line[64];
    if (fgets(line, sizeof line, stdin) == nullptr) {
      printf("failed %s/%s: the driving program went away\n", pair.label, side);
      return false;
    }
  }
  char mark[300];
  if (options.mark) {
    snprintf(mark, sizeof mark, "qw-bench begin %s/%s", pair.label, side);
    OutputDebugStringA(mark);
  }
  uint64_t processor = ProcessorNs();
  uint64_t start = WallNs();
  const char *why = work(iterations);
  uint64_t wall = WallNs() - start;
  processor = ProcessorNs() - processor;
  if (options.mark) {
    snprintf(mark, sizeof mark, "qw-bench end %s/%s", pair.label, side);
    OutputDebugStringA(mark);
  }
  if (why != nullptr) {
    printf("failed %s/%s: %s\n", pair.label, side, why);
    return false;
  }
  printf("done %s/%s %ld %llu %llu\n", pair.label, side, iterations, static_cast<unsigned long long>(wall),
         static_cast<unsigned long long>(processor));
  fflush(stdout);
  return true;
}

// Removes the folder and everything in it, one attempt each: a file that this process still has open (a store
// that is never shut down keeps its lock file) goes when the process ends, and its folder stays behind.
// (std::filesystem::remove_all tries again and again as long as such a file is there.)
void RemoveTree(const std::wstring &folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

std::vector<std::filesystem::path> &Scratch() {
  static auto *folders = [] {
    auto *made = new std::vector<std::filesystem::path>;
    atexit([] {
      for (const auto &folder : Scratch()) RemoveTree(folder.wstring());
    });
    return made;
  }();
  return *folders;
}

}  // namespace

int RunPairs(const WinPair *pairs, size_t count, int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (strcmp(argv[i], "--mark") == 0) {
      options.mark = true;
    } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      options.only = argv[++i];
    } else if (strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
      options.repetitions = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
      options.iterations = atol(argv[++i]);
    } else {
      fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  int status = 0;
  for (size_t p = 0; p < count; ++p) {
    const WinPair &pair = pairs[p];
    if (options.only != nullptr && strcmp(options.only, pair.label) != 0) continue;
    int repetitions = options.repetitions > 0 ? options.repetitions : options.quick ? 2 : pair.repetitions;
    long iterations = options.iterations > 0 ? options.iterations : pair.iterations;
    bool ok = true;
    for (int round = 0; ok && round < repetitions; ++round) {
      bool subject_first = round % 2 == 0;
      ok = RunSide(pair, subject_first, iterations, options) && RunSide(pair, !subject_first, iterations, options);
    }
    if (!ok) status = 1;
  }
  fflush(stdout);
  return status;
}

std::filesystem::path ScratchFolder(const char *name) {
  std::error_code error;
  const wchar_t *chosen = _wgetenv(L"QW_BENCH_TEMP");
  std::filesystem::path base =
      chosen != nullptr && chosen[0] != L'\0' ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path(error);
  if (error) return std::filesystem::path();
  std::filesystem::path folder = base / ("qw-bench-" + std::to_string(GetCurrentProcessId()) + "-" + name);
  RemoveTree(folder.wstring());
  if (!std::filesystem::create_directories(folder, error)) return std::filesystem::path();
  Scratch().push_back(folder);
  return folder;
}

bool SetEnvironment(const wchar_t *name, const std::wstring &value) { return _wputenv_s(name, value.c_str()) == 0; }

}  // namespace qw_bench
