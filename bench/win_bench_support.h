// The Windows benchmark programs' own small harness (the cross build has no benchmark library): pairs of
// workloads, a subject and its baseline, run in alternated repetitions of plain timing loops, and their times
// printed one line a repetition for tools/bench.
//
// What a program prints on standard output, one line each:
//
//   ready <label>/<side>                                before a timed repetition (side: subject or baseline)
//   done <label>/<side> <iterations> <wall ns> <cpu ns>  after it: its wall-clock time, and the processor time
//                                                       (kernel time included) the system gives this process
//   failed <label>/<side>: <why>                        the workload failed; the pair stops there
//
// With QW_BENCH_DRIVEN=1 in the environment the program waits after each "ready" line for one line on
// standard input before it starts the repetition, so that the program that runs it can read the processor
// clocks of this process (and, under Wine, of its server, which does much of a Windows program's work) just
// before and just after it.  The exit status is 1 when any workload failed.
//
// Options: --quick (fewer repetitions), --only <label>, --repetitions N, --iterations N (per repetition), and
// --mark, which brackets every timed repetition with debugger output ("qw-bench begin <label>/<side>" and
// "qw-bench end ..."), to find it in a trace of the program's system calls.
#ifndef BENCH_WIN_BENCH_SUPPORT_H_
#define BENCH_WIN_BENCH_SUPPORT_H_

#include <stddef.h>

#include <filesystem>

namespace qw_bench {

// One timed run of a workload, `iterations` times over; returns null when it succeeded, else why it failed (a
// static text).
using Work = const char *(*)(long iterations);

// Untimed work before every repetition of the subject (`subject` true) or the baseline (filling a store, say):
// null or why it failed.
using Prepare = const char *(*)(bool subject);

struct WinPair {
  const char *label;
  long iterations;  // per repetition
  int repetitions;  // of each side; --quick takes fewer
  Work subject;
  Work baseline;
  Prepare prepare;  // may be null
};

// RunPairs()
//
// Runs each pair's repetitions, subject and baseline in turn, the side that goes first changing from one round
// to the next, so that both meet the same changes of load.  Returns the exit status for main().
int RunPairs(const WinPair *pairs, size_t count, int argc, char **argv);

// ScratchFolder()
//
// A new, empty folder of this run in the folder QW_BENCH_TEMP names, else in the system's temporary folder,
// removed with what it holds when the program ends; a file the program still holds open then goes when its
// process ends, and leaves its folder behind (tools/bench names a QW_BENCH_TEMP of its own for each program and
// removes it afterwards).  An empty path when the folder cannot be made.
std::filesystem::path ScratchFolder(const char *name);

// SetEnvironment()
//
// Sets the variable for this process as wide text, for the C runtime's getenv and the system's own calls alike.
bool SetEnvironment(const wchar_t *name, const std::wstring &value);

}  // namespace qw_bench

#endif  // BENCH_WIN_BENCH_SUPPORT_H_
