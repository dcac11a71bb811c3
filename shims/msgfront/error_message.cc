// error_message over the message tables of the distribution's outside libraries, registered once per process
// into a list of msgfront's own.
#include "contracts/faultlog.h"
#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "platform/partner.h"
#include "runtime/memory.h"
#include "shims/msgfront/internal/run_once.h"
#include "shims/msgfront/msgfront.h"

namespace {

constexpr size_t kMessageBufferSize = 1024;

// Filled once by the first error_message call, never emptied; lookups read it without a lock since it no
// longer changes.
constinit et_list *private_table_list = nullptr;
constinit msgfront::OnceGuard once_guard = {0, 0};

// One buffer per thread, so callers on several threads each keep their own text until their own next call.
// It is zero-initialised thread storage: reaching it runs no code and, after a thread's first call, allocates
// nothing.
constinit thread_local char message_buffer[kMessageBufferSize];

// register_outside_tables()
//
// Has every outside library add its message tables to the list whose head `list_head` points to, in the
// order that decides which table wins for a code two of them hold.  Registrations that fail inside a library
// are not retried.
void register_outside_tables(void *list_head) {
  et_list **list = static_cast<et_list **>(list_head);
  initialize_dercodec_error_table_r(list);
  initialize_secctx_error_table_r(list);
  initialize_strprep_error_table_r(list);
  initialize_tktcore_error_table_r(list);
  initialize_tktold_error_table_r(list);
  initialize_tktconv_error_table_r(list);
  initialize_basecore_error_table_r(list);
  initialize_certlib_error_table_r(list);
}

}  // namespace

extern "C" {

const char *msgfront_error_message(int32_t code) noexcept QW_EXPORT_NAME(error_message);

const char *msgfront_error_message(int32_t code) noexcept {
  msgfront::run_once(&once_guard, &private_table_list, register_outside_tables);
  const char *text = com_right_r(private_table_list, code, message_buffer, kMessageBufferSize);
  if (text != nullptr) return text;
  // Nothing else is consulted: neither faultlog's own list nor the C runtime's texts.
  StringCchPrintfA(message_buffer, kMessageBufferSize, "Unknown error %d", static_cast<int>(code));
  return message_buffer;
}

}  // extern "C"
