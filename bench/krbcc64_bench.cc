// The credentials-cache store's cost per operation: storing into and iterating one cache of 1, 100 and
// 10 000 credentials, enumerating 1, 100 and 1000 caches, destroying 1000 caches, and storing into a small
// cache beside a large one, which shows that a call's cost follows the cache it touches, not the whole store; and
// one pair, storing one credential against the smallest durable append of the same record.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "contracts/krbcc64.h"
#include "outside/krbcc64/internal/cache_file.h"
#include "outside/krbcc64/testing/test_creds.h"

namespace {

using krbcc_testing::V5Sample;

apiCB *Context() {
  static apiCB *context = [] {
    std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("krbcc64-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(store);
    setenv("KRBCC_STORE", store.c_str(), 1);
    apiCB *made = nullptr;
    cc_initialize(&made, CC_API_VER_2, nullptr, nullptr);
    atexit([] { std::filesystem::remove_all(getenv("KRBCC_STORE")); });
    return made;
  }();
  return context;
}

void StoreSome(ccache_p *handle, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    std::string server = "host/" + std::to_string(i) + "@EXAMPLE.ORG";
    V5Sample sample("alice@EXAMPLE.ORG", server.c_str(), i);
    cc_store(Context(), handle, sample.Union());
  }
}

// A cache holding exactly `count` credentials, made once per size; the benchmarks that add to it take their
// additions out again.
std::map<int, ccache_p *> size_caches;

ccache_p *CacheOf(int count) {
  ccache_p *&handle = size_caches[count];
  if (handle == nullptr) {
    cc_create(Context(), ("size-" + std::to_string(count)).c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle);
    StoreSome(handle, 0, count);
  }
  return handle;
}

void BM_StoreOne(benchmark::State &state) {
  ccache_p *handle = CacheOf(static_cast<int>(state.range(0)));
  V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
  for (auto _ : state) {
    if (cc_store(Context(), handle, sample.Union()) != CC_NOERROR) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
  cc_remove_cred(Context(), handle, sample.Union());
}
BENCHMARK(BM_StoreOne)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IterateAll(benchmark::State &state) {
  ccache_p *handle = CacheOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ccache_cit *it = nullptr;
    cc_seq_fetch_creds_begin(Context(), handle, &it);
    cred_union *creds = nullptr;
    while (cc_seq_fetch_creds_next(Context(), &creds, it) == CC_NOERROR) cc_free_creds(Context(), &creds);
    cc_seq_fetch_creds_end(Context(), &it);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));  // credentials per second
}
BENCHMARK(BM_IterateAll)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Removing one credential rewrites that cache, so it costs in proportion to the cache's size.
void BM_RemoveOne(benchmark::State &state) {
  ccache_p *handle = CacheOf(static_cast<int>(state.range(0)));
  V5Sample sample("alice@EXAMPLE.ORG", "removed@EXAMPLE.ORG", 1);
  for (auto _ : state) {
    state.PauseTiming();
    cc_store(Context(), handle, sample.Union());
    state.ResumeTiming();
    if (cc_remove_cred(Context(), handle, sample.Union()) != CC_NOERROR) state.SkipWithError("remove failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoveOne)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A store of `count` caches of one credential each, kept apart from the other benchmarks' caches by prefix.
void MakeCaches(const std::string &prefix, int count) {
  for (int i = 0; i < count; ++i) {
    ccache_p *handle = nullptr;
    cc_create(Context(), (prefix + std::to_string(i)).c_str(), "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &handle);
    StoreSome(handle, 0, 1);
    cc_close(Context(), &handle);
  }
}

void DestroyCaches(const std::string &prefix, int count) {
  for (int i = 0; i < count; ++i) {
    ccache_p *handle = nullptr;
    if (cc_open(Context(), (prefix + std::to_string(i)).c_str(), CC_CRED_V5, 0, &handle) == CC_NOERROR) {
      cc_destroy(Context(), &handle);
    }
  }
}

void BM_EnumerateCaches(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  // The size benchmarks ran before; their caches go, so the store holds exactly `count` caches.
  for (auto &entry : size_caches) cc_destroy(Context(), &entry.second);
  size_caches.clear();
  MakeCaches("enum-", count);
  for (auto _ : state) {
    ccache_cit *it = nullptr;
    cc_seq_fetch_NCs_begin(Context(), &it);
    ccache_p *handle = nullptr;
    int seen = 0;
    while (cc_seq_fetch_NCs_next(Context(), &handle, it) == CC_NOERROR) {
      cc_close(Context(), &handle);
      ++seen;
    }
    cc_seq_fetch_NCs_end(Context(), &it);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * count);  // caches per second
  DestroyCaches("enum-", count);
}

void BM_DestroyCaches(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MakeCaches("doomed-", count);
    state.ResumeTiming();
    DestroyCaches("doomed-", count);
  }
  state.SetItemsProcessed(state.iterations() * count);  // caches per second
}

// Storing into a cache of one credential while another cache of the store holds 10 000.
void BM_StoreOneBesideLargeCache(benchmark::State &state) {
  CacheOf(10000);
  ccache_p *small = nullptr;
  cc_create(Context(), "small-beside-large", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &small);
  StoreSome(small, 0, 1);
  V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
  for (auto _ : state) cc_store(Context(), small, sample.Union());
  state.SetItemsProcessed(state.iterations());
  cc_destroy(Context(), &small);
}
BENCHMARK(BM_StoreOneBesideLargeCache)->Unit(benchmark::kMicrosecond);


}  // namespace

BENCHMARK(BM_EnumerateCaches)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_DestroyCaches)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(1);

namespace {

// Storing one credential through cc_store against the smallest durable append the store's file format needs:
// open the cache file, write the record after the committed length and flush it, raise the committed length in
// the header and flush again (fsync, as the store flushes), close.  Both append the same record, each to a
// cache file of its own in the same file system, and both files grow alike.
struct DurableAppend {
  std::string path;
  krbcc::Bytes record;
  uint8_t header[krbcc::kHeaderSize];
  uint64_t committed = 0;

  DurableAppend() {
    path = std::string(getenv("KRBCC_STORE")) + "-durable-append.cc";
    V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
    krbcc::EncodeCredRecord(sample.Union(), &record);
    krbcc::Bytes file;
    krbcc::EncodeNewCache("appended", 8, "alice@EXAMPLE.ORG", 17, CC_CRED_V5, &file);
    memcpy(header, file.data(), sizeof header);
    committed = file.size();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) committed = 0;
      fsync(fd);
      close(fd);
    }
    atexit([] { unlink((std::string(getenv("KRBCC_STORE")) + "-durable-append.cc").c_str()); });
  }

  bool Append() {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = pwrite(fd, record.data(), record.size(), static_cast<off_t>(committed)) ==
                  static_cast<ssize_t>(record.size()) &&
              fsync(fd) == 0;
    krbcc::SetCommitted(header, committed + record.size());
    ok = ok && pwrite(fd, header + 16, 12, 16) == 12 && fsync(fd) == 0;
    close(fd);
    committed += record.size();
    return ok;
  }
};

void StoreOne(benchmark::State &state) {
  static ccache_p *handle = [] {
    ccache_p *made = nullptr;
    cc_create(Context(), "append-subject", "alice@EXAMPLE.ORG", CC_CRED_V5, 0, &made);
    return made;
  }();
  V5Sample sample("alice@EXAMPLE.ORG", "added@EXAMPLE.ORG", 1);
  for (auto _ : state) {
    if (cc_store(Context(), handle, sample.Union()) != CC_NOERROR) state.SkipWithError("store failed");
  }
}

void AppendOne(benchmark::State &state) {
  Context();
  static DurableAppend *append = new DurableAppend;
  for (auto _ : state) {
    if (append->committed == 0 || !append->Append()) state.SkipWithError("the durable append failed");
  }
}

}  // namespace

// The other figures here are absolute costs per call, which register themselves above.  The pair's processor
// time, kernel time included, is that of the same runs; tools/bench shows both.
void qw_bench_register() {
  benchmark::RegisterBenchmark("store one credential vs durable append/subject", StoreOne)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("store one credential vs durable append/baseline", AppendOne)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}
