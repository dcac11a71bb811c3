/* The GSS-API library `secmech`, as this system uses it: the GSS-API version 2 C types in their 64-bit layout,
   the status codes, the constants callers pass, and the entry points the library offers.

   Define SECMECH_TYPES_ONLY before including this header to get the types and constants without the function
   declarations (for a module that defines functions of the same names itself). */
#ifndef CONTRACTS_SECMECH_H_
#define CONTRACTS_SECMECH_H_

#include <stddef.h>
#include <stdint.h>

#include "contracts/error_table.h"
#include "contracts/quenwick.h"

#ifdef __cplusplus
#define SECMECH_NOEXCEPT noexcept
extern "C" {
#else
#define SECMECH_NOEXCEPT
#endif

typedef uint32_t OM_uint32;

/* An object identifier: the content octets of its DER encoding (no tag, no length octets).  16 bytes: the
   32-bit length, 4 bytes of padding, the address of the octets. */
typedef struct gss_OID_desc_struct {
  OM_uint32 length;
  void *elements;
} gss_OID_desc, *gss_OID;
typedef const gss_OID_desc *gss_const_OID;

/* A set of object identifiers: `count` descriptors in one contiguous array.  16 bytes. */
typedef struct gss_OID_set_desc_struct {
  size_t count;
  gss_OID elements;
} gss_OID_set_desc, *gss_OID_set;

/* A counted block of bytes.  Buffers the library hands out are released with gss_release_buffer. */
typedef struct gss_buffer_desc_struct {
  size_t length;
  void *value;
} gss_buffer_desc, *gss_buffer_t;

/* Opaque handles. */
typedef struct gss_name_struct *gss_name_t;
typedef struct gss_cred_id_struct *gss_cred_id_t;
typedef struct gss_ctx_id_struct *gss_ctx_id_t;

typedef int gss_cred_usage_t;
typedef OM_uint32 gss_qop_t;

/* Channel bindings. */
typedef struct gss_channel_bindings_struct {
  OM_uint32 initiator_addrtype;
  gss_buffer_desc initiator_address;
  OM_uint32 acceptor_addrtype;
  gss_buffer_desc acceptor_address;
  gss_buffer_desc application_data;
} *gss_channel_bindings_t;

/* --- Constants ------------------------------------------------------------------------------------------ */

/* Context flags. */
#define GSS_C_DELEG_FLAG 1
#define GSS_C_MUTUAL_FLAG 2
#define GSS_C_REPLAY_FLAG 4
#define GSS_C_SEQUENCE_FLAG 8
#define GSS_C_CONF_FLAG 16
#define GSS_C_INTEG_FLAG 32
#define GSS_C_ANON_FLAG 64
#define GSS_C_PROT_READY_FLAG 128
#define GSS_C_TRANS_FLAG 256

/* Credential usage. */
#define GSS_C_BOTH 0
#define GSS_C_INITIATE 1
#define GSS_C_ACCEPT 2

/* Status types of gss_display_status. */
#define GSS_C_GSS_CODE 1
#define GSS_C_MECH_CODE 2

/* Address families of channel bindings. */
#define GSS_C_AF_UNSPEC 0
#define GSS_C_AF_LOCAL 1
#define GSS_C_AF_INET 2
#define GSS_C_AF_NULLADDR 255

/* Empty values. */
#define GSS_C_NO_NAME ((gss_name_t)0)
#define GSS_C_NO_BUFFER ((gss_buffer_t)0)
#define GSS_C_NO_OID ((gss_OID)0)
#define GSS_C_NO_OID_SET ((gss_OID_set)0)
#define GSS_C_NO_CONTEXT ((gss_ctx_id_t)0)
#define GSS_C_NO_CREDENTIAL ((gss_cred_id_t)0)
#define GSS_C_NO_CHANNEL_BINDINGS ((gss_channel_bindings_t)0)
#define GSS_C_EMPTY_BUFFER {0, NULL}
#define GSS_C_NULL_OID GSS_C_NO_OID
#define GSS_C_NULL_OID_SET GSS_C_NO_OID_SET

#define GSS_C_QOP_DEFAULT 0
#define GSS_C_INDEFINITE ((OM_uint32)0xFFFFFFFFul)

/* --- Status codes --------------------------------------------------------------------------------------- */

/* A major status holds a calling error (bits 24-31), a routine error (bits 16-23) and supplementary
   information bits (0-15). */
#define GSS_C_CALLING_ERROR_OFFSET 24
#define GSS_C_ROUTINE_ERROR_OFFSET 16
#define GSS_C_SUPPLEMENTARY_OFFSET 0
#define GSS_C_CALLING_ERROR_MASK ((OM_uint32)0377ul)
#define GSS_C_ROUTINE_ERROR_MASK ((OM_uint32)0377ul)
#define GSS_C_SUPPLEMENTARY_MASK ((OM_uint32)0177777ul)

#define GSS_CALLING_ERROR(x) ((x) & (GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET))
#define GSS_ROUTINE_ERROR(x) ((x) & (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET))
#define GSS_SUPPLEMENTARY_INFO(x) ((x) & (GSS_C_SUPPLEMENTARY_MASK << GSS_C_SUPPLEMENTARY_OFFSET))
#define GSS_ERROR(x) \
  ((x) & ((GSS_C_CALLING_ERROR_MASK << GSS_C_CALLING_ERROR_OFFSET) | \
          (GSS_C_ROUTINE_ERROR_MASK << GSS_C_ROUTINE_ERROR_OFFSET)))

#define GSS_S_COMPLETE 0

/* Calling errors. */
#define GSS_S_CALL_INACCESSIBLE_READ (((OM_uint32)1ul) << GSS_C_CALLING_ERROR_OFFSET)
#define GSS_S_CALL_INACCESSIBLE_WRITE (((OM_uint32)2ul) << GSS_C_CALLING_ERROR_OFFSET)
#define GSS_S_CALL_BAD_STRUCTURE (((OM_uint32)3ul) << GSS_C_CALLING_ERROR_OFFSET)

/* Routine errors. */
#define GSS_S_BAD_MECH (((OM_uint32)1ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_NAME (((OM_uint32)2ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_NAMETYPE (((OM_uint32)3ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_BINDINGS (((OM_uint32)4ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_STATUS (((OM_uint32)5ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_SIG (((OM_uint32)6ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_MIC GSS_S_BAD_SIG
#define GSS_S_NO_CRED (((OM_uint32)7ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_NO_CONTEXT (((OM_uint32)8ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DEFECTIVE_TOKEN (((OM_uint32)9ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DEFECTIVE_CREDENTIAL (((OM_uint32)10ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_CREDENTIALS_EXPIRED (((OM_uint32)11ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_CONTEXT_EXPIRED (((OM_uint32)12ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_FAILURE (((OM_uint32)13ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_BAD_QOP (((OM_uint32)14ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_UNAUTHORIZED (((OM_uint32)15ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_UNAVAILABLE (((OM_uint32)16ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_DUPLICATE_ELEMENT (((OM_uint32)17ul) << GSS_C_ROUTINE_ERROR_OFFSET)
#define GSS_S_NAME_NOT_MN (((OM_uint32)18ul) << GSS_C_ROUTINE_ERROR_OFFSET)

/* Supplementary information bits. */
#define GSS_S_CONTINUE_NEEDED (((OM_uint32)1ul) << (GSS_C_SUPPLEMENTARY_OFFSET + 0))
#define GSS_S_DUPLICATE_TOKEN (((OM_uint32)1ul) << (GSS_C_SUPPLEMENTARY_OFFSET + 1))
#define GSS_S_OLD_TOKEN (((OM_uint32)1ul) << (GSS_C_SUPPLEMENTARY_OFFSET + 2))
#define GSS_S_UNSEQ_TOKEN (((OM_uint32)1ul) << (GSS_C_SUPPLEMENTARY_OFFSET + 3))
#define GSS_S_GAP_TOKEN (((OM_uint32)1ul) << (GSS_C_SUPPLEMENTARY_OFFSET + 4))

/* --- Object identifiers the library knows, as content octets -------------------------------------------
   The library exports no descriptors; callers build their own from these (length = sizeof - 1). */

#define SECMECH_OID_NT_USER_NAME "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01"         /* 1.2.840.113554.1.2.1.1 */
#define SECMECH_OID_NT_MACHINE_UID_NAME "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x02"  /* 1.2.840.113554.1.2.1.2 */
#define SECMECH_OID_NT_STRING_UID_NAME "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x03"   /* 1.2.840.113554.1.2.1.3 */
#define SECMECH_OID_NT_HOSTBASED_SERVICE "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04" /* 1.2.840.113554.1.2.1.4 */
#define SECMECH_OID_NT_HOSTBASED_SERVICE_X "\x2b\x06\x01\x05\x06\x02"               /* 1.3.6.1.5.6.2 */
#define SECMECH_OID_NT_ANONYMOUS "\x2b\x06\x01\x05\x06\x03"                         /* 1.3.6.1.5.6.3 */
#define SECMECH_OID_NT_EXPORT_NAME "\x2b\x06\x01\x05\x06\x04"                       /* 1.3.6.1.5.6.4 */
#define SECMECH_OID_KRB5_NT_PRINCIPAL_NAME "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01" /* 1.2.840.113554.1.2.2.1 */
/* The name is given as the address of a krb5_principal variable (buffer length at least one address). */
#define SECMECH_OID_KRB5_NT_PRINCIPAL "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x02"   /* 1.2.840.113554.1.2.2.2 */
#define SECMECH_OID_KRB5_MECHANISM "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"          /* 1.2.840.113554.1.2.2 */
#define SECMECH_OID_KRB5_MECHANISM_OLD "\x2b\x05\x01\x05\x02"                      /* 1.3.5.1.5.2 */
#define SECMECH_OID_KRB5_MECHANISM_WRONG "\x2a\x86\x48\x82\xf7\x12\x01\x02\x02"    /* 1.2.840.48018.1.2.2 */

#ifndef SECMECH_TYPES_ONLY

/* --- Names ---------------------------------------------------------------------------------------------- */

/* gss_import_name() makes a name released with gss_release_name.  Name types: user name, host-based service
   (both forms), Kerberos principal name, Kerberos principal object, exported name, and GSS_C_NO_OID for the
   Kerberos principal syntax. */
OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer, gss_OID input_name_type,
                          gss_name_t *output_name) SECMECH_NOEXCEPT;
