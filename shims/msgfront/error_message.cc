// error_message over the message tables of the distribution's outside libraries, registered once per process
// into a list of msgfront's own.
#include <atomic>

#include "contracts/faultlog.h"
#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "platform/partner.h"
#include "platform/thread_index.h"
#include "runtime/memory.h"
#include "shims/msgfront/internal/run_once.h"
#include "shims/msgfront/msgfront.h"

namespace {

constexpr size_t kMessageBufferSize = 1024;

// Filled once by the first error_message call, never emptied; lookups read it without a lock since it no
// longer changes.
constinit et_list *private_table_list = nullptr;
constinit msgfront::OnceGuard once_guard = {0, 0};

// The texts.  Each of the first kOwnBuffers threads that asks is handed a buffer of its own for good, through
// a dynamic thread-storage index, so its texts stay as they are until its own next call, also after it has
// ended.  Threads after them, and every thread when no index can be had, share `shared_buffer`: their lookups
// and copies run one at a time, and a text is valid until the next call of any of them.  All of it is static
// storage, so no call ever allocates, or fails for want of memory.
constexpr LONG kOwnBuffers = 64;
constinit char own_buffers[kOwnBuffers][kMessageBufferSize] = {};
constinit std::atomic<LONG> own_buffers_given{0};
constinit char shared_buffer[kMessageBufferSize] = {};
constinit std::atomic<bool> shared_buffer_busy{false};
constinit qw::ThreadIndex buffer_index;

// OwnBuffer()
//
// The calling thread's own buffer, handed out on its first call while any are left; null when the thread
// shares `shared_buffer`.
char *OwnBuffer() {
  DWORD index = buffer_index.Get();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  void *slot = TlsGetValue(index);
  if (slot != nullptr) return slot == shared_buffer ? nullptr : static_cast<char *>(slot);
  // The slot is claimed before a buffer is handed out: a thread whose slot cannot be stored shares, and asks
  // again next time, without using up a buffer on every call.  Once the thread's slot holds a value, storing
  // another one in it cannot fail.
  if (!TlsSetValue(index, shared_buffer)) return nullptr;
  LONG given = own_buffers_given.load(std::memory_order_relaxed);
  do {
    if (given == kOwnBuffers) return nullptr;  // The slot remembers that the thread shares.
  } while (!own_buffers_given.compare_exchange_weak(given, given + 1, std::memory_order_relaxed));
  char *buffer = own_buffers[given];
  return TlsSetValue(index, buffer) ? buffer : nullptr;
}

// LookUp()
//
// Writes the text of `code` into `buffer`: the first registered table's text, or the unknown-code text.
void LookUp(int32_t code, char *buffer) {
  if (com_right_r(private_table_list, code, buffer, kMessageBufferSize) != nullptr) return;
  // Nothing else is consulted: neither faultlog's own list nor the C runtime's texts.
  StringCchPrintfA(buffer, kMessageBufferSize, "Unknown error %d", static_cast<int>(code));
}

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
  if (char *own = OwnBuffer()) {
    LookUp(code, own);
    return own;
  }
  while (shared_buffer_busy.exchange(true, std::memory_order_acquire)) Sleep(0);
  LookUp(code, shared_buffer);
  shared_buffer_busy.store(false, std::memory_order_release);
  return shared_buffer;
}

}  // extern "C"
