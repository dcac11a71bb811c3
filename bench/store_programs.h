// What the benchmarks that run the built programs over large stores share: templates of caches made once by the
// store's own calls, stores filled by copying their cache files, and running a program as a process of its own.
#ifndef BENCH_STORE_PROGRAMS_H_
#define BENCH_STORE_PROGRAMS_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace qw_bench {

// ScratchFolder()
//
// A new, empty folder of this run, removed when the program ends: on the disk the benchmarks measure (under the
// system's temporary folder), or, with `in_memory`, under /dev/shm where there is one, for work that must not
// wait on the disk.
std::string ScratchFolder(const std::string &name, bool in_memory);

// UseScratchStore()
//
// Makes a scratch folder (as ScratchFolder) with a configuration and an empty store folder in it, and points
// this process and the programs it runs at them (KRBCC_STORE, KRB5_CONFIG, and KRB5CCNAME for the default
// cache).  Returns the store folder's path.
std::string UseScratchStore(const std::string &name, bool in_memory);

// StoreTemplate
//
// Stores made once through the store's own calls in folders of their own, in memory where possible, so that
// making ten thousand caches takes a second, not minutes: for each count of `counts` a store of that many caches
// "cache-<i>" of one credential each and, with `large_creds` above 0, a store of one cache "large" holding that
// many credentials.  Fill() copies a template's cache files into a store folder, byte for byte what the store
// wrote and owner-only as it writes them.
class StoreTemplate {
 public:
  StoreTemplate(const std::vector<size_t> &counts, size_t large_creds);

  // Copies the cache files of the store of `count` caches (0: of the large cache) into `store`, with the key
  // they are sealed with, and returns the paths of the copies.  With `durable` the file system is flushed afterwards, so that the copies lie on the
  // device like caches the store made and flushed.
  std::vector<std::string> Fill(const std::string &store, size_t count, bool durable) const;

  // The size in bytes of the large cache's file.
  size_t LargeFileSize() const;

 private:
  std::string Folder(size_t count) const;

  std::string root_;
};

// ProgramPath()
//
// The built program of that name beside this benchmark program (<build>/bin/<name>).
std::string ProgramPath(const char *name);

// Run()
//
// Runs the program with `args` (the program's path first) as a process, its output thrown away, and waits for
// it.  Returns its exit status (-1 when it could not be run or did not exit) and the wall-clock time it took in
// seconds.
int Run(const std::vector<std::string> &args, double *seconds);

// PeakResident()
//
// Runs the program as Run() does and returns the peak resident size of its process in KiB, -1 on failure;
// *status gets its exit status.  The program is started from a fresh process of this benchmark program (see
// qw_bench::RunForPeak), so that none of this process's own memory is counted as the program's.
long PeakResident(const std::vector<std::string> &args, int *status);

}  // namespace qw_bench

#endif  // BENCH_STORE_PROGRAMS_H_
