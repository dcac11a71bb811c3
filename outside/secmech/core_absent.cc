// Stand-in for core.cc while the core Kerberos library is not part of the build: principals cannot be read.
#include "outside/secmech/internal/core.h"

#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/status.h"

namespace secmech {

OM_uint32 PrincipalText(OM_uint32 *minor_status, krb5_const_principal, char **text) {
  *text = nullptr;
  return Fail(minor_status, GSS_S_BAD_NAMETYPE, kUnsupportedNameType);
}

bool CoreMessage(int32_t, gss_buffer_t buffer) { return FillText(buffer, "Unknown minor status"); }

char *DefaultCacheName() { return nullptr; }

}  // namespace secmech
