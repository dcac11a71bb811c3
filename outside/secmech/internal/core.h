// What the library asks of the core Kerberos library: principal texts, message texts, the default cache name.
#ifndef OUTSIDE_SECMECH_INTERNAL_CORE_H_
#define OUTSIDE_SECMECH_INTERNAL_CORE_H_

#include <stdint.h>

#include "contracts/secmech.h"

namespace secmech {

// PrincipalText()
//
// The principal-name text of the core-library principal `principal` (not null), in a new rt_malloc block in
// *text.  Returns GSS_S_COMPLETE, or GSS_S_FAILURE when memory runs out or the core library fails (its error
// code in *minor_status).
OM_uint32 PrincipalText(OM_uint32 *minor_status, krb5_const_principal principal, char **text);

// CoreMessage()
//
// Fills `buffer` (released with gss_release_buffer) with the core library's text for `code`.  False when
// memory runs out.
bool CoreMessage(int32_t code, gss_buffer_t buffer);

// DefaultCacheName()
//
// Sets *name to the core library's default credential-cache name in a new rt_malloc block.  GSS_S_COMPLETE,
// or GSS_S_FAILURE with *name null and the core library's code (or out of memory) in *minor_status.
OM_uint32 DefaultCacheName(OM_uint32 *minor_status, char **name);

}  // namespace secmech

#endif  // OUTSIDE_SECMECH_INTERNAL_CORE_H_
