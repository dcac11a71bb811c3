// gss_import_name: secmech's, with one adaptation for names given as principal objects.
#include <stdint.h>
#include <string.h>

#include "contracts/secmech.h"
#include "platform/partner.h"
#include "shims/common/shim_debug.h"
#include "shims/mechfront/mechfront.h"

QW_PARTNER_FUNCTION(partner_gss_import_name, gss_import_name, "SECMECH_1", OM_uint32,
                    (OM_uint32 *, gss_buffer_t, gss_OID, gss_name_t *));
QW_PARTNER_FUNCTION(partner_gss_oid_equal, gss_oid_equal, "SECMECH_1", int, (gss_const_OID, gss_const_OID));

namespace {

// Where a principal object of the form callers hand in keeps what secmech takes as the principal.
constexpr uintptr_t kPrincipalOffset = 40;

// Refuse()
//
// The answer to a principal-object name that cannot be read: `major`, with the minor status cleared and no
// name made.
OM_uint32 Refuse(OM_uint32 major, OM_uint32 *minor_status, gss_name_t *output_name) {
  if (minor_status != nullptr) *minor_status = 0;
  if (output_name != nullptr) *output_name = GSS_C_NO_NAME;
  return major;
}

}  // namespace

extern "C" {

OM_uint32 mechfront_gss_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer,
                                    gss_OID input_name_type, gss_name_t *output_name) noexcept
    QW_EXPORT_NAME(gss_import_name);

// gss_import_name()
//
// secmech's gss_import_name with the caller's arguments, except for the principal-object name type (by value,
// against what gss_nt_krb5_principal holds now): then the buffer's data is the address of a principal object,
// and secmech receives a buffer of this function's own with the caller's length and that address plus 40. The
// caller's descriptor is never changed.  For that name type an absent buffer or value gives
// GSS_S_CALL_INACCESSIBLE_READ, and data shorter than an address or a null object address GSS_S_BAD_NAME,
// without reading through the pointer or calling secmech.  Every other status, the minor status and the
// output name are secmech's.
OM_uint32 mechfront_gss_import_name(OM_uint32 *minor_status, gss_buffer_t input_name_buffer,
                                    gss_OID input_name_type, gss_name_t *output_name) noexcept {
  shim_debug_print("Wendlow: %s entered", "mit_gss_import_name");
  if (!partner_gss_oid_equal(input_name_type, gss_nt_krb5_principal)) {
    return partner_gss_import_name(minor_status, input_name_buffer, input_name_type, output_name);
  }
  if (input_name_buffer == GSS_C_NO_BUFFER || input_name_buffer->value == nullptr) {
    return Refuse(GSS_S_CALL_INACCESSIBLE_READ, minor_status, output_name);
  }
  if (input_name_buffer->length < sizeof(void *)) return Refuse(GSS_S_BAD_NAME, minor_status, output_name);
  uintptr_t object = 0;
  memcpy(&object, input_name_buffer->value, sizeof object);  // The data need not be aligned.
  if (object == 0) return Refuse(GSS_S_BAD_NAME, minor_status, output_name);
  gss_buffer_desc adapted = {input_name_buffer->length, reinterpret_cast<void *>(object + kPrincipalOffset)};
  return partner_gss_import_name(minor_status, &adapted, input_name_type, output_name);
}

}  // extern "C"
