// The exports of the test-only probe module (see probe.cc).
#ifndef OUTSIDE_SECMECH_RECORDING_PROBE_H_
#define OUTSIDE_SECMECH_RECORDING_PROBE_H_

#include <stddef.h>

#define SECMECH_TYPES_ONLY
#include "contracts/secmech.h"
#undef SECMECH_TYPES_ONLY

// Where a principal object keeps its principal handle, as the probe assumes.
inline constexpr size_t kProbePrincipalOffset = 40;

extern "C" {

// gss_wrap() of the probe: secmech's gss_wrap, called with the same arguments; answers what it answered.
OM_uint32 gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state, gss_buffer_t output_message_buffer) noexcept;

// probe_import_name()
//
// secmech's gss_import_name; for the principal-object name type the buffer handed on has the caller's length
// and, as its value, the address the caller's buffer holds plus kProbePrincipalOffset.
OM_uint32 probe_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer, gss_OID input_name_type,
                            gss_name_t *output_name) noexcept;

}  // extern "C"

#endif  // OUTSIDE_SECMECH_RECORDING_PROBE_H_
