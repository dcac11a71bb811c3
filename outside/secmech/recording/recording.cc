// The recording double of secmech (tests only): every entry point records its arguments and answers a value
// derived from its sequence number; see recording.h for what a test can rely on.
#include "outside/secmech/recording/recording.h"

#include <string.h>

#include <atomic>
#include <initializer_list>

#include "outside/secmech/internal/oid.h"

namespace {

// These entry points do no security work: they log each call in a fixed table and answer with a
// number made from the call's position. Claim takes the next slot and stores name and arguments,
// Answer adds the statuses, and Record joins the two for the functions that need nothing more. The
// import, comparison and error-table functions call Claim directly because they keep extra data or
// return something else. The table and its atomic counter are shared by the whole process, so a
// test clears the count, makes its calls and then reads the records back.
constexpr size_t kCapacity = 1024;
// The sequence number is added to each base: the first call returns 0x5E000001 and writes the
// minor status 0x3C000001. A test can thus tell which call an answer came from and whether the two
// statuses were swapped. The result is not GSS_S_COMPLETE, so a caller that checks for success
// takes its failure path.
constexpr OM_uint32 kResultBase = 0x5E000000;
constexpr OM_uint32 kMinorBase = 0x3C000000;

// Both objects are initialized at compile time, so a call made from another module's static
// constructor already finds a usable table and counter.
constinit secmech_recorded_call calls[kCapacity] = {};
constinit std::atomic<size_t> call_count{0};

// Claims the next record and fills in what every entry point records.  Returns the record, or null when
// the record is full (the call is still counted); *sequence receives the call's number either way.
secmech_recorded_call *Claim(const char *name, std::initializer_list<uint64_t> arguments, uint32_t *sequence) {
  // fetch_add returns the old value, so concurrent callers get different slots. Index 0 becomes
  // sequence 1.
  size_t index = call_count.fetch_add(1);
  *sequence = static_cast<uint32_t>(index + 1);
  // Call 1025 has index 1024 and finds no slot, but its sequence number is already set, so the
  // caller still gets its own answer.
  if (index >= kCapacity) return nullptr;
  secmech_recorded_call *call = &calls[index];
  // After a clear the slots are used again, so the old contents must go. The zeros also serve as
  // defaults for fields an entry point does not set, such as has_buffer.
  memset(call, 0, sizeof(*call));
  // Copying one byte less than the field holds leaves the final zero from memset in place, so a
  // long name is cut but still terminated.
  strncpy(call->name, name, sizeof(call->name) - 1);
  call->sequence = *sequence;
  for (uint64_t argument : arguments) {
    // Arguments beyond the array's size are dropped, and argument_count tells how many were
    // stored.
    if (call->argument_count == sizeof(call->arguments) / sizeof(call->arguments[0])) break;
    call->arguments[call->argument_count++] = argument;
  }
  return call;
}

// Records a call, writes the minor status when there is a variable for it, and returns the major status.
OM_uint32 Answer(secmech_recorded_call *call, uint32_t sequence, OM_uint32 *minor_status) {
  // Computed from the sequence number and not from the record, so a call that found the table full
  // is answered the same way.
  OM_uint32 result = kResultBase + sequence;
  if (minor_status != nullptr) *minor_status = kMinorBase + sequence;
  if (call != nullptr) {
    call->result = result;
    // Tells a caller that passed no minor status apart from one that did; without a variable,
    // minor is recorded as 0.
    call->minor_written = minor_status != nullptr;
    call->minor = minor_status != nullptr ? *minor_status : 0;
  }
  return result;
}

// The minor status pointer has a parameter of its own because Answer writes through it, and that
// parameter is not recorded. Entry points therefore pass it twice, the second time as the first
// recorded argument. Leaving out the second one would shift the recorded arguments by one place.
// The braced list keeps them in the order given.
template <typename... Arguments>
OM_uint32 Record(const char *name, OM_uint32 *minor_status, Arguments... arguments) {
  uint32_t sequence = 0;
  secmech_recorded_call *call = Claim(name, {secmech_recording_word(arguments)...}, &sequence);
  return Answer(call, sequence, minor_status);
}

}  // namespace

