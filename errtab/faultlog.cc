// Error reports through the one process-wide hook, and the module's entry point.
#include "contracts/faultlog.h"
#include "errtab/internal/lookup.h"
#include "platform/win32.h"

namespace {

// Never null; read and written without a lock, so hooks are installed before reports start on other threads.
constinit faultlog_hook_fn current_hook = faultlog_internal::default_hook;

}  // namespace

extern "C" {

void faultlog(const char *whoami, int32_t code, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  current_hook(whoami, code, fmt, args);
  va_end(args);
}

void faultlog_va(const char *whoami, int32_t code, const char *fmt, va_list args) noexcept {
  current_hook(whoami, code, fmt, args);
}

faultlog_hook_fn set_faultlog_hook(faultlog_hook_fn hook) noexcept {
  faultlog_hook_fn previous = current_hook;
  current_hook = hook != nullptr ? hook : faultlog_internal::default_hook;
  return previous;
}

faultlog_hook_fn reset_faultlog_hook(void) noexcept { return set_faultlog_hook(nullptr); }

// DllMain()
//
// The module keeps no per-thread state, so it asks not to be told of threads; there is nothing else to set up
// or tear down.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

}  // extern "C"
