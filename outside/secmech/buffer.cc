// Buffers handed out by the library, and their release.
#include "outside/secmech/internal/buffer.h"

#include <stdint.h>
#include <string.h>

#include "outside/secmech/internal/status.h"
#include "runtime/memory.h"

namespace secmech {

bool FillBuffer(gss_buffer_t buffer, const void *data, size_t length) {
  ClearBuffer(buffer);
  if (length == SIZE_MAX) return false;
  char *block = static_cast<char *>(rt_malloc(length + 1));
  if (block == nullptr) return false;
  if (length != 0) memcpy(block, data, length);
  block[length] = '\0';
  buffer->length = length;
  buffer->value = block;
  return true;
}

char *CopyText(const char *text, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  char *copy = static_cast<char *>(rt_malloc(length + 1));
  if (copy == nullptr) return nullptr;
  if (length != 0) memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void CopyBounded(char *out, const char *text, size_t size) {
  size_t length = strlen(text);
  if (length >= size) length = size - 1;
  memcpy(out, text, length);
  out[length] = '\0';
}

bool FillText(gss_buffer_t buffer, const char *text) { return FillBuffer(buffer, text, strlen(text)); }

}  // namespace secmech

extern "C" {

// gss_release_buffer()
//
// Releases a buffer this library handed out and sets it empty.  A null buffer or an empty one is accepted
// and left as it is; the minor status is optional here, since release calls sit on cleanup paths.
OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer) noexcept {
  if (buffer != GSS_C_NO_BUFFER) {
    rt_free(buffer->value);
    secmech::ClearBuffer(buffer);
  }
  return secmech::Succeed(minor_status);
}

}  // extern "C"