OM_uint32 gss_display_name(OM_uint32 *minor_status, gss_name_t input_name, gss_buffer_t output_name_buffer,
                           gss_OID *output_name_type) SECMECH_NOEXCEPT;
OM_uint32 gss_compare_name(OM_uint32 *minor_status, gss_name_t name1, gss_name_t name2,
                           int *name_equal) SECMECH_NOEXCEPT;
OM_uint32 gss_duplicate_name(OM_uint32 *minor_status, gss_name_t src_name,
                             gss_name_t *dest_name) SECMECH_NOEXCEPT;
OM_uint32 gss_canonicalize_name(OM_uint32 *minor_status, gss_name_t input_name, gss_OID mech_type,
                                gss_name_t *output_name) SECMECH_NOEXCEPT;
OM_uint32 gss_export_name(OM_uint32 *minor_status, gss_name_t input_name,
                          gss_buffer_t exported_name) SECMECH_NOEXCEPT;
OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name) SECMECH_NOEXCEPT;

/* --- Buffers, object identifiers and sets ---------------------------------------------------------------- */

OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer) SECMECH_NOEXCEPT;
/* Nonzero when both are absent or both have the same octets. */
int gss_oid_equal(gss_const_OID first, gss_const_OID second) SECMECH_NOEXCEPT;
OM_uint32 gss_oid_to_str(OM_uint32 *minor_status, gss_OID oid, gss_buffer_t oid_str) SECMECH_NOEXCEPT;
OM_uint32 gss_release_oid(OM_uint32 *minor_status, gss_OID *oid) SECMECH_NOEXCEPT;
OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *oid_set) SECMECH_NOEXCEPT;
OM_uint32 gss_add_oid_set_member(OM_uint32 *minor_status, gss_OID member_oid,
                                 gss_OID_set *oid_set) SECMECH_NOEXCEPT;
