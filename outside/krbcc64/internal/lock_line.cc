// Waiting in turn for the system's locks of the store (lock_line.h).
#include "outside/krbcc64/internal/lock_line.h"

#include <atomic>
#include <mutex>

#include "outside/krbcc64/internal/faults.h"
#include "outside/krbcc64/internal/spin_lock.h"

namespace krbcc {
namespace {

constexpr size_t kLines = 1024;
constexpr uint64_t kTicketBytes = uint64_t{1} << 42;  // the waiters' bytes, above every lock of the store
constexpr uint32_t kTicketsPerLine = 1u << 16;
constexpr uint32_t kTurnSliceMs = 100;  // how often a waiter in line looks whether the lock lies free

struct Line {
  std::atomic<uint32_t> next;     // the number the next waiter draws
  std::atomic<uint32_t> serving;  // the number whose turn it is
};
static_assert(sizeof(Line) == 8 && std::atomic<uint32_t>::is_always_lock_free);
static_assert(kLines * sizeof(Line) == kLineTableBytes);

// The waiters' numbers this process holds (the record locks on their bytes are its own, which the system does
// not report to it as another's).
struct Held {
  Line *line;
  uint32_t ticket;
};
constexpr size_t kHeldTickets = 64;
constinit SpinLock held_mutex;
constinit Held held_tickets[kHeldTickets] = {};
constinit size_t held_count = 0;
constinit SpinLock drawing_mutex;

Line *LineOf(void *table, uint64_t offset) {
  return &static_cast<Line *>(table)[(offset * 0x9E3779B97F4A7C15u) >> 54];
}

// The byte its waiter holds while `ticket` of the line at `index` waits.
uint64_t TicketByte(size_t index, uint32_t ticket) {
  return kTicketBytes + index * kTicketsPerLine + ticket % kTicketsPerLine;
}

bool HeldHere(Line *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(held_mutex);
  for (size_t i = 0; i < held_count; ++i) {
    if (held_tickets[i].line == line && held_tickets[i].ticket == ticket) return true;
  }
  return false;
}

bool Hold(Line *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(held_mutex);
  if (held_count == kHeldTickets) return false;
  held_tickets[held_count++] = Held{line, ticket};
  return true;
}

void Release(Line *line, uint32_t ticket) {
  std::lock_guard<SpinLock> guard(held_mutex);
  for (size_t i = 0; i < held_count; ++i) {
    if (held_tickets[i].line == line && held_tickets[i].ticket == ticket) {
      held_tickets[i] = held_tickets[--held_count];
      return;
    }
  }
}

// Whether the waiter that drew `ticket` still waits: this process's, or another's that holds its byte.
bool StillWaiting(fs::File file, Line *line, size_t index, uint32_t ticket) {
  return HeldHere(line, ticket) || fs::LockHeldElsewhere(file, TicketByte(index, ticket));
}

// Without a line: tries again and again for up to `wait_ms`.
fs::Status PollLock(fs::File file, uint64_t offset, bool exclusive, uint32_t wait_ms) {
  uint64_t start = fs::MonotonicMs();
  uint32_t pause = 1;
  for (;;) {
    fs::Status status = fs::TryLock(file, offset, exclusive);
    if (status != fs::Status::kBusy || fs::MonotonicMs() - start >= wait_ms) return status;
    fs::SleepMs(pause);
    if (pause < 16) pause *= 2;
  }
}

// Draws the next number of the line with its byte held already, so that no other waiter ever takes a waiter
// for gone in the moment before it holds its byte (which would let a process that lets go and asks again pass
// it once more).  A byte that cannot be had this moment is being drawn by another process, or looked at by a
// waiter where the system can tell a holder only by trying (Windows): the next number is tried then.  False,
// with a number drawn all the same, when no byte could be had: the waiter then waits without one.
bool DrawTicket(fs::File file, Line *line, size_t index, uint32_t *ticket) {
  std::lock_guard<SpinLock> guard(drawing_mutex);  // this process's threads draw one at a time
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t candidate = line->next.load();
    uint64_t byte = TicketByte(index, candidate);
    if (fs::TryLock(file, byte, true) == fs::Status::kOk) {
      uint32_t expected = candidate;
      if (line->next.compare_exchange_strong(expected, candidate + 1)) {
        *ticket = candidate;
        if (Hold(line, candidate)) return true;
        fs::Unlock(file, byte);
        return false;
      }
      fs::Unlock(file, byte);
    }
    fs::SleepMs(0);
  }
  *ticket = line->next.fetch_add(1);
  return false;
}

fs::Status WaitInLine(fs::File file, void *table, uint64_t offset, bool exclusive, uint32_t wait_ms) {
  Line *line = LineOf(table, offset);
  size_t index = static_cast<size_t>(line - static_cast<Line *>(table));
  uint64_t start = fs::MonotonicMs(), looked_past = start;
  uint32_t ticket = 0;
  bool holding = DrawTicket(file, line, index, &ticket);
  fs::Status status = fs::Status::kBusy;
  uint32_t pause = 1;
  PauseIfAsked(PausePoint::kLine);
  for (;;) {
    uint32_t serving = line->serving.load();
    int32_t ahead = static_cast<int32_t>(ticket - serving);
    if (ahead <= 0) {
      // Our turn, or we were passed over (a waiter without a byte of its own): try.
      status = fs::TryLock(file, offset, exclusive);
      if (status != fs::Status::kBusy) break;
    } else if (static_cast<uint32_t>(ahead) > kTicketsPerLine) {
      line->serving.compare_exchange_strong(serving, ticket);  // a table left in disorder: start afresh
      continue;
    } else if (!StillWaiting(file, line, index, serving)) {
      line->serving.compare_exchange_strong(serving, serving + 1);
      continue;
    } else if (fs::MonotonicMs() - looked_past >= kTurnSliceMs) {
      looked_past = fs::MonotonicMs();
      status = fs::TryLock(file, offset, exclusive);
      if (status != fs::Status::kBusy) break;
    }
    if (fs::MonotonicMs() - start >= wait_ms) break;
    fs::SleepMs(ahead <= 0 ? 1 : pause);
    if (ahead > 0 && pause < 16) pause *= 2;
  }
  // Leaving the line gives the next one its turn when it was ours; otherwise our number is passed over later.
  uint32_t mine = ticket;
  line->serving.compare_exchange_strong(mine, ticket + 1);
  if (holding) {
    fs::Unlock(file, TicketByte(index, ticket));
    Release(line, ticket);
  }
  return status;
}

}  // namespace

fs::Status WaitInTurn(fs::File lock_file, void *table, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept {
  // With no one in line the lock is taken at once when it is free.  With waiters, a request that may not wait
  // does not pass them.
  Line *line = table != nullptr ? LineOf(table, offset) : nullptr;
  if (line == nullptr || line->next.load() == line->serving.load()) {
    fs::Status status = fs::TryLock(lock_file, offset, exclusive);
    if (status != fs::Status::kBusy || line == nullptr) {
      return status == fs::Status::kBusy && wait_ms > 0 ? PollLock(lock_file, offset, exclusive, wait_ms) : status;
    }
  }
  if (wait_ms == 0) return fs::Status::kBusy;
  return WaitInLine(lock_file, table, offset, exclusive, wait_ms);
}

}  // namespace krbcc
