// The core Kerberos library's services that names, status texts and the cache-name setting use.  Each call
// makes its own core-library context and releases it before returning.
#include "outside/secmech/internal/core.h"

#include <string.h>

#include "contracts/quenwick.h"
#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/status.h"
#include "runtime/memory.h"

namespace secmech {
namespace {

// A core-library context for one call, released on scope exit.
class ScopedContext {
 public:
  ScopedContext() { code_ = krb5_init_context(&context_); }
  ~ScopedContext() {
    if (code_ == 0) krb5_free_context(context_);
  }
  ScopedContext(const ScopedContext &) = delete;
  ScopedContext &operator=(const ScopedContext &) = delete;

  krb5_error_code code() const { return code_; }
  krb5_context get() const { return context_; }

 private:
  krb5_context context_ = nullptr;
  krb5_error_code code_;
};

// "Unknown minor status " and the code in decimal.
bool UnknownCodeText(int32_t code, gss_buffer_t buffer) {
  static constexpr char kPrefix[] = "Unknown minor status ";
  char text[sizeof(kPrefix) + 12];
  memcpy(text, kPrefix, sizeof(kPrefix) - 1);
  size_t used = sizeof(kPrefix) - 1;
  int64_t value = code;
  if (value < 0) {
    text[used++] = '-';
    value = -value;
  }
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) text[used++] = digits[--count];
  return FillBuffer(buffer, text, used);
}

}  // namespace

OM_uint32 PrincipalText(OM_uint32 *minor_status, krb5_const_principal principal, char **text) {
  *text = nullptr;
  ScopedContext context;
  if (context.code() != 0) {
    *minor_status = static_cast<OM_uint32>(context.code());
    return GSS_S_FAILURE;
  }
  char *unparsed = nullptr;
  krb5_error_code code = krb5_unparse_name(context.get(), principal, &unparsed);
  if (code != 0) {
    *minor_status = static_cast<OM_uint32>(code);
    return GSS_S_FAILURE;
  }
  *text = CopyText(unparsed, strlen(unparsed));
  krb5_free_unparsed_name(context.get(), unparsed);
  if (*text == nullptr) return Fail(minor_status, GSS_S_FAILURE, kNoMemory);
  return GSS_S_COMPLETE;
}

bool CoreMessage(int32_t code, gss_buffer_t buffer) {
  ScopedContext context;
  if (context.code() != 0) return UnknownCodeText(code, buffer);
  const char *message = krb5_get_error_message(context.get(), code);
  if (message == nullptr) return UnknownCodeText(code, buffer);
  bool filled = FillText(buffer, message);
  krb5_free_error_message(context.get(), message);
  return filled;
}

OM_uint32 DefaultCacheName(OM_uint32 *minor_status, char **name) {
  *name = nullptr;
  ScopedContext context;
  if (context.code() != 0) {
    *minor_status = static_cast<OM_uint32>(context.code());
    return GSS_S_FAILURE;
  }
  const char *found = krb5_cc_default_name(context.get());
  if (found == nullptr) {
    // The name alone carries no reason; the same lookup made for a handle gives its code.
    krb5_ccache cache = nullptr;
    krb5_error_code code = krb5_cc_default(context.get(), &cache);
    if (cache != nullptr) krb5_cc_close(context.get(), cache);
    *minor_status = static_cast<OM_uint32>(code != 0 ? code : KRB5_CC_IO);
    return GSS_S_FAILURE;
  }
  *name = CopyText(found, strlen(found));
  if (*name == nullptr) return Fail(minor_status, GSS_S_FAILURE, kNoMemory);
  return GSS_S_COMPLETE;
}

}  // namespace secmech