OM_uint32 gss_test_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set set,
                                  int *present) SECMECH_NOEXCEPT;
OM_uint32 gss_release_oid_set(OM_uint32 *minor_status, gss_OID_set *set) SECMECH_NOEXCEPT;
OM_uint32 gss_indicate_mechs(OM_uint32 *minor_status, gss_OID_set *mech_set) SECMECH_NOEXCEPT;
OM_uint32 gss_inquire_names_for_mech(OM_uint32 *minor_status, gss_OID mechanism,
                                     gss_OID_set *name_types) SECMECH_NOEXCEPT;

/* --- Status texts ---------------------------------------------------------------------------------------- */

OM_uint32 gss_display_status(OM_uint32 *minor_status, OM_uint32 status_value, int status_type,
                             gss_OID mech_type, OM_uint32 *message_context,
                             gss_buffer_t status_string) SECMECH_NOEXCEPT;
/* Adds the library's minor-status table ("sctx") to `list` in the shared list form, once per list. */
void initialize_secctx_error_table_r(struct et_list **list) SECMECH_NOEXCEPT;

/* --- Credentials ----------------------------------------------------------------------------------------- */

OM_uint32 gss_acquire_cred(OM_uint32 *minor_status, gss_name_t desired_name, OM_uint32 time_req,
                           gss_OID_set desired_mechs, gss_cred_usage_t cred_usage, gss_cred_id_t *output_cred_handle,
                           gss_OID_set *actual_mechs, OM_uint32 *time_rec) SECMECH_NOEXCEPT;
