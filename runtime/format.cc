// The entry points of the formatting engine: a caller's fixed buffer, or a new heap string of exactly the
// right size.
#include "runtime/format.h"

#include <limits.h>
#include <stdarg.h>
#include <string.h>

#include "runtime/internal/format_core.h"
#include "runtime/internal/format_state.h"
#include "runtime/memory.h"

namespace rt_format {

int grow_block(FormatState *state, size_t n) {
  if (state->max_size != 0 && state->size >= state->max_size) return 1;
  size_t grown = state->size * 2;
  if (grown < state->size + n) grown = state->size + n;
  if (state->max_size != 0 && grown > state->max_size) grown = state->max_size;
  char *block = static_cast<char *>(rt_realloc(state->str, grown));
  if (block == nullptr) return 1;
  state->cur = block + (state->cur - state->str);
  state->str = block;
  state->size = grown;
  state->last = block + grown - 1;
  return 0;
}

void grow_append_slow(FormatState *state, const char *text, char c, size_t n) {
  while (n > 0) {
    size_t room = static_cast<size_t>(state->last - state->cur);
    if (room == 0) {
      if (grow_block(state, 1) == 0) continue;
      // Past the cap nothing more can be stored; a heap that refused may give room to the next character.
      size_t dropped = state->max_size != 0 && state->size >= state->max_size ? n : 1;
      if (text != nullptr) text += dropped;
      n -= dropped;
      continue;
    }
    size_t k = room < n ? room : n;
    if (text != nullptr) {
      memcpy(state->cur, text, k);
      text += k;
    } else {
      memset(state->cur, c, k);
    }
    state->cur += k;
    n -= k;
  }
}

}  // namespace rt_format

using rt_format::FormatState;

extern "C" {

int rt_vsnprintf(char *buf, size_t size, const char *fmt, va_list args) noexcept {
  FormatState state;
  state.str = buf;
  state.cur = buf;
  state.size = size;
  state.max_size = 0;
  state.last = size != 0 ? buf + size - 1 : buf;
  state.append = rt_format::fixed_append;
  size_t count = rt_format::format_core<rt_format::FixedSink>(&state, fmt, args);
  if (state.cur != nullptr && size != 0) *state.cur = '\0';
  // A length an int cannot hold is reported the way the C library does.
  return count <= INT_MAX ? static_cast<int>(count) : -1;
}

int rt_snprintf(char *buf, size_t size, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  int len = rt_vsnprintf(buf, size, fmt, args);
  va_end(args);
  return len;
}

int rt_vasnprintf(char **out, size_t max_size, const char *fmt, va_list args) noexcept {
  *out = nullptr;
  FormatState state;
  state.size = 1;
  state.max_size = max_size;
  state.str = static_cast<char *>(rt_malloc(1));
  if (state.str == nullptr) return -1;
  state.cur = state.str;
  state.last = state.str;
  state.append = rt_format::grow_append;
  size_t len = rt_format::format_core<rt_format::GrowSink>(&state, fmt, args);
  // A dropped character (cap reached, or the block did not grow) fails the call, as does a length beyond int.
  if (static_cast<size_t>(state.cur - state.str) < len || len > INT_MAX) {
    rt_free(state.str);
    return -1;
  }
  *state.cur = '\0';
  char *exact = static_cast<char *>(rt_realloc(state.str, len + 1));
  if (exact == nullptr) {
    rt_free(state.str);
    return -1;
  }
  *out = exact;
  return static_cast<int>(len);
}

int rt_asnprintf(char **out, size_t max_size, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  int len = rt_vasnprintf(out, max_size, fmt, args);
  va_end(args);
  return len;
}

int rt_vasprintf(char **out, const char *fmt, va_list args) noexcept { return rt_vasnprintf(out, 0, fmt, args); }

int rt_asprintf(char **out, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  int len = rt_vasnprintf(out, 0, fmt, args);
  va_end(args);
  return len;
}

}  // extern "C"
