// The state of one formatting call and the two destinations it writes into: a caller's fixed buffer and a heap
// buffer that grows while the output is produced.
#ifndef RUNTIME_INTERNAL_FORMAT_STATE_H_
#define RUNTIME_INTERNAL_FORMAT_STATE_H_

#include <stddef.h>

#include "runtime/memory.h"

namespace rt_format {

// FormatState
//
// Lives on the entry point's stack for the length of one call.  Characters are stored only before `last`, which
// is held back for the terminator, so str <= cur <= last always holds and cur - str is the number stored so
// far.  `max_size` caps a growing buffer (0: no cap) and is 0 for a fixed one.  `append` names the destination's
// store function; the scanner is instantiated with the same function as a template argument, so the per-character
// call is visible to the compiler and inlines.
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

}  // namespace rt_format

#endif  // RUNTIME_INTERNAL_FORMAT_STATE_H_
