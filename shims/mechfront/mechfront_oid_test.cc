// The OID constants a program reads from mechfront as imported data: which names share a descriptor, the
// octets, the array of seven and the sets over it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "shims/mechfront/mechfront.h"

namespace {

using Octets = std::vector<unsigned char>;

// Copies the octets so that identifiers compare by content, wherever their descriptors lie. The
// descriptor must not be null.
Octets OctetsOf(const gss_OID_desc *oid) {
  const unsigned char *begin = static_cast<const unsigned char *>(oid->elements);
  return Octets(begin, begin + oid->length);
}

// Sixteen bytes each means a 4-byte length, 4 bytes of padding and an 8-byte pointer, so this
// holds for 64-bit builds. Programs index the array with this stride.
static_assert(sizeof(krb5_gss_oid_array) == 7 * 16);

struct Row {
  std::vector<gss_OID> names;  // one row's exported variables, read at run time
  Octets octets;
};

std::vector<Row> Rows() {
  // The first octet joins two arcs, 1 * 40 + 2 = 0x2a. Larger arcs use seven bits per octet, with
  // the high bit set on all but the last: 840 = 6 * 128 + 72 gives 0x86 0x48.
  const Octets arc = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02};  // 1.2.840.113554.1.2
  // Appends to a copy, so the shared prefix stays as it is for the next row.
  auto under = [&](std::initializer_list<unsigned char> rest) {
    Octets octets = arc;
    octets.insert(octets.end(), rest);
    return octets;
  };
  return {
      {{GSS_C_NT_USER_NAME, GSS_KRB5_NT_USER_NAME, gss_nt_user_name}, under({0x01, 0x01})},
      {{GSS_C_NT_MACHINE_UID_NAME, GSS_KRB5_NT_MACHINE_UID_NAME, gss_nt_machine_uid_name},
       under({0x01, 0x02})},
      {{GSS_C_NT_STRING_UID_NAME, GSS_KRB5_NT_STRING_UID_NAME, gss_nt_string_uid_name}, under({0x01, 0x03})},
      {{GSS_C_NT_HOSTBASED_SERVICE_X}, {0x2b, 0x06, 0x01, 0x05, 0x06, 0x02}},
      {{GSS_C_NT_HOSTBASED_SERVICE, gss_nt_service_name, gss_nt_service_name_v2}, under({0x01, 0x04})},
      {{GSS_C_NT_ANONYMOUS}, {0x2b, 0x06, 0x01, 0x05, 0x06, 0x03}},
      {{GSS_C_NT_EXPORT_NAME, gss_nt_exported_name}, {0x2b, 0x06, 0x01, 0x05, 0x06, 0x04}},
      {{GSS_KRB5_NT_PRINCIPAL_NAME, gss_nt_krb5_name}, under({0x02, 0x01})},
      {{gss_nt_krb5_principal}, under({0x02, 0x02})},
      {{GSS_KRB5_MECHANISM, gss_mech_krb5}, under({0x02})},
      {{gss_mech_krb5_old}, {0x2b, 0x05, 0x01, 0x05, 0x02}},
  };
}

TEST(MechfrontOidTest, NamesOfOneIdentifierShareOneDescriptor) {
  std::vector<Row> rows = Rows();
  std::vector<gss_OID> seen;
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.octets));
    // Must stop the test on null, because OctetsOf reads through the pointer below.
    ASSERT_NE(row.names[0], nullptr);
    // Compares addresses, not octets: two descriptors with equal contents would fail.
    for (gss_OID name : row.names) EXPECT_EQ(name, row.names[0]);
    EXPECT_EQ(OctetsOf(row.names[0]), row.octets);
    for (gss_OID other : seen) EXPECT_NE(other, row.names[0]);  // Every row has a descriptor of its own.
    seen.push_back(row.names[0]);
  }
}

TEST(MechfrontOidTest, ArrayHoldsSevenDescriptorsOfItsOwn) {
  // The first and third entries differ in one octet, 0x86 against 0x82, which turns 113554 into
  // 48018.
  const Octets expected[] = {
      {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02},        // 1.2.840.113554.1.2.2
      {0x2b, 0x05, 0x01, 0x05, 0x02},                                // 1.3.5.1.5.2
      {0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02},        // 1.2.840.48018.1.2.2
      {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x03},        // 1.2.840.113554.1.2.3
      {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x01},  // 1.2.840.113554.1.2.2.1
      {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 0x02},  // 1.2.840.113554.1.2.2.2
  };
  // Stops before index 6, the end mark, which has no octets to compare and is checked separately.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(OctetsOf(&krb5_gss_oid_array[i]), expected[i]) << "index " << i;
  EXPECT_EQ(krb5_gss_oid_array[6].length, 0u);
  EXPECT_EQ(krb5_gss_oid_array[6].elements, nullptr);
  // Copies of their own: equal octets at other addresses than the exported constants'.
  EXPECT_NE(gss_mech_krb5, &krb5_gss_oid_array[0]);
  EXPECT_NE(gss_mech_krb5->elements, krb5_gss_oid_array[0].elements);
  EXPECT_EQ(OctetsOf(gss_mech_krb5), OctetsOf(&krb5_gss_oid_array[0]));
  EXPECT_NE(gss_nt_krb5_principal, &krb5_gss_oid_array[5]);
}

TEST(MechfrontOidTest, MechanismSetsPointIntoTheArray) {
  struct Case {
    const char *label;
    const gss_OID_set_desc *set;
    size_t count;
    // Where in krb5_gss_oid_array the set starts. With count 3 and start 0, the last set covers
    // indexes 0, 1 and 2.
    size_t first_index;
  } cases[] = {
      {"gss_mech_set_krb5", gss_mech_set_krb5, 1, 0},
      {"gss_mech_set_krb5_old", gss_mech_set_krb5_old, 1, 1},
      {"gss_mech_set_krb5_both", gss_mech_set_krb5_both, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.set, nullptr);
    EXPECT_EQ(c.set->count, c.count);
    // Address equality shows that the set refers to the array itself and holds no copy.
    EXPECT_EQ(c.set->elements, &krb5_gss_oid_array[c.first_index]);
  }
  // Reads through the set to its last member, confirming that a count of 3 reaches the intended
  // mechanism.
  EXPECT_EQ(OctetsOf(&gss_mech_set_krb5_both->elements[2]),
            (Octets{0x2a, 0x86, 0x48, 0x82, 0xf7, 0x12, 0x01, 0x02, 0x02}));
  EXPECT_EQ(OctetsOf(&gss_mech_set_krb5_old->elements[0]), (Octets{0x2b, 0x05, 0x01, 0x05, 0x02}));
}

}  // namespace
