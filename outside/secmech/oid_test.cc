// Object identifiers and OID sets: comparison by value, set building with copied members, the text form,
// the mechanism and name-type lists, and release rules.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"

namespace {

using secmech_test::Buffer;
using secmech_test::Name;
using secmech_test::OidSet;
using secmech_test::Text;

// These tests call the secmech OID and OID-set functions and check status codes, output values and
// what is left in the caller's variables. The descriptors here are shared by the tests as
// comparison values, so a test that needs to alter octets makes its own array first. Each test
// builds its own sets, names and buffers through the small holder types, whose out() goes to the
// call that fills them and whose get() reads the result. ASSERT is used where later lines depend
// on the result, EXPECT where the test can go on.
gss_OID_desc mech_krb5 = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM);
gss_OID_desc mech_krb5_old = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM_OLD);
gss_OID_desc mech_krb5_wrong = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM_WRONG);
gss_OID_desc user_name = SECMECH_TEST_OID(SECMECH_OID_NT_USER_NAME);
gss_OID_desc principal_object = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL);
gss_OID_desc principal_name = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL_NAME);

// Checked while compiling, so a wrong layout stops the build before any test runs. A 4-byte length
// or count is followed by 4 bytes of padding, which puts the pointer at offset 8 and makes the
// size 16.
TEST(OidTest, LayoutIsTheSixtyFourBitOne) {
  static_assert(sizeof(gss_OID_desc) == 16 && offsetof(gss_OID_desc, elements) == 8);
  static_assert(sizeof(gss_OID_set_desc) == 16 && offsetof(gss_OID_set_desc, elements) == 8);
  static_assert(sizeof(gss_buffer_desc) == 16 && offsetof(gss_buffer_desc, value) == 8);
  static_assert(sizeof(OM_uint32) == 4);
}

TEST(OidTest, EqualityIsByValue) {
  char octets[] = SECMECH_OID_KRB5_MECHANISM;
  // The length is given as 9 because the array also holds the literal's closing NUL, which is not
  // part of the identifier.
  gss_OID_desc copy = {9, octets};
  gss_OID_desc prefix = {8, octets};
  gss_OID_desc empty_a = {0, nullptr};
  gss_OID_desc empty_b = {0, octets};
  // A length of 9 without octets must not be read through: it differs from a real identifier of
  // the same length, yet equals itself.
  gss_OID_desc no_octets = {9, nullptr};
  EXPECT_TRUE(gss_oid_equal(&mech_krb5, &copy));
  EXPECT_FALSE(gss_oid_equal(&mech_krb5, &prefix));
  EXPECT_FALSE(gss_oid_equal(&mech_krb5, &mech_krb5_wrong));
  // With length 0 the octet pointer does not count, so null and non-null compare equal.
  EXPECT_TRUE(gss_oid_equal(&empty_a, &empty_b));
  EXPECT_TRUE(gss_oid_equal(GSS_C_NO_OID, GSS_C_NO_OID));
  EXPECT_FALSE(gss_oid_equal(&mech_krb5, GSS_C_NO_OID));
  EXPECT_FALSE(gss_oid_equal(GSS_C_NO_OID, &mech_krb5));
  EXPECT_FALSE(gss_oid_equal(&no_octets, &mech_krb5));
  EXPECT_TRUE(gss_oid_equal(&no_octets, &no_octets));
}

