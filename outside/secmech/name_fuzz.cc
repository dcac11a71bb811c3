// Fuzz target: arbitrary bytes as a name of each text type and as an exported-name token, and as the octets of
// an object identifier.  A name that imports must display, canonicalize, export, and import again from its
// token as an equal name; nothing may crash or leak.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>

#include "contracts/secmech.h"

namespace {

char user_octets[] = SECMECH_OID_NT_USER_NAME;
char hostbased_octets[] = SECMECH_OID_NT_HOSTBASED_SERVICE;
char hostbased_x_octets[] = SECMECH_OID_NT_HOSTBASED_SERVICE_X;
char principal_octets[] = SECMECH_OID_KRB5_NT_PRINCIPAL_NAME;
char export_octets[] = SECMECH_OID_NT_EXPORT_NAME;
char anonymous_octets[] = SECMECH_OID_NT_ANONYMOUS;
char mech_octets[] = SECMECH_OID_KRB5_MECHANISM;

gss_OID_desc user_type = {sizeof(user_octets) - 1, user_octets};
gss_OID_desc hostbased_type = {sizeof(hostbased_octets) - 1, hostbased_octets};
gss_OID_desc hostbased_x_type = {sizeof(hostbased_x_octets) - 1, hostbased_x_octets};
gss_OID_desc principal_type = {sizeof(principal_octets) - 1, principal_octets};
gss_OID_desc export_type = {sizeof(export_octets) - 1, export_octets};
gss_OID_desc anonymous_type = {sizeof(anonymous_octets) - 1, anonymous_octets};
gss_OID_desc mechanism = {sizeof(mech_octets) - 1, mech_octets};

// Name types the bytes may be read as; the principal-object type is left out, since its buffer carries an
// address by contract.
gss_OID const kTypes[] = {GSS_C_NO_OID,    &user_type,   &hostbased_type, &hostbased_x_type,
                          &principal_type, &export_type, &anonymous_type};

void Check(bool condition) {
  if (!condition) std::abort();
}

void RoundTrip(gss_name_t name) {
  OM_uint32 minor = 0;
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  Check(gss_display_name(&minor, name, &shown, nullptr) == GSS_S_COMPLETE);
  gss_release_buffer(&minor, &shown);

  gss_name_t canonical = GSS_C_NO_NAME;
  Check(gss_canonicalize_name(&minor, name, &mechanism, &canonical) == GSS_S_COMPLETE);
  gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
  Check(gss_export_name(&minor, canonical, &token) == GSS_S_COMPLETE);
  gss_name_t again = GSS_C_NO_NAME;
  Check(gss_import_name(&minor, &token, &export_type, &again) == GSS_S_COMPLETE);
  int equal = 0;
  Check(gss_compare_name(&minor, name, again, &equal) == GSS_S_COMPLETE && equal == 1);
  gss_release_name(&minor, &again);
  gss_release_buffer(&minor, &token);
  gss_release_name(&minor, &canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  gss_OID type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  gss_buffer_desc buffer = {size - 1, const_cast<uint8_t *>(data + 1)};
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &buffer, type, &name);
  Check((major == GSS_S_COMPLETE) == (name != GSS_C_NO_NAME));
  if (major == GSS_S_COMPLETE) RoundTrip(name);
  gss_release_name(&minor, &name);

  gss_OID_desc oid = {static_cast<OM_uint32>(size - 1), const_cast<uint8_t *>(data + 1)};
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  if (gss_oid_to_str(&minor, &oid, &text) == GSS_S_COMPLETE) Check(strlen(static_cast<char *>(text.value)) == text.length);
  gss_release_buffer(&minor, &text);
  return 0;
}
