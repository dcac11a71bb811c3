// The compatibility libraries: msgfront's error_message after its first call, against the lookup and the
// format it is made of, on 1, 4 and 16 threads; ticketdesk's configuration getters against the core library
// context each of them makes.
//
// The program counts every heap allocation of the process (it defines malloc and friends over the C library's
// own), and reports allocations per call as the counter "allocs".
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "bench/bench_support.h"
#include "contracts/faultlog.h"
#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "runtime/memory.h"
#include "shims/msgfront/msgfront.h"
#include "shims/ticketdesk/ticketdesk.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void *__libc_memalign(size_t alignment, size_t size);

namespace {

std::atomic<long> allocations{0};

}  // namespace

extern "C" {

void *malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
void *memalign(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

}  // extern "C"

namespace {

template <typename T>
T Opaque(T value) {
  benchmark::DoNotOptimize(value);
  return value;
}

// The outside tables in msgfront's order, in a list of the benchmark's own: the lookup alone.
et_list *OutsideTables() {
  static et_list *list = [] {
    et_list *made = nullptr;
    initialize_dercodec_error_table_r(&made);
    initialize_secctx_error_table_r(&made);
    initialize_strprep_error_table_r(&made);
    initialize_tktcore_error_table_r(&made);
    initialize_tktold_error_table_r(&made);
    initialize_tktconv_error_table_r(&made);
    initialize_basecore_error_table_r(&made);
    initialize_certlib_error_table_r(&made);
    return made;
  }();
  return list;
}

thread_local char own_buffer[1024];

// A code of the last table in the list, so the walk passes every node.
int32_t LastTableCode() {
  et_list *node = OutsideTables();
  while (node->next != nullptr) node = node->next;
  return node->table->base;
}

void MessageKrb5() { benchmark::DoNotOptimize(error_message(Opaque(KRB5_CC_NOTFOUND))); }
void LookupKrb5() {
  benchmark::DoNotOptimize(
      com_right_r(OutsideTables(), Opaque(KRB5_CC_NOTFOUND), own_buffer, sizeof own_buffer));
}
void MessageLastTable() { benchmark::DoNotOptimize(error_message(Opaque(LastTableCode()))); }
void LookupLastTable() {
  benchmark::DoNotOptimize(
      com_right_r(OutsideTables(), Opaque(LastTableCode()), own_buffer, sizeof own_buffer));
}
void MessageUnknown() { benchmark::DoNotOptimize(error_message(Opaque(-1))); }
void LookupUnknown() {
  if (com_right_r(OutsideTables(), Opaque(-1), own_buffer, sizeof own_buffer) == nullptr) {
    StringCchPrintfA(own_buffer, sizeof own_buffer, "Unknown error %d", Opaque(-1));
  }
  benchmark::DoNotOptimize(own_buffer);
}

void ContextOnly() {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) == 0) krb5_free_context(context);
}
void GetLifetime() { benchmark::DoNotOptimize(Leash_get_default_lifetime()); }
void GetProxiable() { benchmark::DoNotOptimize(Leash_get_default_proxiable()); }

// error_message on several threads at once, with allocations per call.
void ThreadedMessage(benchmark::State &state) {
  error_message(0);  // The first call registers the tables; every measured call comes after it.
  long before = allocations.load();
  for (auto _ : state) MessageKrb5();
  if (state.thread_index() == 0) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
  }
}

// A getter, with allocations per call (the context the core library makes).
template <void (*Getter)()>
void GetterAllocations(benchmark::State &state) {
  long before = allocations.load();
  for (auto _ : state) Getter();
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

// A configuration file like a user's, with both lifetimes set, for the getters' contexts.
// It lies in a folder of its own: the core library reads [plugins] only from a file in a folder no one else can
// change.
void UseConfiguration() {
  static char folder[] = "/tmp/shims_bench_krb5.XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  static std::string path = std::string(folder) + "/krb5.conf";
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return;
  fputs(
      "[libdefaults]\n  default_realm = EXAMPLE.ORG\n  ticket_lifetime = 36000\n  renew_lifetime = 7d\n"
      "  forwardable = true\n[plugins]\n  ccache_search_default = false\n",
      file);
  fclose(file);
  setenv("KRB5_CONFIG", path.c_str(), 1);
  atexit([] {
    remove(path.c_str());
    rmdir(folder);
  });
}

}  // namespace

void qw_bench_register() {
  UseConfiguration();
  error_message(0);
  qw_bench::RegisterPair<MessageKrb5, LookupKrb5>("msgfront/error_message_krb5_table");
  qw_bench::RegisterPair<MessageLastTable, LookupLastTable>("msgfront/error_message_last_table");
  qw_bench::RegisterPair<MessageUnknown, LookupUnknown>("msgfront/error_message_unknown");
  qw_bench::RegisterPair<GetLifetime, ContextOnly>("ticketdesk/get_default_lifetime");
  qw_bench::RegisterPair<GetProxiable, ContextOnly>("ticketdesk/get_default_proxiable");
  benchmark::RegisterBenchmark("msgfront/error_message_threads", ThreadedMessage)
      ->Threads(1)
      ->Threads(4)
      ->Threads(16);
  benchmark::RegisterBenchmark("ticketdesk/get_default_lifetime_allocs", GetterAllocations<GetLifetime>);
}
