// The object identifiers that mechfront exports as data, for programs and tests that read them.  The entry
// points are those of contracts/secmech.h under the same names.
//
// Each name-type and mechanism constant is a pointer variable holding the address of a descriptor; names of
// one identifier share one descriptor (GSS_C_NT_USER_NAME, GSS_KRB5_NT_USER_NAME and gss_nt_user_name hold
// the same address).  krb5_gss_oid_array is an array of seven descriptors of its own, the last one empty
// (length 0, no octets); the three mechanism sets point into it.  None of it is ever released.
#ifndef SHIMS_MECHFRONT_MECHFRONT_H_
#define SHIMS_MECHFRONT_MECHFRONT_H_

#include "contracts/secmech.h"
#include "platform/linkage.h"

// Exported data is imported explicitly on Windows; the library's own sources define MECHFRONT_BUILDING.
#if defined(MECHFRONT_BUILDING)
#define MECHFRONT_DATA
#else
#define MECHFRONT_DATA QW_DLLIMPORT
#endif

extern "C" {

// 1.2.840.113554.1.2.1.1, user name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_USER_NAME;
extern MECHFRONT_DATA gss_OID GSS_KRB5_NT_USER_NAME;
extern MECHFRONT_DATA gss_OID gss_nt_user_name;
// 1.2.840.113554.1.2.1.2, machine UID name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_MACHINE_UID_NAME;
extern MECHFRONT_DATA gss_OID GSS_KRB5_NT_MACHINE_UID_NAME;
extern MECHFRONT_DATA gss_OID gss_nt_machine_uid_name;
// 1.2.840.113554.1.2.1.3, string UID name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_STRING_UID_NAME;
extern MECHFRONT_DATA gss_OID GSS_KRB5_NT_STRING_UID_NAME;
extern MECHFRONT_DATA gss_OID gss_nt_string_uid_name;
// 1.3.6.1.5.6.2, host-based service name, earlier form.
extern MECHFRONT_DATA gss_OID GSS_C_NT_HOSTBASED_SERVICE_X;
// 1.2.840.113554.1.2.1.4, host-based service name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_HOSTBASED_SERVICE;
extern MECHFRONT_DATA gss_OID gss_nt_service_name;
extern MECHFRONT_DATA gss_OID gss_nt_service_name_v2;
// 1.3.6.1.5.6.3, anonymous name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_ANONYMOUS;
// 1.3.6.1.5.6.4, exported name.
extern MECHFRONT_DATA gss_OID GSS_C_NT_EXPORT_NAME;
extern MECHFRONT_DATA gss_OID gss_nt_exported_name;
// 1.2.840.113554.1.2.2.1, Kerberos principal name.
extern MECHFRONT_DATA gss_OID GSS_KRB5_NT_PRINCIPAL_NAME;
extern MECHFRONT_DATA gss_OID gss_nt_krb5_name;
// 1.2.840.113554.1.2.2.2, Kerberos principal object: the name buffer holds the address of a principal object.
extern MECHFRONT_DATA gss_OID gss_nt_krb5_principal;
// 1.2.840.113554.1.2.2, the Kerberos V5 mechanism.
extern MECHFRONT_DATA gss_OID GSS_KRB5_MECHANISM;
extern MECHFRONT_DATA gss_OID gss_mech_krb5;
// 1.3.5.1.5.2, the Kerberos V5 mechanism's pre-standard identifier.
extern MECHFRONT_DATA gss_OID gss_mech_krb5_old;

// The mechanisms and name types, in this order:
//   1.2.840.113554.1.2.2, 1.3.5.1.5.2, 1.2.840.48018.1.2.2, 1.2.840.113554.1.2.3,
//   1.2.840.113554.1.2.2.1, 1.2.840.113554.1.2.2.2, and an empty end mark.
extern MECHFRONT_DATA const gss_OID_desc krb5_gss_oid_array[7];

// Sets over krb5_gss_oid_array: index 0; index 1; indexes 0, 1 and 2.
extern MECHFRONT_DATA const gss_OID_set_desc *const gss_mech_set_krb5;
extern MECHFRONT_DATA const gss_OID_set_desc *const gss_mech_set_krb5_old;
extern MECHFRONT_DATA const gss_OID_set_desc *const gss_mech_set_krb5_both;

}  // extern "C"

#endif  // SHIMS_MECHFRONT_MECHFRONT_H_