extern "C" {

// Counts calls, not stored records: after 1030 calls it answers 1030, while only indexes 0 to 1023
// can be read.
size_t secmech_recording_count(void) noexcept { return call_count.load(); }

// Returns 1 and copies the record, or returns 0 and leaves *call alone when the index has not been
// reached or lies beyond the table. Claim raises the count before it fills the slot, so read only
// after the calls of interest have returned.
int secmech_recording_get(size_t index, secmech_recorded_call *call) noexcept {
  if (call == nullptr || index >= call_count.load() || index >= kCapacity) return 0;
  *call = calls[index];
  return 1;
}

// Only the counter is reset; old records become unreachable and are wiped when Claim reuses their
// slots. Numbering starts again at 1, so answers from before and after a clear can be equal. No
// recorded call should be running meanwhile.
void secmech_recording_clear(void) noexcept { call_count.store(0); }

// Written out instead of using Record because the buffer descriptor is kept too. A caller may pass
// a descriptor from its own stack, as the probe does with its adapted one, and the recorded
// address would be useless once that caller returned.
OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer, gss_OID input_name_type,
                          gss_name_t *output_name) noexcept {
  uint32_t sequence = 0;
  secmech_recorded_call *call = Claim(
      __func__, {secmech_recording_word(minor_status), secmech_recording_word(input_name_buffer),
                 secmech_recording_word(input_name_type), secmech_recording_word(output_name)},
      &sequence);
  if (call != nullptr && input_name_buffer != GSS_C_NO_BUFFER) {
    call->has_buffer = 1;
    // Copies the length and the address, not the octets behind it, so a test can check what was
    // handed over without the address having to be readable.
    call->buffer = *input_name_buffer;
  }
  return Answer(call, sequence, minor_status);
}

// Gives a real comparison, since callers branch on it: the probe adapts a buffer only when the
// types are equal, and a made-up nonzero answer would send every type down that path. The call is
// numbered as well, so one probe import leaves two records, the comparison first and then the
// import.
int gss_oid_equal(gss_const_OID first, gss_const_OID second) noexcept {
  uint32_t sequence = 0;
  secmech_recorded_call *call =
      Claim(__func__, {secmech_recording_word(first), secmech_recording_word(second)}, &sequence);
  int equal = secmech::OidEqual(first, second) ? 1 : 0;
  // The record holds 0 or 1 here instead of a value built from kResultBase, and its minor status
  // fields stay zero.
  if (call != nullptr) call->result = static_cast<uint64_t>(equal);
  return equal;
}

// There is no status to return, so Answer is not used and the recorded result stays 0. The list
// itself is not touched.
void initialize_secctx_error_table_r(struct et_list **list) noexcept {
  uint32_t sequence = 0;
  Claim(__func__, {secmech_recording_word(list)}, &sequence);
}

// This function has no minor status parameter, so null is passed for it: nothing is written, and
// keytab is the first recorded argument. The caller still gets a numbered result.
OM_uint32 krb5_gss_register_acceptor_identity(const char *keytab) noexcept {
  return Record(__func__, nullptr, keytab);
}

// Arguments are recorded in parameter order, with the minor status pointer first. Apart from the
// minor status no output is written, here and in the other functions built on Record: handles,
// flags and tokens keep what the caller put there, so the caller must initialize them before
// reading them.
OM_uint32 gss_accept_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_cred_id_t acceptor_cred_handle, gss_buffer_t input_token_buffer,
                                 gss_channel_bindings_t input_chan_bindings, gss_name_t *src_name, gss_OID *mech_type,
                                 gss_buffer_t output_token, OM_uint32 *ret_flags, OM_uint32 *time_rec,
                                 gss_cred_id_t *delegated_cred_handle) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, acceptor_cred_handle, input_token_buffer,
                input_chan_bindings, src_name, mech_type, output_token, ret_flags, time_rec, delegated_cred_handle);
}

// Times and the usage are passed by value while the handles and outputs are addresses, so a test
// can compare the former with plain numbers and the latter with the pointers it passed.
OM_uint32 gss_acquire_cred(OM_uint32 *minor_status, gss_name_t desired_name, OM_uint32 time_req,
                           gss_OID_set desired_mechs, gss_cred_usage_t cred_usage, gss_cred_id_t *output_cred_handle,
                           gss_OID_set *actual_mechs, OM_uint32 *time_rec) noexcept {
  return Record(__func__, minor_status, minor_status, desired_name, time_req, desired_mechs, cred_usage,
                output_cred_handle, actual_mechs, time_rec);
}

OM_uint32 gss_add_cred(OM_uint32 *minor_status, gss_cred_id_t input_cred_handle, gss_name_t desired_name,
                       gss_OID desired_mech, gss_cred_usage_t cred_usage, OM_uint32 initiator_time_req,
                       OM_uint32 acceptor_time_req, gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                       OM_uint32 *initiator_time_rec, OM_uint32 *acceptor_time_rec) noexcept {
  return Record(__func__, minor_status, minor_status, input_cred_handle, desired_name, desired_mech, cred_usage,
                initiator_time_req, acceptor_time_req, output_cred_handle, actual_mechs, initiator_time_rec,
                acceptor_time_rec);
}

