// Error texts: messages kept on a context, the library's table texts, and the one-line diagnostics.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/host.h"
#include "runtime/memory.h"

namespace quenwick {
namespace {

// Handed out when not even a copy of a message can be made; krb5_free_error_message recognises it.
constexpr char kNoMemoryMessage[] = "Out of memory while building an error message";

// The text of `code`, valid while the context and `scratch` (which holds a text that had to be made) stay.
const char *CodeText(krb5_context context, krb5_error_code code, Text *scratch) {
  if (context != nullptr && context->has_message && context->message_code == code) return context->message.c_str();
  if (context != nullptr && code == KRB5_PLUGIN_SKIPPED && !context->plugin_notes.empty())
    return context->plugin_notes.c_str();
  if (context == nullptr && (code == KRB5_CONFIG_BADFORMAT || code == KRB5_CONFIG_CANTOPEN) &&
      ConfigError(scratch)) {
    return scratch->c_str();
  }
  if (const char *text = TableMessage(code)) return text;
  if (code > 0) {
    const char *text = strerror(code);
    if (text != nullptr && *text != '\0') return text;
  }
  scratch->Clear();
  return scratch->AppendFormat("Unknown error %d", static_cast<int>(code)) ? scratch->c_str() : "Unknown error";
}

void Diagnose(krb5_context context, krb5_error_code code, const char *fmt, va_list args) {
  // One write of the whole line; when memory runs out, the parts go out one after another instead.
  Text name;
  host::ProgramName(&name);
  Text detail;
  if (fmt != nullptr) detail.AppendFormatV(fmt, args);
  Text scratch;
  const char *meaning = CodeText(context, code, &scratch);
  Text line;
  line.Append(name);
  if (fmt != nullptr) {
    line.Append(": ");
    line.Append(detail);
  }
  line.Append(": ");
  line.Append(meaning);
  line.Append('\n');
  fflush(stdout);
  if (line.ok() && (fmt == nullptr || detail.ok())) {
    fputs(line.c_str(), stderr);
  } else {
    fprintf(stderr, "%s: %s%s%s\n", name.c_str(), fmt != nullptr ? detail.c_str() : "", fmt != nullptr ? ": " : "",
            meaning);
  }
  fflush(stderr);
}

}  // namespace

Text FormatV(const char *fmt, va_list args) {
  Text out;
  out.AppendFormatV(fmt, args);
  return out;
}

Text Format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Text out = FormatV(fmt, args);
  va_end(args);
  return out;
}

char *DupText(const char *text, size_t length) {
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

namespace {

constinit SpinLock told_lock;
constinit List<Text> *told = nullptr;  // The lines TellOnce wrote, made on first use and kept for the process.

// Whether `line` is new to this process, remembering it.  Without memory to remember it, it counts as new: a
// line told twice is better than one never told.
bool FirstTime(const Text &line) {
  LockGuard guard(told_lock);
  if (told == nullptr) told = Made<List<Text>>();
  if (told == nullptr) return true;
  for (const Text &earlier : *told) {
    if (earlier == line) return false;
  }
  Text kept;
  if (kept.Assign(line)) told->Push(std::move(kept));
  return true;
}

}  // namespace

void TellOnce(const Text &line) {
  if (!line.ok() || !FirstTime(line)) return;
  fflush(stdout);
  fprintf(stderr, "quenwick: %s\n", line.c_str());
  fflush(stderr);
}

void SetMessage(krb5_context context, krb5_error_code code, const char *text) {
  if (context == nullptr) return;
  context->has_message = text == context->message.c_str() || context->message.Assign(text);
  context->message_code = code;
}

}  // namespace quenwick

extern "C" {

// krb5_set_error_message()
//
// Keeps the formatted text as the message of `code` on the context, replacing the message kept before (for
// any code).  A null context or format keeps nothing.
void krb5_set_error_message(krb5_context context, krb5_error_code code, const char *fmt, ...) noexcept {
  if (context == nullptr || fmt == nullptr) return;
  va_list args;
  va_start(args, fmt);
  quenwick::SetMessage(context, code, quenwick::FormatV(fmt, args));
  va_end(args);
}

// krb5_get_error_message()
//
// A new text for `code`: the message kept on the context for that code, else the library's table text, else
// the C runtime's text for a positive code, else "Unknown error" and the number.  Never null; released with
// krb5_free_error_message.
const char *krb5_get_error_message(krb5_context context, krb5_error_code code) noexcept {
  quenwick::Text scratch;
  const char *text = quenwick::CodeText(context, code, &scratch);
  char *copy = quenwick::DupText(text, strlen(text));
  return copy != nullptr ? copy : quenwick::kNoMemoryMessage;
}

void krb5_free_error_message(krb5_context, const char *message) noexcept {
  if (message != quenwick::kNoMemoryMessage) rt_free(const_cast<char *>(message));
}

// krb5_err(), krb5_warn()
//
// Write "program: text: message of the code" as one line on standard error (without a format, "program:
// message").  krb5_err then ends the process with `status`.
void krb5_err(krb5_context context, int status, krb5_error_code code, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  quenwick::Diagnose(context, code, fmt, args);
  va_end(args);
  exit(status);
}

void krb5_warn(krb5_context context, krb5_error_code code, const char *fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  quenwick::Diagnose(context, code, fmt, args);
  va_end(args);
}

}  // extern "C"
