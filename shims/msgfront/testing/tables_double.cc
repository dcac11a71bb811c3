// The seven registrations of the core library, recorded; see tables_double.h.
#include "shims/msgfront/testing/tables_double.h"

#include <atomic>

#include "contracts/quenwick.h"
#include "outside/secmech/recording/recording.h"
#include "platform/win32.h"

namespace {

// Each registration call claims the next slot of a fixed array by raising a shared counter, fills
// the slot with a name, a call count and a small table, and links that table to the end of the
// caller's list. A second counter goes up as the call ends, and the query functions read the
// counters and slots back. Calls past 64 are still counted but neither recorded nor linked.
constexpr size_t kCapacity = 64;

// The caller's list points at node, node at table and table at texts, all within one slot, so a
// slot must stay in place once it is linked.
struct Registration {
  const char *name;
  size_t secmech_calls_before;
  const char *texts[2];
  error_table table;
  et_list node;
};

constinit Registration registrations[kCapacity] = {};
constinit std::atomic<size_t> started{0};
constinit std::atomic<size_t> finished{0};

// The texts of registration `order` of the seven, by function.
const char *const kTexts[7][2] = {
    {"initialize_dercodec_error_table_r 0", "initialize_dercodec_error_table_r 1"},
    {"initialize_strprep_error_table_r 0", "initialize_strprep_error_table_r 1"},
    {"initialize_tktcore_error_table_r 0", "initialize_tktcore_error_table_r 1"},
    {"initialize_tktold_error_table_r 0", "initialize_tktold_error_table_r 1"},
    {"initialize_tktconv_error_table_r 0", "initialize_tktconv_error_table_r 1"},
    {"initialize_basecore_error_table_r 0", "initialize_basecore_error_table_r 1"},
    {"initialize_certlib_error_table_r 0", "initialize_certlib_error_table_r 1"},
};

// The order picks the texts and the code range: order 6 gives base 0x51000600 and covers
// 0x51000600 and 0x51000601.
void Register(et_list **list, const char *name, int order) {
  size_t index = started.fetch_add(1);
  if (index < kCapacity) {
    Registration &r = registrations[index];
    r.name = name;
    r.secmech_calls_before = secmech_recording_count();
    Sleep(5);
    r.texts[0] = kTexts[order][0];
    r.texts[1] = kTexts[order][1];
    r.table = {r.texts, kDoubleTableBase + 0x100 * order, 2};
    r.node = {nullptr, &r.table};
    // The walk to the tail takes no lock, so registrations on one list must not overlap.
    et_list **end = list;
    while (*end != nullptr) end = &(*end)->next;
    *end = &r.node;
  }
  finished.fetch_add(1);
}

}  // namespace

extern "C" {

size_t tables_double_started(void) noexcept { return started.load(); }
size_t tables_double_finished(void) noexcept { return finished.load(); }

int tables_double_get(size_t index, const char **name, size_t *secmech_calls_before) noexcept {
  // Both limits are needed: after 70 calls, index 64 is below the started count but has no slot.
  if (index >= started.load() || index >= kCapacity) return 0;
  *name = registrations[index].name;
  *secmech_calls_before = registrations[index].secmech_calls_before;
  return 1;
}

// __func__ supplies the recorded name, so the order must select the kTexts row with the same
// function name.
void initialize_dercodec_error_table_r(et_list **list) noexcept { Register(list, __func__, 0); }
void initialize_strprep_error_table_r(et_list **list) noexcept { Register(list, __func__, 1); }
void initialize_tktcore_error_table_r(et_list **list) noexcept { Register(list, __func__, 2); }
void initialize_tktold_error_table_r(et_list **list) noexcept { Register(list, __func__, 3); }
void initialize_tktconv_error_table_r(et_list **list) noexcept { Register(list, __func__, 4); }
void initialize_basecore_error_table_r(et_list **list) noexcept { Register(list, __func__, 5); }
void initialize_certlib_error_table_r(et_list **list) noexcept { Register(list, __func__, 6); }

}  // extern "C"
