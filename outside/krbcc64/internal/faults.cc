// The test-only fault switch KRBCC_FAULTS.  Unset or empty, nothing changes.  Otherwise it is a comma-separated
// list of items, read once, when the process first calls into the library:
//
//   initialize:N        the first N calls of cc_initialize answer 4 (I/O failure) and leave the context unset;
//                       later calls work, as when the service becomes available
//   lock:unsupported    every cc_lock_request answers 11 (not supported); the internal locks keep working
//   move:refused        cc_create answers 12 (bad parameter) to CC_CREATE_MOVE, as a service without it does
//   pause:rename@N      before the N-th rename of a new cache file into the store folder in the process, creates
//                       the file "$KRBCC_STORE.paused" and waits until it is removed: a test acts while the
//                       process is in the middle of a change, holding whatever locks it holds
//   pause:lock@N        the same before the N-th call of cc_lock_request
//   pause:open@N        the same after the N-th open of a file by the store (POSIX), before it is looked at
//   pause:line@N        the same when the process has drawn its N-th number in a line of waiters for a lock
//                       (POSIX), before it looks whose turn it is
//   flush:N             the N-th flush of a cache file or a writer's temporary file in the process fails, as a
//                       disk that cannot take the data does (up to four such items)
//   noname:N            the N-th handle that cc_seq_fetch_NCs_next hands out in the process has no name:
//                       cc_get_name on it answers 2 and leaves the text unset
//   readdir:N           in every listing of the store folder, the N-th read of an entry fails with an I/O
//                       error, as a failing disk makes a listing fail part-way
//   CALL:CODE@N         the N-th call of cc_CALL in the process answers CODE instead of doing its work
//   CALL:CODE@N+        the same for the N-th call and every later one
//   CALL:CODE           the same for every call
//
// CALL is a call's name without "cc_", e.g. store, open, seq_fetch_creds_begin, seq_fetch_NCs_next,
// lock_request; "fetch_creds" and "fetch_ncs" name cc_seq_fetch_creds_next and cc_seq_fetch_NCs_next.  Calls
// are counted from 1 over the whole process; the removal of the source in a move (cc_create with
// CC_CREATE_MOVE) counts as a call of cc_destroy.  A failing release call (close, seq_fetch_creds_end, ...) still
// releases its object and empties the caller's slot, so tests can show that callers cope without leaking.
// Items that cannot be read are reported on standard error and ignored.
#include "outside/krbcc64/internal/faults.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "outside/krbcc64/internal/fs.h"
#include "platform/win32.h"

