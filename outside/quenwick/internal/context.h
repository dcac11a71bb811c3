// The library context and the process-wide pieces the core library's parts share.
#ifndef OUTSIDE_QUENWICK_INTERNAL_CONTEXT_H_
#define OUTSIDE_QUENWICK_INTERNAL_CONTEXT_H_

#include <stdarg.h>

#include <atomic>

#include "contracts/quenwick.h"
#include "outside/quenwick/internal/config.h"
#include "outside/quenwick/internal/text.h"

// A context lives on the runtime heap (quenwick::Made), like everything it owns.
struct krb5_context_data {
  quenwick::Config config;
  // The cache types of this context, MEMORY first, then the plug-in types in load order.
  quenwick::List<const cache_ops_table *> types;
  // Why plug-in modules were skipped, one sentence each; empty when none was.
  quenwick::Text plugin_notes;
  // The message kept by krb5_set_error_message, for `message_code` only.
  bool has_message = false;
  krb5_error_code message_code = 0;
  quenwick::Text message;
  // The text krb5_cc_default_name last returned.
  quenwick::Text default_name;
};

namespace quenwick {

// A lock for short, non-reentrant critical regions over process-wide tables; constant-initialised, so it
// needs no module start-up code.
class SpinLock {
 public:
  constexpr SpinLock() = default;
  void Lock() noexcept;
  void Unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

class LockGuard {
 public:
  explicit LockGuard(SpinLock &lock) noexcept : lock_(lock) { lock_.Lock(); }
  ~LockGuard() { lock_.Unlock(); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;

 private:
  SpinLock &lock_;
};

// The built-in per-process MEMORY type.
extern const cache_ops_table kMemoryOps;

// LoadPlugins()
//
// Registers in `context` the cache types of the default plug-in modules (unless configuration turns them off)
// and of the modules the configuration lists.  Modules that cannot be used are skipped and described in
// plugin_notes.  Returns 0, or 12 when memory runs out.
krb5_error_code LoadPlugins(krb5_context context);

// AddPluginNote()
//
// Adds one sentence to the context's notes on plug-ins not used; false when memory runs out.
bool AddPluginNote(krb5_context context, const Text &note);

// FormatV(), Format()
//
// printf-style formatting into a new Text, whose ok() is false when memory ran out.
Text FormatV(const char *fmt, va_list args);
Text Format(const char *fmt, ...) KRB5_PRINTF(1, 2);

// DupText()
//
// A copy of `text` on the shared heap (released with rt_free, krb5_xfree or the matching free call), or null
// when memory runs out.
char *DupText(const char *text, size_t length);
inline char *DupText(const Text &text) { return text.Copy(); }

// SetMessage()
//
// Keeps a copy of `text` as the message of `code` in the context (a null context keeps nothing).  When the
// copy cannot be made, or `text` itself ran out of memory, the context keeps no message, so callers see the
// code's own text.
void SetMessage(krb5_context context, krb5_error_code code, const char *text);
inline void SetMessage(krb5_context context, krb5_error_code code, const Text &text) {
  if (text.ok()) {
    SetMessage(context, code, text.c_str());
  } else if (context != nullptr) {
    context->has_message = false;
  }
}

// ClearMessage()
//
// Forgets the message kept on the context (a null context has none).  Each cache call starts with it, so that a
// message always belongs to the call that failed, never to an earlier failure that gave the same code.
inline void ClearMessage(krb5_context context) {
  if (context != nullptr) context->has_message = false;
}

// TellOnce()
//
// Writes "quenwick: ", `line` and a line end to standard error, unless this process wrote that line before:
// how the library tells what it refuses to use (a plug-in, the [plugins] section of a file), so that a
// program that makes many contexts tells each once.  A line that ran out of memory is not written.
void TellOnce(const Text &line);

// SetConfigError(), ConfigError()
//
// The description of the last configuration file that made krb5_init_context fail, kept for the process so
// that the message of its code can name the file and the line even though no context was made.  ConfigError
// copies it into `out` and gives false when there is none (or memory runs out).
void SetConfigError(const Text &text);
bool ConfigError(Text *out);

// TableMessage()
//
// The text the library's own error tables give for `code`, or null when none holds it.
const char *TableMessage(krb5_error_code code);

}  // namespace quenwick

#endif  // OUTSIDE_QUENWICK_INTERNAL_CONTEXT_H_