TEST(OidTest, SetKeepsCopiesWithoutDuplicates) {
  // Starting at 1 makes the later check for 0 prove that the call wrote the minor status.
  OM_uint32 minor = 1;
  OidSet set;
  ASSERT_EQ(gss_create_empty_oid_set(&minor, set.out()), GSS_S_COMPLETE);
  EXPECT_EQ(minor, 0u);
  ASSERT_NE(set.get(), GSS_C_NO_OID_SET);
  EXPECT_EQ(set.get()->count, 0u);

  char octets[] = SECMECH_OID_KRB5_MECHANISM;
  gss_OID_desc mine = {9, octets};
  ASSERT_EQ(gss_add_oid_set_member(&minor, &mine, set.out()), GSS_S_COMPLETE);
  // This is the same value as `mine` at another address, so it must not add a member: three
  // additions give a count of 2.
  ASSERT_EQ(gss_add_oid_set_member(&minor, &mech_krb5, set.out()), GSS_S_COMPLETE);
  ASSERT_EQ(gss_add_oid_set_member(&minor, &user_name, set.out()), GSS_S_COMPLETE);
  ASSERT_EQ(set.get()->count, 2u);
  EXPECT_NE(set.get()->elements[0].elements, static_cast<void *>(octets));
  octets[0] = 0;  // the set holds its own octets
  int present = 0;
  // Had the set kept the caller's pointer, its first member would now begin with 0 and this lookup
  // would answer 0.
  ASSERT_EQ(gss_test_oid_set_member(&minor, &mech_krb5, set.get(), &present), GSS_S_COMPLETE);
  EXPECT_EQ(present, 1);
  ASSERT_EQ(gss_test_oid_set_member(&minor, &user_name, set.get(), &present), GSS_S_COMPLETE);
  EXPECT_EQ(present, 1);
  ASSERT_EQ(gss_test_oid_set_member(&minor, &mech_krb5_old, set.get(), &present), GSS_S_COMPLETE);
  EXPECT_EQ(present, 0);

  ASSERT_EQ(gss_release_oid_set(&minor, set.out()), GSS_S_COMPLETE);
  EXPECT_EQ(set.get(), GSS_C_NO_OID_SET);
  EXPECT_EQ(gss_release_oid_set(&minor, set.out()), GSS_S_COMPLETE);  // an absent set is accepted
}

