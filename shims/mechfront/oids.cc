// The object identifiers mechfront exports as data.  Callers link against these names and read the
// descriptors directly, so their layout is fixed: 16-byte descriptors and sets, pointer variables that names
// of one identifier share.
#include <stddef.h>

#include "shims/mechfront/mechfront.h"

// Publishes GSS-API identifiers as plain data: constinit and constexpr make the compiler fill in
// every object, so none depends on initialization order. There are two separate groups. The
// pointer variables lead to writable descriptors, which lead to writable octets; the sets lead to
// entries of krb5_gss_oid_array, which lead to read-only octets of their own. Four identifiers
// therefore exist in both groups at different addresses, so code that matches them must compare
// length and octets, not pointers.
static_assert(sizeof(gss_OID_desc) == 16 && offsetof(gss_OID_desc, length) == 0 &&
              offsetof(gss_OID_desc, elements) == 8);
// With 8-byte pointers, a descriptor is a 4-byte length, 4 bytes of padding and a pointer, while a
// set is an 8-byte count and a pointer. A target with 4-byte pointers stops at these checks
// instead of exporting another layout.
static_assert(sizeof(gss_OID_set_desc) == 16 && offsetof(gss_OID_set_desc, count) == 0 &&
              offsetof(gss_OID_set_desc, elements) == 8);

namespace {

// The name types and mechanisms, one descriptor each, in writable data like the pointer variables that
// callers may reassign.
constinit unsigned char user_name_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x01};
constinit unsigned char machine_uid_name_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                     0x12, 0x01, 0x02, 0x01, 0x02};
constinit unsigned char string_uid_name_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                    0x12, 0x01, 0x02, 0x01, 0x03};
constinit unsigned char hostbased_service_x_octets[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x02};
// Ten octets against the six of hostbased_service_x_octets: the two are different identifiers and
// need separate descriptors.
constinit unsigned char hostbased_service_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                      0x12, 0x01, 0x02, 0x01, 0x04};
constinit unsigned char anonymous_octets[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03};
constinit unsigned char export_name_octets[] = {0x2b, 0x06, 0x01, 0x05, 0x06, 0x04};
constinit unsigned char krb5_principal_name_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                        0x12, 0x01, 0x02, 0x02, 0x01};
constinit unsigned char krb5_principal_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                   0x12, 0x01, 0x02, 0x02, 0x02};
// These nine octets also begin both krb5_principal arrays above, which add 0x01 and 0x02. A
// comparison of the first nine octets alone would confuse all three, so the length has to match
// too.
constinit unsigned char krb5_mechanism_octets[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
constinit unsigned char krb5_mechanism_old_octets[] = {0x2b, 0x05, 0x01, 0x05, 0x02};

// sizeof counts the octets because the operand is still an array here: user_name_octets gives
// length 10, with no terminator to subtract. Adding or removing an octet corrects the length by
// itself.
constinit gss_OID_desc user_name_oid = {sizeof user_name_octets, user_name_octets};
constinit gss_OID_desc machine_uid_name_oid = {sizeof machine_uid_name_octets, machine_uid_name_octets};
constinit gss_OID_desc string_uid_name_oid = {sizeof string_uid_name_octets, string_uid_name_octets};
constinit gss_OID_desc hostbased_service_x_oid = {sizeof hostbased_service_x_octets,
                                                  hostbased_service_x_octets};
constinit gss_OID_desc hostbased_service_oid = {sizeof hostbased_service_octets, hostbased_service_octets};
constinit gss_OID_desc anonymous_oid = {sizeof anonymous_octets, anonymous_octets};
constinit gss_OID_desc export_name_oid = {sizeof export_name_octets, export_name_octets};
constinit gss_OID_desc krb5_principal_name_oid = {sizeof krb5_principal_name_octets,
                                                  krb5_principal_name_octets};
constinit gss_OID_desc krb5_principal_oid = {sizeof krb5_principal_octets, krb5_principal_octets};
constinit gss_OID_desc krb5_mechanism_oid = {sizeof krb5_mechanism_octets, krb5_mechanism_octets};
constinit gss_OID_desc krb5_mechanism_old_oid = {sizeof krb5_mechanism_old_octets, krb5_mechanism_old_octets};

// The array's own octets, read-only like the array.  Index 2 is the Kerberos V5 mechanism with its arc 113554
// cut to 16 bits (48018), as some peers announce it.
constexpr unsigned char array_octets_0[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
constexpr unsigned char array_octets_1[] = {0x2b, 0x05, 0x01, 0x05, 0x02};
// Same length as index 0 and different only in the fourth octet, 0x82 instead of 0x86.
constexpr unsigned char array_octets_2[] = {0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02};
constexpr unsigned char array_octets_3[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x03};
constexpr unsigned char array_octets_4[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x01};
constexpr unsigned char array_octets_5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x02};

// A descriptor of read-only octets: the record's field is not const, but nothing writes through it.
constexpr gss_OID_desc ReadOnlyOid(const unsigned char *octets, OM_uint32 length) {
  // The length has to come from the caller: `octets` is only a pointer here, so sizeof would give
  // 8 whatever the array holds.
  return {length, const_cast<unsigned char *>(octets)};
}

}  // namespace

