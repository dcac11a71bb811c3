// Security contexts and per-message protection.  The library establishes no contexts (it has no credentials
// and talks to no KDC), so these calls answer with every output set to its empty value: GSS_S_NO_CRED where
// a context would need credentials, GSS_S_UNAVAILABLE for everything that needs an established context.
#include "outside/secmech/internal/buffer.h"
#include "outside/secmech/internal/status.h"

using secmech::ClearBuffer;
using secmech::Fail;

namespace {

// Answers the security-context and message-protection calls without ever holding a context. The
// calls share one order: refuse missing required pointers, set the outputs empty, check the inputs
// where there is a check, then report a fixed status through Fail. Because the outputs are emptied
// before the inputs are checked, a caller sees empty results on every path after the pointer
// check. No state is kept between calls, and context handles passed by value are ignored.
// ClearOutput serves the optional results, skipping those the caller passed as null.
template <typename T>
void ClearOutput(T *output, T empty) {
  if (output != nullptr) *output = empty;
}

// Only a missing descriptor, or a length without data, counts as unreadable. Length 5 with a null
// value is refused, while length 0 with a null value passes as an empty message.
bool Unreadable(gss_buffer_t buffer) {
  return buffer == GSS_C_NO_BUFFER || (buffer->length != 0 && buffer->value == nullptr);
}

}  // namespace

extern "C" {

// gss_init_sec_context()
//
// GSS_S_NO_CRED: there are no initiator credentials.  *context_handle is left as the caller gave it.
OM_uint32 gss_init_sec_context(OM_uint32 *minor_status, gss_cred_id_t, gss_ctx_id_t *context_handle,
                               gss_name_t target_name, gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t,
                               gss_buffer_t, gss_OID *actual_mech_type, gss_buffer_t output_token,
                               OM_uint32 *ret_flags, OM_uint32 *time_rec) noexcept {
  // The required pointers are tested before anything is written. This return bypasses Fail, so
  // even a usable minor_status is left unwritten when another pointer is missing.
  if (minor_status == nullptr || context_handle == nullptr || output_token == GSS_C_NO_BUFFER) {
    return GSS_S_CALL_INACCESSIBLE_WRITE;
  }
  // Emptied before the target name is checked, so that the bad-name return leaves no stale results
  // either.
  ClearOutput(actual_mech_type, GSS_C_NO_OID);
  // This only resets the descriptor. Freeing a block is the work of gss_release_buffer, so a
  // caller must release an old token before passing its buffer here.
  ClearBuffer(output_token);
  // The suffix matters: the template deduces its type from both arguments, and a plain 0 would
  // deduce int against the unsigned result and not compile.
  ClearOutput(ret_flags, 0u);
  ClearOutput(time_rec, 0u);
  if (target_name == GSS_C_NO_NAME) {
    // The calling error and the routine error occupy separate fields of the major status, so one
    // value carries both.
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME, secmech::kAbsentName);
  }
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

// gss_accept_sec_context()
//
// GSS_S_NO_CRED: there are no acceptor credentials.
OM_uint32 gss_accept_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle, gss_cred_id_t,
                                 gss_buffer_t input_token_buffer, gss_channel_bindings_t, gss_name_t *src_name,
                                 gss_OID *mech_type, gss_buffer_t output_token, OM_uint32 *ret_flags,
                                 OM_uint32 *time_rec, gss_cred_id_t *delegated_cred_handle) noexcept {
  // The handle is only tested for null; its value is neither read nor changed.
  if (minor_status == nullptr || context_handle == nullptr || output_token == GSS_C_NO_BUFFER) {
    return GSS_S_CALL_INACCESSIBLE_WRITE;
  }
  ClearOutput(src_name, GSS_C_NO_NAME);
  ClearOutput(mech_type, GSS_C_NO_OID);
  ClearBuffer(output_token);
  ClearOutput(ret_flags, 0u);
  ClearOutput(time_rec, 0u);
  // With this, all optional results are empty, so a caller that releases them after the failure
  // finds no name or delegated credential to release.
  ClearOutput(delegated_cred_handle, GSS_C_NO_CREDENTIAL);
  // An empty token passes this check and gets the no-credentials answer; only an absent or
  // dataless one is a read error.
  if (Unreadable(input_token_buffer)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_NO_CRED, secmech::kNoCredentials);
}

