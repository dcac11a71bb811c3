// Waiting in turn for the system's locks of the store, the same way on every host.
//
// The system's record locks can wait, but fcntl with no time limit and serving waiters in no order, LockFileEx
// on a synchronous handle likewise with no limit: a process that lets go of a lock and asks for it again at
// once would get it back before the processes that waited.  So the processes waiting for a lock line up.  The
// lock file's first bytes, mapped into memory by every process of the store, hold a table of lines; a waiter
// draws the next number of its lock's line and only the one whose number is served tries the record lock,
// while a process that has just let go of the lock and asks again draws a number behind the others.  Each
// waiter holds a record lock on a byte of its own from before it draws its number until it leaves, so that one
// that ended or gave up is passed over when its number comes up, and one that is merely slow never is; and
// every waiter tries the record lock now and then past the line, so that one stopped in its turn keeps no one
// from a free lock.  The table only orders the waiters; the record lock
// alone decides who holds the cache.  Locks whose numbers share a line wait in one line.  With no one in line,
// a free lock costs the record lock alone.
#ifndef OUTSIDE_KRBCC64_INTERNAL_LOCK_LINE_H_
#define OUTSIDE_KRBCC64_INTERNAL_LOCK_LINE_H_

#include <stddef.h>
#include <stdint.h>

#include "outside/krbcc64/internal/fs.h"

namespace krbcc {

// The size of the table of lines at the start of the lock file.
inline constexpr size_t kLineTableBytes = 8192;

// WaitInTurn()
//
// Takes the record lock at `offset` of `lock_file` (shared or exclusive) for this process, waiting in turn up
// to `wait_ms`: kOk, kBusy when the time ran out (at once for a `wait_ms` of 0, which never passes waiters),
// kError when the system refuses the lock.  `table` is the mapped table of lines, or null when none could be
// had: the wait then polls, unordered but correct.  Released with fs::Unlock.
fs::Status WaitInTurn(fs::File lock_file, void *table, uint64_t offset, bool exclusive, uint32_t wait_ms) noexcept;

}  // namespace krbcc

#endif  // OUTSIDE_KRBCC64_INTERNAL_LOCK_LINE_H_