OM_uint32 gss_add_cred(OM_uint32 *minor_status, gss_cred_id_t input_cred_handle, gss_name_t desired_name,
                       gss_OID desired_mech, gss_cred_usage_t cred_usage, OM_uint32 initiator_time_req,
                       OM_uint32 acceptor_time_req, gss_cred_id_t *output_cred_handle, gss_OID_set *actual_mechs,
                       OM_uint32 *initiator_time_rec, OM_uint32 *acceptor_time_rec) SECMECH_NOEXCEPT;
OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_name_t *name,
                           OM_uint32 *lifetime, gss_cred_usage_t *cred_usage,
                           gss_OID_set *mechanisms) SECMECH_NOEXCEPT;
OM_uint32 gss_inquire_cred_by_mech(OM_uint32 *minor_status, gss_cred_id_t cred_handle, gss_OID mech_type,
                                   gss_name_t *name, OM_uint32 *initiator_lifetime, OM_uint32 *acceptor_lifetime,
                                   gss_cred_usage_t *cred_usage) SECMECH_NOEXCEPT;
OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred_handle) SECMECH_NOEXCEPT;

/* --- Security contexts ----------------------------------------------------------------------------------- */

OM_uint32 gss_init_sec_context(OM_uint32 *minor_status, gss_cred_id_t initiator_cred_handle,
                               gss_ctx_id_t *context_handle, gss_name_t target_name, gss_OID mech_type,
                               OM_uint32 req_flags, OM_uint32 time_req, gss_channel_bindings_t input_chan_bindings,
                               gss_buffer_t input_token, gss_OID *actual_mech_type, gss_buffer_t output_token,
                               OM_uint32 *ret_flags, OM_uint32 *time_rec) SECMECH_NOEXCEPT;
OM_uint32 gss_accept_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_cred_id_t acceptor_cred_handle, gss_buffer_t input_token_buffer,
                                 gss_channel_bindings_t input_chan_bindings, gss_name_t *src_name, gss_OID *mech_type,
                                 gss_buffer_t output_token, OM_uint32 *ret_flags, OM_uint32 *time_rec,
                                 gss_cred_id_t *delegated_cred_handle) SECMECH_NOEXCEPT;
OM_uint32 gss_process_context_token(OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                                    gss_buffer_t token_buffer) SECMECH_NOEXCEPT;
OM_uint32 gss_delete_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t output_token) SECMECH_NOEXCEPT;
OM_uint32 gss_context_time(OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                           OM_uint32 *time_rec) SECMECH_NOEXCEPT;
OM_uint32 gss_inquire_context(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_name_t *src_name,
                              gss_name_t *targ_name, OM_uint32 *lifetime_rec, gss_OID *mech_type,
                              OM_uint32 *ctx_flags, int *locally_initiated, int *open) SECMECH_NOEXCEPT;
OM_uint32 gss_wrap_size_limit(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag,
                              gss_qop_t qop_req, OM_uint32 req_output_size,
                              OM_uint32 *max_input_size) SECMECH_NOEXCEPT;