TEST(OidTest, SetCallsRefuseMissingArguments) {
  OM_uint32 minor = 0;
  OidSet set;
  ASSERT_EQ(gss_create_empty_oid_set(&minor, set.out()), GSS_S_COMPLETE);
  // A variable that holds no set is a different case from a null pointer to the variable; adding a
  // member refuses both with the same status.
  gss_OID_set none = GSS_C_NO_OID_SET;
  gss_OID_desc no_octets = {9, nullptr};
  // The value 7 is neither answer, so the 0 expected below shows that a refused lookup still
  // clears the result.
  int present = 7;
  EXPECT_EQ(gss_create_empty_oid_set(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_create_empty_oid_set(nullptr, set.out()), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_add_oid_set_member(&minor, GSS_C_NO_OID, set.out()), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_add_oid_set_member(&minor, &no_octets, set.out()), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_add_oid_set_member(&minor, &mech_krb5, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_add_oid_set_member(&minor, &mech_krb5, &none), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_test_oid_set_member(&minor, &mech_krb5, set.get(), nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_test_oid_set_member(&minor, GSS_C_NO_OID, set.get(), &present), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(present, 0);
  EXPECT_EQ(gss_test_oid_set_member(&minor, &mech_krb5, GSS_C_NO_OID_SET, &present), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_release_oid_set(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  // None of the refused calls may have added a member or replaced the set made at the start.
  EXPECT_EQ(set.get()->count, 0u);
}

TEST(OidTest, TextFormListsTheArcs) {
  struct Case {
    // A std::string carries its own length, so encodings containing a zero octet are built with an
    // explicit count; a plain literal would end at that octet.
    std::string octets;
    const char *text;
  } cases[] = {
      {SECMECH_OID_KRB5_MECHANISM, "{ 1 2 840 113554 1 2 2 }"},
      {SECMECH_OID_KRB5_MECHANISM_OLD, "{ 1 3 5 1 5 2 }"},
      {SECMECH_OID_KRB5_MECHANISM_WRONG, "{ 1 2 840 48018 1 2 2 }"},
      {SECMECH_OID_NT_EXPORT_NAME, "{ 1 3 6 1 5 6 4 }"},
      {std::string("\x00", 1), "{ 0 0 }"},
      {"\x88\x37\x03", "{ 2 999 3 }"},
      {std::string("\x2a\x81\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11), "{ 1 2 9223372036854775808 }"},
  };
  // The first encoded number holds two arcs. For "{ 2 999 3 }" the octets 88 37 give 8 * 128 + 55
  // = 1079, and 1079 - 80 = 999 under arc 2. The last case reaches 2 to the power 63, which needs
  // an unsigned 64-bit arc.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    gss_OID_desc oid = {static_cast<OM_uint32>(c.octets.size()), const_cast<char *>(c.octets.data())};
    OM_uint32 minor = 1;
    Buffer text;
    ASSERT_EQ(gss_oid_to_str(&minor, &oid, text.out()), GSS_S_COMPLETE);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(text.str(), c.text);
    // The text is followed by a NUL that the length does not count.
    EXPECT_EQ(static_cast<const char *>(text.get().value)[text.get().length], '\0');
  }
}

TEST(OidTest, TextFormRefusesMalformedEncodings) {
  struct Case {
    const char *label;
    std::string octets;
  } cases[] = {
      {"empty", ""},
      {"ends inside an arc", "\x2a\x86"},
      {"arc beyond 64 bits", std::string("\x2a\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11)},
  };
  // An octet with its high bit set announces another one, so 2a 86 stops too early. The longest
  // case encodes 2 to the power 64, one more than 64 bits can hold.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    gss_OID_desc oid = {static_cast<OM_uint32>(c.octets.size()), const_cast<char *>(c.octets.data())};
    OM_uint32 minor = 0;
    Buffer text;
    EXPECT_EQ(gss_oid_to_str(&minor, &oid, text.out()), GSS_S_CALL_BAD_STRUCTURE);
    EXPECT_EQ(text.get().value, nullptr);
  }
  OM_uint32 minor = 0;
  Buffer text;
  EXPECT_EQ(gss_oid_to_str(&minor, GSS_C_NO_OID, text.out()), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(gss_oid_to_str(&minor, &mech_krb5, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
}

TEST(OidTest, IndicatesTheKerberosMechanism) {
  OM_uint32 minor = 0;
  OidSet mechanisms;
  ASSERT_EQ(gss_indicate_mechs(&minor, mechanisms.out()), GSS_S_COMPLETE);
  // The older and the wrong identifier are not listed, although the name-type query below accepts
  // them.
  ASSERT_EQ(mechanisms.get()->count, 1u);
  EXPECT_TRUE(gss_oid_equal(&mechanisms.get()->elements[0], &mech_krb5));
  EXPECT_EQ(gss_indicate_mechs(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
}

TEST(OidTest, NameTypesOfTheMechanismAreImportable) {
  for (gss_OID mechanism : {&mech_krb5, &mech_krb5_old, &mech_krb5_wrong}) {
    OM_uint32 minor = 0;
    OidSet types;
    ASSERT_EQ(gss_inquire_names_for_mech(&minor, mechanism, types.out()), GSS_S_COMPLETE);
    int present = 0;
    ASSERT_EQ(gss_test_oid_set_member(&minor, &principal_object, types.get(), &present), GSS_S_COMPLETE);
    EXPECT_EQ(present, 1);
    ASSERT_EQ(types.get()->count, 6u);
    // Every listed type is accepted by gss_import_name: no answer of "unsupported name type".
    for (size_t i = 0; i < types.get()->count; ++i) {
      gss_buffer_desc input = Text("x");
      Name name;
      // Only the "unsupported name type" answer fails here; "x" may be refused for its content
      // under some types.
      EXPECT_NE(gss_import_name(&minor, &input, &types.get()->elements[i], name.out()), GSS_S_BAD_NAMETYPE);
    }
  }
  OM_uint32 minor = 0;
  OidSet types;
  // A well-formed identifier that names a name type is no mechanism, and gets the same answer as
  // an absent one.
  EXPECT_EQ(gss_inquire_names_for_mech(&minor, &user_name, types.out()), GSS_S_BAD_MECH);
  EXPECT_EQ(gss_inquire_names_for_mech(&minor, GSS_C_NO_OID, types.out()), GSS_S_BAD_MECH);
  EXPECT_EQ(types.get(), GSS_C_NO_OID_SET);
}

TEST(OidTest, ReleaseOidClearsOnlyTheLibrarysOwn) {
  OM_uint32 minor = 0;
  gss_buffer_desc input = Text("alice");
  Name name;
  ASSERT_EQ(gss_import_name(&minor, &input, &user_name, name.out()), GSS_S_COMPLETE);
  Buffer shown;
  gss_OID type = GSS_C_NO_OID;
  ASSERT_EQ(gss_display_name(&minor, name.get(), shown.out(), &type), GSS_S_COMPLETE);
  ASSERT_NE(type, GSS_C_NO_OID);
  // The reported type is the library's own descriptor, not the one passed at import, which is why
  // the release below may accept it.
  EXPECT_NE(type, &user_name);
  EXPECT_EQ(gss_release_oid(&minor, &type), GSS_S_COMPLETE);
  EXPECT_EQ(type, GSS_C_NO_OID);
  EXPECT_EQ(gss_release_oid(&minor, &type), GSS_S_COMPLETE);

  gss_OID mine = &principal_name;
  // A descriptor owned by the caller is refused, and the caller's pointer must stay as it was.
  EXPECT_EQ(gss_release_oid(&minor, &mine), GSS_S_FAILURE);
  EXPECT_EQ(mine, &principal_name);
  EXPECT_EQ(gss_release_oid(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
}

}  // namespace
