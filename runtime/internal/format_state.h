// The state of one formatting call and the two destinations it writes into: a caller's fixed buffer and a heap
// buffer that grows while the output is produced.
#ifndef RUNTIME_INTERNAL_FORMAT_STATE_H_
#define RUNTIME_INTERNAL_FORMAT_STATE_H_

#include <stddef.h>
#include <string.h>

#include "runtime/memory.h"

namespace rt_format {

// FormatState
//
// Lives on the entry point's stack for the length of one call.  Characters are stored only before `last`, which
// is held back for the terminator, so str <= cur <= last always holds and cur - str is the number stored so
// far.  `max_size` caps a growing buffer (0: no cap) and is 0 for a fixed one.  `append` names the destination's
// store function for one character; the scanner is instantiated with the destination's sink (below) as a
// template argument, so its calls are visible to the compiler and inline.
struct FormatState {
  char *str;
  char *cur;
  char *last;
  size_t size;
  size_t max_size;
  void (*append)(FormatState *state, int c);
};

// fixed_append()
//
// Stores `c` when a byte before `last` is free, otherwise drops it; at most size - 1 characters are stored.
inline __attribute__((always_inline)) void fixed_append(FormatState *state, int c) {
  if (state->cur < state->last) *state->cur++ = static_cast<char>(c);
}

// fixed_append_run(), fixed_fill()
//
// Store as many of `n` characters (a run of text, or `n` copies of `c`) as fit before `last` and drop the rest,
// in one copy: the same bytes fixed_append would store one at a time.
inline __attribute__((always_inline)) void fixed_append_run(FormatState *state, const char *text, size_t n) {
  size_t room = static_cast<size_t>(state->last - state->cur);
  if (n > room) n = room;
  if (n == 0) return;
  memcpy(state->cur, text, n);
  state->cur += n;
}

inline __attribute__((always_inline)) void fixed_fill(FormatState *state, char c, size_t n) {
  size_t room = static_cast<size_t>(state->last - state->cur);
  if (n > room) n = room;
  if (n == 0) return;
  memset(state->cur, c, n);
  state->cur += n;
}

// grow_block()
//
// The slow half of grow_reserve: resizes the block for `n` more characters.  Returns 0 on success, 1 when the
// cap is reached or the heap refuses; the state is then unchanged.
int grow_block(FormatState *state, size_t n);

// grow_reserve()
//
// Returns 0 when `n` more characters fit before `last` (growing the block when needed), 1 when they do not.
inline __attribute__((always_inline)) int grow_reserve(FormatState *state, size_t n) {
  if (static_cast<size_t>(state->last - state->cur) >= n) return 0;
  return grow_block(state, n);
}

// grow_append()
//
// Stores `c`, growing the block first when it is full; drops `c` when the block cannot grow.
inline __attribute__((always_inline)) void grow_append(FormatState *state, int c) {
  if (grow_reserve(state, 1) == 0) *state->cur++ = static_cast<char>(c);
}

// grow_append_run(), grow_fill()
//
// Store `n` characters (a run of text, or `n` copies of `c`).  When they fit, in one copy; otherwise
// grow_append_slow stores them exactly as `n` calls of grow_append would: the block grows the same way, and a
// character that finds no room is dropped (which fails the call) while later ones may still be stored.
void grow_append_slow(FormatState *state, const char *text, char c, size_t n);

inline __attribute__((always_inline)) void grow_append_run(FormatState *state, const char *text, size_t n) {
  if (static_cast<size_t>(state->last - state->cur) >= n) {
    if (n != 0) memcpy(state->cur, text, n);
    state->cur += n;
  } else {
    grow_append_slow(state, text, 0, n);
  }
}

inline __attribute__((always_inline)) void grow_fill(FormatState *state, char c, size_t n) {
  if (static_cast<size_t>(state->last - state->cur) >= n) {
    if (n != 0) memset(state->cur, c, n);
    state->cur += n;
  } else {
    grow_append_slow(state, nullptr, c, n);
  }
}

// FixedSink, GrowSink
//
// The two destinations as the scanner sees them: one character (the destination's append), a run of text, and
// a run of one repeated character.
struct FixedSink {
  static inline __attribute__((always_inline)) void Put(FormatState *state, int c) { fixed_append(state, c); }
  static inline __attribute__((always_inline)) void Run(FormatState *state, const char *text, size_t n) {
    fixed_append_run(state, text, n);
  }
  static inline __attribute__((always_inline)) void Fill(FormatState *state, char c, size_t n) {
    fixed_fill(state, c, n);
  }
};

struct GrowSink {
  static inline __attribute__((always_inline)) void Put(FormatState *state, int c) { grow_append(state, c); }
  static inline __attribute__((always_inline)) void Run(FormatState *state, const char *text, size_t n) {
    grow_append_run(state, text, n);
  }
  static inline __attribute__((always_inline)) void Fill(FormatState *state, char c, size_t n) {
    grow_fill(state, c, n);
  }
};

}  // namespace rt_format

#endif  // RUNTIME_INTERNAL_FORMAT_STATE_H_
