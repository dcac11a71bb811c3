// The GSS-API entry points that mechfront answers itself: each leaves its notice for a developer and fails,
// reading no argument and writing nothing, not even the minor status.
#include "contracts/secmech.h"
#include "shims/common/shim_debug.h"

extern "C" {

OM_uint32 gss_str_to_oid(OM_uint32 * /*minor_status*/, gss_buffer_t /*oid_str*/, gss_OID * /*oid*/) noexcept {
  shim_not_implemented("gss_str_to_oid");
  return GSS_S_FAILURE;
}

OM_uint32 gss_krb5_get_tkt_flags(OM_uint32 * /*minor_status*/, gss_ctx_id_t /*context_handle*/,
                                 krb5_flags * /*ticket_flags*/) noexcept {
  shim_not_implemented("gss_krb5_get_tkt_flags");
  return GSS_S_FAILURE;
}

OM_uint32 gss_sign(OM_uint32 * /*minor_status*/, gss_ctx_id_t /*context_handle*/, int /*qop_req*/,
                   gss_buffer_t /*message_buffer*/, gss_buffer_t /*message_token*/) noexcept {
  shim_not_implemented("gss_sign");
  return GSS_S_FAILURE;
}

OM_uint32 gss_inquire_mechs_for_name(OM_uint32 * /*minor_status*/, gss_name_t /*input_name*/,
                                     gss_OID_set * /*mech_types*/) noexcept {
  shim_not_implemented("gss_inquire_mechs_for_name");
  return GSS_S_FAILURE;
}

OM_uint32 gss_verify(OM_uint32 * /*minor_status*/, gss_ctx_id_t /*context_handle*/,
                     gss_buffer_t /*message_buffer*/, gss_buffer_t /*token_buffer*/, int * /*qop_state*/) noexcept {
  shim_not_implemented("gss_verify");
  return GSS_S_FAILURE;
}

}  // extern "C"
