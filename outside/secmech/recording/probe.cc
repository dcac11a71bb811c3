// A test-only module bound to secmech the way the compatibility layer is: it exports `gss_wrap` of its own
// that passes the call on to secmech's, and an import call that adapts a principal-object buffer before
// handing it to secmech.  The recording test loads it beside the recording double.
#include "outside/secmech/recording/probe.h"

#include "platform/partner.h"

QW_PARTNER_FUNCTION(partner_gss_wrap, gss_wrap, "SECMECH_1", OM_uint32,
                    (OM_uint32 *, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t, int *, gss_buffer_t));
QW_PARTNER_FUNCTION(partner_gss_import_name, gss_import_name, "SECMECH_1", OM_uint32,
                    (OM_uint32 *, gss_buffer_t, gss_OID, gss_name_t *));
QW_PARTNER_FUNCTION(partner_gss_oid_equal, gss_oid_equal, "SECMECH_1", int, (gss_const_OID, gss_const_OID));

namespace {

char principal_octets[] = SECMECH_OID_KRB5_NT_PRINCIPAL;
gss_OID_desc principal_type = {sizeof(principal_octets) - 1, principal_octets};

}  // namespace

extern "C" {

OM_uint32 probe_gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t qop_req,
                         gss_buffer_t input_message_buffer, int *conf_state,
                         gss_buffer_t output_message_buffer) noexcept QW_EXPORT_NAME(gss_wrap);
OM_uint32 probe_gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t qop_req,
                         gss_buffer_t input_message_buffer, int *conf_state,
                         gss_buffer_t output_message_buffer) noexcept {
  return partner_gss_wrap(minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer, conf_state,
                          output_message_buffer);
}

OM_uint32 probe_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer, gss_OID input_name_type,
                            gss_name_t *output_name) noexcept {
  gss_buffer_desc adapted;
  gss_buffer_t passed = input_name_buffer;
  if (partner_gss_oid_equal(input_name_type, &principal_type) && input_name_buffer != nullptr &&
      input_name_buffer->value != nullptr) {
    char *object = *static_cast<char **>(input_name_buffer->value);
    adapted.length = input_name_buffer->length;
    adapted.value = object + kProbePrincipalOffset;
    passed = &adapted;
  }
  return partner_gss_import_name(minor_status, passed, input_name_type, output_name);
}

}  // extern "C"