OM_uint32 gss_export_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                 gss_buffer_t interprocess_token) SECMECH_NOEXCEPT;
OM_uint32 gss_import_sec_context(OM_uint32 *minor_status, gss_buffer_t interprocess_token,
                                 gss_ctx_id_t *context_handle) SECMECH_NOEXCEPT;

/* --- Per-message protection ------------------------------------------------------------------------------ */

OM_uint32 gss_get_mic(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_qop_t qop_req,
                      gss_buffer_t message_buffer, gss_buffer_t message_token) SECMECH_NOEXCEPT;
OM_uint32 gss_verify_mic(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t message_buffer,
                         gss_buffer_t token_buffer, gss_qop_t *qop_state) SECMECH_NOEXCEPT;
OM_uint32 gss_wrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, gss_qop_t qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state,
                   gss_buffer_t output_message_buffer) SECMECH_NOEXCEPT;
OM_uint32 gss_unwrap(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, gss_qop_t *qop_state) SECMECH_NOEXCEPT;
/* The version 1 names of wrap and unwrap. */
OM_uint32 gss_seal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int conf_req_flag, int qop_req,
                   gss_buffer_t input_message_buffer, int *conf_state,
                   gss_buffer_t output_message_buffer) SECMECH_NOEXCEPT;
OM_uint32 gss_unseal(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t input_message_buffer,
                     gss_buffer_t output_message_buffer, int *conf_state, int *qop_state) SECMECH_NOEXCEPT;

/* --- Kerberos extensions --------------------------------------------------------------------------------- */

/* Sets the calling thread's credential-cache name (null: the core library's default) and, when `out_name` is
   not null, stores there the name that was in effect before; that text stays valid until the thread's next
   call and is never released by the caller. */
OM_uint32 gss_krb5_ccache_name(OM_uint32 *minor_status, const char *name, const char **out_name) SECMECH_NOEXCEPT;
OM_uint32 gss_krb5_copy_ccache(OM_uint32 *minor_status, gss_cred_id_t cred_handle,
                               krb5_ccache out_ccache) SECMECH_NOEXCEPT;
OM_uint32 gss_krb5_export_lucid_sec_context(OM_uint32 *minor_status, gss_ctx_id_t *context_handle,
                                            OM_uint32 version, void **kctx) SECMECH_NOEXCEPT;
OM_uint32 gss_krb5_free_lucid_sec_context(OM_uint32 *minor_status, void *kctx) SECMECH_NOEXCEPT;
OM_uint32 gss_krb5_set_allowable_enctypes(OM_uint32 *minor_status, gss_cred_id_t cred, OM_uint32 num_ktypes,
                                          krb5_enctype *ktypes) SECMECH_NOEXCEPT;
OM_uint32 krb5_gss_register_acceptor_identity(const char *keytab) SECMECH_NOEXCEPT;

/* --- Not offered by secmech ------------------------------------------------------------------------------
   Entry points that callers of the compatibility layer know, which that layer answers itself. */

OM_uint32 gss_str_to_oid(OM_uint32 *minor_status, gss_buffer_t oid_str, gss_OID *oid) SECMECH_NOEXCEPT;
OM_uint32 gss_sign(OM_uint32 *minor_status, gss_ctx_id_t context_handle, int qop_req, gss_buffer_t message_buffer,
                   gss_buffer_t message_token) SECMECH_NOEXCEPT;
OM_uint32 gss_verify(OM_uint32 *minor_status, gss_ctx_id_t context_handle, gss_buffer_t message_buffer,
                     gss_buffer_t token_buffer, int *qop_state) SECMECH_NOEXCEPT;
OM_uint32 gss_inquire_mechs_for_name(OM_uint32 *minor_status, gss_name_t input_name,
                                     gss_OID_set *mech_types) SECMECH_NOEXCEPT;
OM_uint32 gss_krb5_get_tkt_flags(OM_uint32 *minor_status, gss_ctx_id_t context_handle,
                                 krb5_flags *ticket_flags) SECMECH_NOEXCEPT;

#endif /* SECMECH_TYPES_ONLY */

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* CONTRACTS_SECMECH_H_ */