// The set is not changed, so a count read afterwards is the old one.
OM_uint32 gss_add_oid_set_member(OM_uint32 *minor_status, gss_OID member_oid, gss_OID_set *oid_set) noexcept {
  return Record(__func__, minor_status, minor_status, member_oid, oid_set);
}

OM_uint32 gss_canonicalize_name(OM_uint32 *minor_status, gss_name_t input_name, gss_OID mech_type,
                                gss_name_t *output_name) noexcept {
  return Record(__func__, minor_status, minor_status, input_name, mech_type, output_name);
}

OM_uint32 gss_compare_name(OM_uint32 *minor_status, gss_name_t name1, gss_name_t name2, int *name_equal) noexcept {
  return Record(__func__, minor_status, minor_status, name1, name2, name_equal);
}

OM_uint32 gss_context_time(OM_uint32 *minor_status, gss_ctx_id_t context_handle, OM_uint32 *time_rec) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, time_rec);
}

// No set is created: *oid_set keeps its earlier value, and a caller that does not check the result
// would go on with that.
OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *oid_set) noexcept {
  return Record(__func__, minor_status, minor_status, oid_set);
}

OM_uint32 gss_delete_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t output_token) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, output_token);
}

OM_uint32 gss_display_name(OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t output_name_buffer,
                           gss_OID *output_name_type) noexcept {
  return Record(__func__, minor_status, minor_status, input_name, output_name_buffer, output_name_type);
}

// Neither the text nor *message_context is written, so a caller that loops until the context
// becomes 0 ends only if it was 0 already or if it stops on the failing status.
OM_uint32 gss_display_status(OM_uint32 *minor_status, OM_uint32 status_value, int status_type, gss_OID mech_type,
                             OM_uint32 *message_context, gss_buffer_t status_string) noexcept {
  return Record(__func__, minor_status, minor_status, status_value, status_type, mech_type, message_context,
                status_string);
}

OM_uint32 gss_duplicate_name(OM_uint32 *minor_status, gss_name_t src_name, gss_name_t *dest_name) noexcept {
  return Record(__func__, minor_status, minor_status, src_name, dest_name);
}

OM_uint32 gss_export_name(OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t exported_name) noexcept {
  return Record(__func__, minor_status, minor_status, input_name, exported_name);
}

OM_uint32 gss_export_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t interprocess_token) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, interprocess_token);
}

OM_uint32 gss_get_mic(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_qop_t qop_req,
                      gss_buffer_t message_buffer, gss_buffer_t message_token) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, qop_req, message_buffer, message_token);
}

OM_uint32 gss_import_sec_context(OM_uint32 *minor_status, gss_buffer_t interprocess_token,
                                 gss_ctx_id_t *context_handle) noexcept {
  return Record(__func__, minor_status, minor_status, interprocess_token, context_handle);
}

OM_uint32 gss_indicate_mechs(OM_uint32 *minor_status, gss_OID_set *mech_set) noexcept {
  return Record(__func__, minor_status, minor_status, mech_set);
}

// With thirteen arguments this is the longest list here, so it is the first to be affected if the
// argument array in the record is made smaller.
OM_uint32 gss_init_sec_context(OM_uint32 *minor_status, gss_cred_id_t initiator_cred_handle,
                               gss_ctx_id_t *context_handle, gss_name_t target_name, gss_OID mech_type,
                               OM_uint32 req_flags, OM_uint32 time_req, gss_channel_bindings_t input_chan_bindings,
                               gss_buffer_t input_token, gss_OID *actual_mech_type, gss_buffer_t output_token,
                               OM_uint32 *ret_flags, OM_uint32 *time_rec) noexcept {
  return Record(__func__, minor_status, minor_status, initiator_cred_handle, context_handle, target_name, mech_type,
                req_flags, time_req, input_chan_bindings, input_token, actual_mech_type, output_token, ret_flags,
                time_rec);
}

OM_uint32 gss_inquire_context(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_name_t *src_name,
                              gss_name_t *targ_name, OM_uint32 *lifetime_rec, gss_OID *mech_type,
                              OM_uint32 *ctx_flags, int *locally_initiated, int *open) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, src_name, targ_name, lifetime_rec, mech_type,
                ctx_flags, locally_initiated, open);
}

OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_name_t *name,
                           OM_uint32 *lifetime, gss_cred_usage_t *cred_usage, gss_OID_set *mechanisms) noexcept {
  return Record(__func__, minor_status, minor_status, cred_handle, name, lifetime, cred_usage, mechanisms);
}

OM_uint32 gss_inquire_cred_by_mech(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_OID mech_type,
                                   gss_name_t *name, OM_uint32 *initiator_lifetime, OM_uint32 *acceptor_lifetime,
                                   gss_cred_usage_t *cred_usage) noexcept {
  return Record(__func__, minor_status, minor_status, cred_handle, mech_type, name, initiator_lifetime,
                acceptor_lifetime, cred_usage);
}