// gss_process_context_token(), gss_context_time(), gss_inquire_context(), gss_wrap_size_limit()
//
// GSS_S_UNAVAILABLE: no context exists to ask about.
OM_uint32 gss_process_context_token(OM_uint32 *minor_status, gss_ctx_id_t, gss_buffer_t token_buffer) noexcept {
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  // The argument error takes precedence over the missing context, so a caller's mistake is
  // reported as such.
  if (Unreadable(token_buffer)) return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

OM_uint32 gss_context_time(OM_uint32 *minor_status, gss_ctx_id_t, OM_uint32 *time_rec) noexcept {
  // Here time_rec is the sole result and therefore required, unlike in the two calls that
  // establish a context, where it may be null.
  if (minor_status == nullptr || time_rec == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *time_rec = 0;
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

OM_uint32 gss_inquire_context(OM_uint32 *minor_status, gss_ctx_id_t, gss_name_t *src_name, gss_name_t *targ_name,
                              OM_uint32 *lifetime_rec, gss_OID *mech_type, OM_uint32 *ctx_flags,
                              int *locally_initiated, int *open) noexcept {
  // Only the minor status is required. The seven results are optional, and a caller may pass null
  // for those it does not want.
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(src_name, GSS_C_NO_NAME);
  ClearOutput(targ_name, GSS_C_NO_NAME);
  ClearOutput(lifetime_rec, 0u);
  ClearOutput(mech_type, GSS_C_NO_OID);
  ClearOutput(ctx_flags, 0u);
  ClearOutput(locally_initiated, 0);
  ClearOutput(open, 0);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

OM_uint32 gss_wrap_size_limit(OM_uint32 *minor_status, gss_ctx_id_t, int, gss_qop_t, OM_uint32,
                              OM_uint32 *max_input_size) noexcept {
  // The limit is this call's only result, so it is required, and it is set to 0 so that no message
  // size appears to be allowed.
  if (minor_status == nullptr || max_input_size == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *max_input_size = 0;
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

// gss_delete_sec_context()
//
// GSS_S_NO_CONTEXT: no handle can name a context of this library; the handle is left as it is and the
// optional output token is set empty.
OM_uint32 gss_delete_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t output_token) noexcept {
  // The output token is left out of this check because it is optional.
  if (minor_status == nullptr || context_handle == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearBuffer(output_token);
  return Fail(minor_status, GSS_S_NO_CONTEXT, secmech::kNoContexts);
}

// gss_export_sec_context(), gss_import_sec_context()
//
// GSS_S_UNAVAILABLE, with the token or the context handle set empty.
OM_uint32 gss_export_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t interprocess_token) noexcept {
  // All three pointers are required, but only the token is emptied; the caller's handle keeps its
  // value.
  if (minor_status == nullptr || context_handle == nullptr || interprocess_token == GSS_C_NO_BUFFER) {
    return GSS_S_CALL_INACCESSIBLE_WRITE;
  }
  ClearBuffer(interprocess_token);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

OM_uint32 gss_import_sec_context(OM_uint32 *minor_status, gss_buffer_t interprocess_token,
                                 gss_ctx_id_t *context_handle) noexcept {
  // The handle is this call's output, so it is required and is overwritten before the token is
  // looked at. An unreadable token therefore also leaves it at GSS_C_NO_CONTEXT.
  if (minor_status == nullptr || context_handle == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  *context_handle = GSS_C_NO_CONTEXT;
  if (Unreadable(interprocess_token)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoContexts);
}

// gss_get_mic(), gss_verify_mic(), gss_wrap(), gss_unwrap(), gss_seal(), gss_unseal()
//
// GSS_S_UNAVAILABLE: protecting a message needs an established context.  Output buffers are set empty, the
// optional confidentiality and protection-quality results to 0.
OM_uint32 gss_get_mic(OM_uint32 *minor_status, gss_ctx_id_t, gss_qop_t, gss_buffer_t message_buffer,
                      gss_buffer_t message_token) noexcept {
  // A missing token descriptor is a write error, since the token is the output here; the message
  // is an input, so its absence is a read error below.
  if (minor_status == nullptr || message_token == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearBuffer(message_token);
  if (Unreadable(message_buffer)) return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoProtection);
}

OM_uint32 gss_verify_mic(OM_uint32 *minor_status, gss_ctx_id_t, gss_buffer_t message_buffer,
                         gss_buffer_t token_buffer, gss_qop_t *qop_state) noexcept {
  // There is no output buffer to require, since the outcome of a verification is the status
  // itself.
  if (minor_status == nullptr) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(qop_state, 0u);
  // Both the message and its token must be readable. An empty message is acceptable, and neither
  // content is examined.
  if (Unreadable(message_buffer) || Unreadable(token_buffer)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoProtection);
}

OM_uint32 gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t, int, gss_qop_t, gss_buffer_t input_message_buffer,
                   int *conf_state, gss_buffer_t output_message_buffer) noexcept {
  // conf_state is not tested, because ClearOutput skips a null one.
  if (minor_status == nullptr || output_message_buffer == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearBuffer(output_message_buffer);
  ClearOutput(conf_state, 0);
  if (Unreadable(input_message_buffer)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoProtection);
}

OM_uint32 gss_unwrap(OM_uint32 *minor_status, gss_ctx_id_t, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, gss_qop_t *qop_state) noexcept {
  // Both state results are optional, so only the minor status and the output buffer can end the
  // call here.
  if (minor_status == nullptr || output_message_buffer == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearBuffer(output_message_buffer);
  ClearOutput(conf_state, 0);
  ClearOutput(qop_state, 0u);
  if (Unreadable(input_message_buffer)) {
    return Fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, secmech::kAbsentArgument);
  }
  return Fail(minor_status, GSS_S_UNAVAILABLE, secmech::kNoProtection);
}

// The same operation as gss_wrap with an int for the quality of protection. It adds no checks of
// its own, so pointer checks and clearing happen in gss_wrap.
OM_uint32 gss_seal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, int qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state,
                   gss_buffer_t output_message_buffer) noexcept {
  return gss_wrap(minor_status, context_handle, conf_req_flag, static_cast<gss_qop_t>(qop_req),
                  input_message_buffer, conf_state, output_message_buffer);
}

OM_uint32 gss_unseal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, int *qop_state) noexcept {
  // Repeats the check in gss_unwrap so that qop_state stays untouched when a required pointer is
  // missing, as the other outputs do.
  if (minor_status == nullptr || output_message_buffer == GSS_C_NO_BUFFER) return GSS_S_CALL_INACCESSIBLE_WRITE;
  ClearOutput(qop_state, 0);
  // qop_state points to an int, not to a gss_qop_t, so it is cleared here and null is passed on
  // instead of a converted pointer.
  return gss_unwrap(minor_status, context_handle, input_message_buffer, output_message_buffer, conf_state,
                    nullptr);
}

}  // extern "C"