extern "C" {

// Names that share a descriptor compare equal as pointers, but each is a variable of its own:
// reassigning GSS_C_NT_USER_NAME leaves the two names below it unchanged. Writing into the
// descriptor itself would show through all three.
constinit gss_OID GSS_C_NT_USER_NAME = &user_name_oid;
constinit gss_OID GSS_KRB5_NT_USER_NAME = &user_name_oid;
constinit gss_OID gss_nt_user_name = &user_name_oid;
constinit gss_OID GSS_C_NT_MACHINE_UID_NAME = &machine_uid_name_oid;
constinit gss_OID GSS_KRB5_NT_MACHINE_UID_NAME = &machine_uid_name_oid;
constinit gss_OID gss_nt_machine_uid_name = &machine_uid_name_oid;
constinit gss_OID GSS_C_NT_STRING_UID_NAME = &string_uid_name_oid;
constinit gss_OID GSS_KRB5_NT_STRING_UID_NAME = &string_uid_name_oid;
constinit gss_OID gss_nt_string_uid_name = &string_uid_name_oid;
constinit gss_OID GSS_C_NT_HOSTBASED_SERVICE_X = &hostbased_service_x_oid;
constinit gss_OID GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service_oid;
constinit gss_OID gss_nt_service_name = &hostbased_service_oid;
constinit gss_OID gss_nt_service_name_v2 = &hostbased_service_oid;
constinit gss_OID GSS_C_NT_ANONYMOUS = &anonymous_oid;
constinit gss_OID GSS_C_NT_EXPORT_NAME = &export_name_oid;
constinit gss_OID gss_nt_exported_name = &export_name_oid;
constinit gss_OID GSS_KRB5_NT_PRINCIPAL_NAME = &krb5_principal_name_oid;
constinit gss_OID gss_nt_krb5_name = &krb5_principal_name_oid;
// Not another name for gss_nt_krb5_name: its octets end in 0x02 where those end in 0x01.
constinit gss_OID gss_nt_krb5_principal = &krb5_principal_oid;
constinit gss_OID GSS_KRB5_MECHANISM = &krb5_mechanism_oid;
constinit gss_OID gss_mech_krb5 = &krb5_mechanism_oid;
constinit gss_OID gss_mech_krb5_old = &krb5_mechanism_old_oid;

// The order is fixed, because the sets below point into this array by index: moving an entry
// changes what they contain. Entries 3 to 5 belong to no set. The seventh entry has length 0 and
// null octets, so a walk can stop there after six identifiers.
constinit const gss_OID_desc krb5_gss_oid_array[7] = {
    ReadOnlyOid(array_octets_0, sizeof array_octets_0),
    ReadOnlyOid(array_octets_1, sizeof array_octets_1),
    ReadOnlyOid(array_octets_2, sizeof array_octets_2),
    ReadOnlyOid(array_octets_3, sizeof array_octets_3),
    ReadOnlyOid(array_octets_4, sizeof array_octets_4),
    ReadOnlyOid(array_octets_5, sizeof array_octets_5),
    {0, nullptr},
};

}  // extern "C"

namespace {

// A set's elements are not const in the record either; nothing writes through them.
constexpr gss_OID ArrayEntry(size_t index) { return const_cast<gss_OID>(&krb5_gss_oid_array[index]); }

// Only the address of an entry is needed, not its value, so the compiler can build the set
// although the array is constinit rather than constexpr.
constexpr gss_OID_set_desc krb5_only = {1, ArrayEntry(0)};
constexpr gss_OID_set_desc krb5_old_only = {1, ArrayEntry(1)};
// A set is a start and a count, so its members must be neighbours in the array. Count 3 from entry
// 0 takes in entries 0, 1 and 2, the shortened form included.
constexpr gss_OID_set_desc krb5_both = {3, ArrayEntry(0)};

}  // namespace

extern "C" {

// The pointers are const as well as the sets, so callers cannot reassign them as they can the name
// variables. A const variable at namespace scope has internal linkage unless an earlier
// declaration makes it extern; the extern "C" braces alone do not.
constinit const gss_OID_set_desc *const gss_mech_set_krb5 = &krb5_only;
constinit const gss_OID_set_desc *const gss_mech_set_krb5_old = &krb5_old_only;
constinit const gss_OID_set_desc *const gss_mech_set_krb5_both = &krb5_both;

}  // extern "C"