OM_uint32 gss_inquire_names_for_mech(OM_uint32 *minor_status, gss_OID mechanism, gss_OID_set *name_types) noexcept {
  return Record(__func__, minor_status, minor_status, mechanism, name_types);
}

// The name is recorded as an address, not as text, so a test compares it with the pointer it
// passed. *out_name is not set.
OM_uint32 gss_krb5_ccache_name(OM_uint32 *minor_status, const char *name, const char **out_name) noexcept {
  return Record(__func__, minor_status, minor_status, name, out_name);
}

OM_uint32 gss_krb5_copy_ccache(OM_uint32 *minor_status, gss_cred_id_t cred_handle, krb5_ccache out_ccache) noexcept {
  return Record(__func__, minor_status, minor_status, cred_handle, out_ccache);
}

OM_uint32 gss_krb5_export_lucid_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                            OM_uint32 version, void **kctx) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, version, kctx);
}

// The memory behind kctx is not freed; whoever made it for the test still owns it.
OM_uint32 gss_krb5_free_lucid_sec_context(OM_uint32 *minor_status, void *kctx) noexcept {
  return Record(__func__, minor_status, minor_status, kctx);
}

OM_uint32 gss_krb5_set_allowable_enctypes(OM_uint32 *minor_status, gss_cred_id_t cred, OM_uint32 num_ktypes,
                                          krb5_enctype *ktypes) noexcept {
  return Record(__func__, minor_status, minor_status, cred, num_ktypes, ktypes);
}

OM_uint32 gss_oid_to_str(OM_uint32 *minor_status, gss_OID oid, gss_buffer_t oid_str) noexcept {
  return Record(__func__, minor_status, minor_status, oid, oid_str);
}

OM_uint32 gss_process_context_token(OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                                    gss_buffer_t token_buffer) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, token_buffer);
}

// The buffer is neither freed nor emptied, so a test may pass any address and look at the
// descriptor afterwards unchanged.
OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer) noexcept {
  return Record(__func__, minor_status, minor_status, buffer);
}

OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred_handle) noexcept {
  return Record(__func__, minor_status, minor_status, cred_handle);
}

OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name) noexcept {
  return Record(__func__, minor_status, minor_status, name);
}

OM_uint32 gss_release_oid(OM_uint32 *minor_status, gss_OID *oid) noexcept {
  return Record(__func__, minor_status, minor_status, oid);
}

// The caller's handle is not cleared as a real release would do, so releasing the same variable
// twice records the same argument twice.
OM_uint32 gss_release_oid_set(OM_uint32 *minor_status, gss_OID_set *set) noexcept {
  return Record(__func__, minor_status, minor_status, set);
}

// Recorded under its own name and not forwarded to gss_wrap, so a test can see which of the two
// was called. The difference in the signature is the plain int used for qop_req.
OM_uint32 gss_seal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, int qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state, gss_buffer_t output_message_buffer) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer,
                conf_state, output_message_buffer);
}

// *present is not written, so a caller sees the value it set beforehand, whatever the set holds.
OM_uint32 gss_test_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set set, int *present) noexcept {
  return Record(__func__, minor_status, minor_status, member, set, present);
}

// The outputs come in the order message, conf_state, qop_state, which differs from gss_seal, where
// conf_state precedes the output buffer. The recorded positions follow each signature.
OM_uint32 gss_unseal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, int *qop_state) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, input_message_buffer, output_message_buffer,
                conf_state, qop_state);
}

OM_uint32 gss_unwrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, gss_qop_t *qop_state) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, input_message_buffer, output_message_buffer,
                conf_state, qop_state);
}

OM_uint32 gss_verify_mic(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t message_buffer,
                         gss_buffer_t token_buffer, gss_qop_t *qop_state) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, message_buffer, token_buffer, qop_state);
}

// The probe exports a function of the same name that passes its call on to this one. One record
// with unchanged arguments and this call's numbered result shows that the call arrived here once
// and did not return to the probe.
OM_uint32 gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state, gss_buffer_t output_message_buffer) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, conf_req_flag, qop_req, input_message_buffer,
                conf_state, output_message_buffer);
}

// No limit is computed: *max_input_size keeps the caller's value, and req_output_size is only
// recorded.
OM_uint32 gss_wrap_size_limit(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag,
                              gss_qop_t qop_req, OM_uint32 req_output_size, OM_uint32 *max_input_size) noexcept {
  return Record(__func__, minor_status, minor_status, context_handle, conf_req_flag, qop_req, req_output_size,
                max_input_size);
}

}  // extern "C"
