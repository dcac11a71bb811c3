// The entry points mechfront passes straight to secmech: every argument goes to secmech's function of the same
// name unchanged, and its result and outputs come back unchanged.  No check, no code and no notice is added on
// this path; whatever secmech hands out goes back to secmech through the forwarded release calls.
#include <type_traits>

#include "contracts/secmech.h"
#include "platform/partner.h"

// MECHFRONT_FORWARD(name, (parameters), (arguments))
//
// Defines the export `name` under the internal name mechfront_<name>, calling secmech's `name` (bound to
// secmech itself, never to this module's export of the same name).  The parameter list must be the one of
// contracts/secmech.h, which the static_assert holds it to.
#define MECHFRONT_FORWARD(name, parameters, arguments)                                                  \
  QW_PARTNER_FUNCTION(partner_##name, name, "SECMECH_1", OM_uint32, parameters);                       \
  static_assert(std::is_same_v<decltype(partner_##name), decltype(name)>);                             \
  extern "C" OM_uint32 mechfront_##name parameters noexcept QW_EXPORT_NAME(name);                       \
  extern "C" OM_uint32 mechfront_##name parameters noexcept { return partner_##name arguments; }

// Each entry below makes one export that calls the partner function of the same name. The
// parameter list is written twice, first with types and then as bare names, and both must keep the
// same order. The static_assert compares only the types with the contract, so swapping two
// arguments of one type, such as initiator_time_req and acceptor_time_req in gss_add_cred, would
// still compile and pass the values crosswise. Similar calls differ in their types: gss_seal and
// gss_unseal use int for the quality of protection where gss_wrap and gss_unwrap use gss_qop_t, so
// entries cannot be copied blindly.
MECHFRONT_FORWARD(gss_accept_sec_context, (OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                   gss_cred_id_t acceptor_cred_handle, gss_buffer_t input_token_buffer,
                   gss_channel_bindings_t input_chan_bindings, gss_name_t *src_name, gss_OID *mech_type,
                   gss_buffer_t output_token, OM_uint32 *ret_flags, OM_uint32 *time_rec,
                   gss_cred_id_t *delegated_cred_handle),
                  (minor_status, context_handle, acceptor_cred_handle, input_token_buffer,
                   input_chan_bindings, src_name, mech_type, output_token, ret_flags, time_rec,
                   delegated_cred_handle))

MECHFRONT_FORWARD(gss_acquire_cred, (OM_uint32 *minor_status, gss_name_t desired_name, OM_uint32 time_req,
                   gss_OID_set desired_mechs, gss_cred_usage_t cred_usage, gss_cred_id_t *output_cred_handle,
                   gss_OID_set *actual_mechs, OM_uint32 *time_rec),
                  (minor_status, desired_name, time_req, desired_mechs, cred_usage, output_cred_handle,
                   actual_mechs, time_rec))

MECHFRONT_FORWARD(gss_add_cred, (OM_uint32 *minor_status, gss_cred_id_t input_cred_handle,
                   gss_name_t desired_name, gss_OID desired_mech, gss_cred_usage_t cred_usage,
                   OM_uint32 initiator_time_req, OM_uint32 acceptor_time_req,
                   gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                   OM_uint32 *initiator_time_rec, OM_uint32 *acceptor_time_rec),
                  (minor_status, input_cred_handle, desired_name, desired_mech, cred_usage,
                   initiator_time_req, acceptor_time_req, output_cred_handle, actual_mechs,
                   initiator_time_rec, acceptor_time_rec))

MECHFRONT_FORWARD(gss_add_oid_set_member, (OM_uint32 *minor_status, gss_OID member_oid, gss_OID_set *oid_set),
                  (minor_status, member_oid, oid_set))

MECHFRONT_FORWARD(gss_canonicalize_name, (OM_uint32 *minor_status, gss_name_t input_name, gss_OID mech_type,
                   gss_name_t *output_name),
                  (minor_status, input_name, mech_type, output_name))

MECHFRONT_FORWARD(gss_compare_name, (OM_uint32 *minor_status, gss_name_t name1, gss_name_t name2,
                   int *name_equal),
                  (minor_status, name1, name2, name_equal))

MECHFRONT_FORWARD(gss_context_time, (OM_uint32 *minor_status, gss_ctx_id_t context_handle, OM_uint32 *time_rec),
                  (minor_status, context_handle, time_rec))

MECHFRONT_FORWARD(gss_create_empty_oid_set, (OM_uint32 *minor_status, gss_OID_set *oid_set),
                  (minor_status, oid_set))

MECHFRONT_FORWARD(gss_delete_sec_context, (OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                   gss_buffer_t output_token),
                  (minor_status, context_handle, output_token))

MECHFRONT_FORWARD(gss_display_name, (OM_uint32 *minor_status, gss_name_t input_name,
                   gss_buffer_t output_name_buffer, gss_OID *output_name_type),
                  (minor_status, input_name, output_name_buffer, output_name_type))

MECHFRONT_FORWARD(gss_display_status, (OM_uint32 *minor_status, OM_uint32 status_value, int status_type,
                   gss_OID mech_type, OM_uint32 *message_context, gss_buffer_t status_string),
                  (minor_status, status_value, status_type, mech_type, message_context, status_string))

MECHFRONT_FORWARD(gss_duplicate_name, (OM_uint32 *minor_status, gss_name_t src_name, gss_name_t *dest_name),
                  (minor_status, src_name, dest_name))

MECHFRONT_FORWARD(gss_export_name, (OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t exported_name),
                  (minor_status, input_name, exported_name))

MECHFRONT_FORWARD(gss_export_sec_context, (OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                   gss_buffer_t interprocess_token),
                  (minor_status, context_handle, interprocess_token))

MECHFRONT_FORWARD(gss_get_mic, (OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_qop_t qop_req,
                   gss_buffer_t message_buffer, gss_buffer_t message_token),
                  (minor_status, context_handle, qop_req, message_buffer, message_token))

MECHFRONT_FORWARD(gss_import_sec_context, (OM_uint32 *minor_status, gss_buffer_t interprocess_token,
                   gss_ctx_id_t *context_handle),
                  (minor_status, interprocess_token, context_handle))

MECHFRONT_FORWARD(gss_indicate_mechs, (OM_uint32 *minor_status, gss_OID_set *mech_set),
                  (minor_status, mech_set))

MECHFRONT_FORWARD(gss_init_sec_context, (OM_uint32 *minor_status, gss_cred_id_t initiator_cred_handle,
                   gss_ctx_id_t *context_handle, gss_name_t target_name, gss_OID mech_type,
                   OM_uint32 req_flags, OM_uint32 time_req, gss_channel_bindings_t input_chan_bindings,
                   gss_buffer_t input_token, gss_OID *actual_mech_type, gss_buffer_t output_token,
                   OM_uint32 *ret_flags, OM_uint32 *time_rec),
                  (minor_status, initiator_cred_handle, context_handle, target_name, mech_type, req_flags,
                   time_req, input_chan_bindings, input_token, actual_mech_type, output_token, ret_flags,
                   time_rec))

MECHFRONT_FORWARD(gss_inquire_context, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   gss_name_t *src_name, gss_name_t *targ_name, OM_uint32 *lifetime_rec, gss_OID *mech_type,
                   OM_uint32 *ctx_flags, int *locally_initiated, int *open),
                  (minor_status, context_handle, src_name, targ_name, lifetime_rec, mech_type, ctx_flags,
                   locally_initiated, open))

MECHFRONT_FORWARD(gss_inquire_cred, (OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_name_t *name,
                   OM_uint32 *lifetime, gss_cred_usage_t *cred_usage, gss_OID_set *mechanisms),
                  (minor_status, cred_handle, name, lifetime, cred_usage, mechanisms))

MECHFRONT_FORWARD(gss_inquire_cred_by_mech, (OM_uint32 *minor_status, gss_cred_id_t cred_handle,
                   gss_OID mech_type, gss_name_t *name, OM_uint32 *initiator_lifetime,
                   OM_uint32 *acceptor_lifetime, gss_cred_usage_t *cred_usage),
                  (minor_status, cred_handle, mech_type, name, initiator_lifetime, acceptor_lifetime,
                   cred_usage))

MECHFRONT_FORWARD(gss_inquire_names_for_mech, (OM_uint32 *minor_status, gss_OID mechanism,
                   gss_OID_set *name_types),
                  (minor_status, mechanism, name_types))

MECHFRONT_FORWARD(gss_krb5_ccache_name, (OM_uint32 *minor_status, const char *name, const char **out_name),
                  (minor_status, name, out_name))

MECHFRONT_FORWARD(gss_krb5_copy_ccache, (OM_uint32 *minor_status, gss_cred_id_t cred_handle,
                   krb5_ccache out_ccache),
                  (minor_status, cred_handle, out_ccache))

MECHFRONT_FORWARD(gss_krb5_export_lucid_sec_context, (OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                   OM_uint32 version, void **kctx),
                  (minor_status, context_handle, version, kctx))

MECHFRONT_FORWARD(gss_krb5_free_lucid_sec_context, (OM_uint32 *minor_status, void *kctx),
                  (minor_status, kctx))

MECHFRONT_FORWARD(gss_krb5_set_allowable_enctypes, (OM_uint32 *minor_status, gss_cred_id_t cred,
                   OM_uint32 num_ktypes, krb5_enctype *ktypes),
                  (minor_status, cred, num_ktypes, ktypes))

MECHFRONT_FORWARD(gss_oid_to_str, (OM_uint32 *minor_status, gss_OID oid, gss_buffer_t oid_str),
                  (minor_status, oid, oid_str))

MECHFRONT_FORWARD(gss_process_context_token, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   gss_buffer_t token_buffer),
                  (minor_status, context_handle, token_buffer))

MECHFRONT_FORWARD(gss_release_buffer, (OM_uint32 *minor_status, gss_buffer_t buffer),
                  (minor_status, buffer))

MECHFRONT_FORWARD(gss_release_cred, (OM_uint32 *minor_status, gss_cred_id_t *cred_handle),
                  (minor_status, cred_handle))

MECHFRONT_FORWARD(gss_release_name, (OM_uint32 *minor_status, gss_name_t *name),
                  (minor_status, name))

MECHFRONT_FORWARD(gss_release_oid, (OM_uint32 *minor_status, gss_OID *oid),
                  (minor_status, oid))

MECHFRONT_FORWARD(gss_release_oid_set, (OM_uint32 *minor_status, gss_OID_set *set),
                  (minor_status, set))

MECHFRONT_FORWARD(gss_seal, (OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag,
                   int qop_req, gss_buffer_t input_message_buffer, int *conf_state,
                   gss_buffer_t output_message_buffer),
                  (minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer, conf_state,
                   output_message_buffer))

MECHFRONT_FORWARD(gss_test_oid_set_member, (OM_uint32 *minor_status, gss_OID member, gss_OID_set set,
                   int *present),
                  (minor_status, member, set, present))

MECHFRONT_FORWARD(gss_unseal, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   gss_buffer_t input_message_buffer, gss_buffer_t output_message_buffer, int *conf_state,
                   int *qop_state),
                  (minor_status, context_handle, input_message_buffer, output_message_buffer, conf_state,
                   qop_state))

MECHFRONT_FORWARD(gss_unwrap, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   gss_buffer_t input_message_buffer, gss_buffer_t output_message_buffer, int *conf_state,
                   gss_qop_t *qop_state),
                  (minor_status, context_handle, input_message_buffer, output_message_buffer, conf_state,
                   qop_state))

MECHFRONT_FORWARD(gss_verify_mic, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   gss_buffer_t message_buffer, gss_buffer_t token_buffer, gss_qop_t *qop_state),
                  (minor_status, context_handle, message_buffer, token_buffer, qop_state))

MECHFRONT_FORWARD(gss_wrap, (OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag,
                   gss_qop_t qop_req, gss_buffer_t input_message_buffer, int *conf_state,
                   gss_buffer_t output_message_buffer),
                  (minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer, conf_state,
                   output_message_buffer))

MECHFRONT_FORWARD(gss_wrap_size_limit, (OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                   int conf_req_flag, gss_qop_t qop_req, OM_uint32 req_output_size, OM_uint32 *max_input_size),
                  (minor_status, context_handle, conf_req_flag, qop_req, req_output_size, max_input_size))

MECHFRONT_FORWARD(krb5_gss_register_acceptor_identity, (const char *keytab),
                  (keytab))