namespace krbcc {
namespace {

struct Rule {
  Call call;
  cc_result code;
  uint32_t first;
  uint32_t last;
};

struct CallName {
  const char *name;
  Call call;
};

constexpr CallName kNames[] = {
    {"initialize", Call::kInitialize},
    {"shutdown", Call::kShutdown},
    {"get_change_time", Call::kGetChangeTime},
    {"open", Call::kOpen},
    {"create", Call::kCreate},
    {"close", Call::kClose},
    {"destroy", Call::kDestroyCache},
    {"get_name", Call::kGetName},
    {"get_principal", Call::kGetPrincipal},
    {"get_cred_version", Call::kGetCredVersion},
    {"store", Call::kStore},
    {"remove_cred", Call::kRemoveCred},
    {"seq_fetch_creds_begin", Call::kCredsBegin},
    {"seq_fetch_creds_next", Call::kCredsNext},
    {"fetch_creds", Call::kCredsNext},
    {"seq_fetch_creds_end", Call::kCredsEnd},
    {"seq_fetch_NCs_begin", Call::kNCsBegin},
    {"seq_fetch_NCs_next", Call::kNCsNext},
    {"fetch_ncs", Call::kNCsNext},
    {"seq_fetch_NCs_end", Call::kNCsEnd},
    {"lock_request", Call::kLockRequest},
    {"lock", Call::kLockRequest},
};

constexpr int kMaxRules = 32;

struct Faults {
  Rule rules[kMaxRules];
  int count;
  bool lock_unsupported;
  bool move_refused;
  uint32_t pause_at[4];  // the call to pause at, by PausePoint; 0 for none
  uint32_t failing_flushes[4];
  int failing_flush_count;
  uint32_t nameless;
  uint32_t failing_entry;
};

constinit Faults faults{};
// 0 before the switch is read, 1 while one thread reads it, 2 once it has been read.
constinit std::atomic<int> parse_state{0};
constinit std::atomic<uint32_t> counters[static_cast<int>(Call::kCount)] = {};
constinit std::atomic<uint32_t> handed_out{0};
constinit std::atomic<uint32_t> pause_points_met[4] = {};
constinit std::atomic<uint32_t> flushes{0};

bool ParseNumber(const char *text, size_t length, uint32_t *out) {
  if (length == 0 || length > 9) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  *out = value;
  return true;
}

bool ParseItem(const char *item, size_t length) {
  const char *colon = static_cast<const char *>(memchr(item, ':', length));
  if (colon == nullptr) return false;
  size_t name_length = static_cast<size_t>(colon - item);
  const char *value = colon + 1;
  size_t value_length = length - name_length - 1;
  auto is = [&](const char *text, const char *name, size_t n) { return strlen(name) == n && memcmp(text, name, n) == 0; };
  if (is(item, "lock", name_length) && is(value, "unsupported", value_length)) {
    faults.lock_unsupported = true;
    return true;
  }
  if (is(item, "move", name_length) && is(value, "refused", value_length)) {
    faults.move_refused = true;
    return true;
  }
  if (is(item, "pause", name_length)) {
    const char *at = static_cast<const char *>(memchr(value, '@', value_length));
    if (at == nullptr) return false;
    size_t point_length = static_cast<size_t>(at - value);
    uint32_t *pause = is(value, "rename", point_length) ? &faults.pause_at[static_cast<int>(PausePoint::kRename)]
                      : is(value, "lock", point_length)   ? &faults.pause_at[static_cast<int>(PausePoint::kLock)]
                      : is(value, "open", point_length)   ? &faults.pause_at[static_cast<int>(PausePoint::kOpen)]
                      : is(value, "line", point_length)   ? &faults.pause_at[static_cast<int>(PausePoint::kLine)]
                                                          : nullptr;
    return pause != nullptr && ParseNumber(at + 1, value_length - point_length - 1, pause) && *pause != 0;
  }
  if (is(item, "flush", name_length)) {
    if (faults.failing_flush_count == 4) return false;
    uint32_t *n = &faults.failing_flushes[faults.failing_flush_count];
    if (!ParseNumber(value, value_length, n) || *n == 0) return false;
    ++faults.failing_flush_count;
    return true;
  }
  if (is(item, "noname", name_length)) return ParseNumber(value, value_length, &faults.nameless);
  if (is(item, "readdir", name_length)) return ParseNumber(value, value_length, &faults.failing_entry);
  if (faults.count == kMaxRules) return false;
  Rule rule{};
  if (is(item, "initialize", name_length) && memchr(value, '@', value_length) == nullptr) {
    rule = Rule{Call::kInitialize, CC_IO, 1, 0};
    if (!ParseNumber(value, value_length, &rule.last)) return false;
    faults.rules[faults.count++] = rule;
    return true;
  }
  bool known = false;
  for (const CallName &entry : kNames) {
    if (is(item, entry.name, name_length)) {
      rule.call = entry.call;
      known = true;
    }
  }
  if (!known) return false;
  const char *at = static_cast<const char *>(memchr(value, '@', value_length));
  size_t code_length = at == nullptr ? value_length : static_cast<size_t>(at - value);
  uint32_t code = 0;
  if (!ParseNumber(value, code_length, &code) || code == 0) return false;
  rule.code = static_cast<cc_result>(code);
  rule.first = 1;
  rule.last = UINT32_MAX;
  if (at != nullptr) {
    size_t n = value_length - code_length - 1;
    bool onwards = n > 0 && at[n] == '+';
    if (!ParseNumber(at + 1, onwards ? n - 1 : n, &rule.first) || rule.first == 0) return false;
    rule.last = onwards ? UINT32_MAX : rule.first;
  }
  faults.rules[faults.count++] = rule;
  return true;
}

void Parse() {
  const char *text = getenv("KRBCC_FAULTS");
  if (text == nullptr) return;
  while (*text != '\0') {
    size_t length = strcspn(text, ",");
    if (length > 0 && !ParseItem(text, length)) {
      fprintf(stderr, "krbcc64: ignoring KRBCC_FAULTS item \"%.*s\"\n", static_cast<int>(length), text);
    }
    text += length;
    if (*text == ',') ++text;
  }
}

// EnsureParsed()
//
// Reads the switch on the process's first call; a thread that comes while another one reads it waits until
// the rules are complete.
void EnsureParsed() {
  if (parse_state.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (parse_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    Parse();
    parse_state.store(2, std::memory_order_release);
    return;
  }
  while (parse_state.load(std::memory_order_acquire) != 2) Sleep(0);
}

}  // namespace

cc_result InjectedFault(Call call) noexcept {
  EnsureParsed();
  uint32_t n = counters[static_cast<int>(call)].fetch_add(1) + 1;
  for (int i = 0; i < faults.count; ++i) {
    const Rule &rule = faults.rules[i];
    if (rule.call == call && n >= rule.first && n <= rule.last) return rule.code;
  }
  return CC_NOERROR;
}

bool LockingUnsupported() noexcept {
  EnsureParsed();
  return faults.lock_unsupported;
}

bool MoveRefused() noexcept {
  EnsureParsed();
  return faults.move_refused;
}

void PauseIfAsked(PausePoint point) noexcept {
  EnsureParsed();
  int which = static_cast<int>(point);
  if (faults.pause_at[which] == 0 || pause_points_met[which].fetch_add(1) + 1 != faults.pause_at[which]) return;
  const char *store = getenv("KRBCC_STORE");
  char marker[1100];
  if (store == nullptr || snprintf(marker, sizeof marker, "%s.paused", store) >= static_cast<int>(sizeof marker)) {
    return;
  }
  // Made with the C library, not the store's own opens: those open a file again when it was removed meanwhile,
  // which would make the marker anew after the test removed it, and the pause would never end.
  FILE *made = fopen(marker, "wb");
  if (made == nullptr) return;
  fclose(made);
  while (fs::Exists(marker) == fs::Status::kOk) fs::SleepMs(1);
}

bool FlushFails() noexcept {
  EnsureParsed();
  uint32_t n = flushes.fetch_add(1) + 1;
  for (int i = 0; i < faults.failing_flush_count; ++i) {
    if (faults.failing_flushes[i] == n) return true;
  }
  return false;
}

bool NamelessHandle() noexcept {
  EnsureParsed();
  uint32_t n = handed_out.fetch_add(1) + 1;
  return faults.nameless != 0 && n == faults.nameless;
}

bool ListingEntryFails(uint32_t read) noexcept {
  EnsureParsed();
  return faults.failing_entry != 0 && read == faults.failing_entry;
}

}  // namespace krbcc
