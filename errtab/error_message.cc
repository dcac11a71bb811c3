// Codes turned into message texts and table names, in the module's static buffers.
#include <string.h>

#include "contracts/faultlog.h"
#include "errtab/internal/lookup.h"
#include "runtime/format.h"
#include "runtime/memory.h"

namespace {

// One of each per process, as callers expect one address for every call; a text is valid until the next
// call.  They are not per thread: thread-local storage in a loaded module is allocated on a thread's first use
// and could fail where these functions must always answer.  Threads that look codes up at once use com_right_r
// with buffers of their own.
constexpr size_t kMessageSize = 128;
constinit char message_buffer[kMessageSize] = {};
constinit char name_buffer[5] = {};

// Position g - 1 names the 6-bit group g; a group of 0 names nothing.
constexpr char kNameAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
static_assert(sizeof(kNameAlphabet) == 63 + 1);

}  // namespace

namespace faultlog_internal {

const char *ErrorMessage(int32_t code) noexcept {
  const char *text = nullptr;
  if (!FindText(_et_list, code, &text)) {
    // No table holds the code: the C runtime knows the small non-negative ones.
    text = code < 0 ? nullptr : strerror(static_cast<int>(code));
  }
  if (text == nullptr || text[0] == '\0') {
    rt_snprintf(message_buffer, kMessageSize, "Unknown error %ld", static_cast<long>(code));
  } else {
    rt_strlcpy(message_buffer, text, kMessageSize);
  }
  return message_buffer;
}

}  // namespace faultlog_internal

extern "C" {

const char *error_message(int32_t code) noexcept { return faultlog_internal::ErrorMessage(code); }

const char *error_table_name(int32_t code) noexcept {
  // The 24 bits above the low 8 name the table, as four 6-bit groups, most significant first.
  uint32_t table = static_cast<uint32_t>(code >> 8) & 0xFFFFFFu;
  char *out = name_buffer;
  for (int shift = 18; shift >= 0; shift -= 6) {
    uint32_t group = (table >> shift) & 0x3Fu;
    if (group != 0) *out++ = kNameAlphabet[group - 1];
  }
  *out = '\0';
  return name_buffer;
}

}  // extern "C"
