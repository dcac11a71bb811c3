// Names: import of every text type and of the exported-name token, display, compare, duplicate,
// canonicalize, export, and the calling errors of bad input.
#include <gtest/gtest.h>

#include <string>

#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"

namespace {

using secmech_test::Buffer;
using secmech_test::MinorText;
using secmech_test::Name;
using secmech_test::Text;

// These descriptors live in the test, at addresses other than the library's own, so every import
// or canonicalization that succeeds with one shows that identifiers are matched by their octets
// and not by pointer.
gss_OID_desc user_name = SECMECH_TEST_OID(SECMECH_OID_NT_USER_NAME);
gss_OID_desc hostbased = SECMECH_TEST_OID(SECMECH_OID_NT_HOSTBASED_SERVICE);
gss_OID_desc hostbased_x = SECMECH_TEST_OID(SECMECH_OID_NT_HOSTBASED_SERVICE_X);
gss_OID_desc principal_name = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL_NAME);
gss_OID_desc principal_object = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL);
gss_OID_desc export_name = SECMECH_TEST_OID(SECMECH_OID_NT_EXPORT_NAME);
gss_OID_desc anonymous = SECMECH_TEST_OID(SECMECH_OID_NT_ANONYMOUS);
gss_OID_desc machine_uid = SECMECH_TEST_OID(SECMECH_OID_NT_MACHINE_UID_NAME);
gss_OID_desc mech_krb5 = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM);
gss_OID_desc mech_krb5_old = SECMECH_TEST_OID(SECMECH_OID_KRB5_MECHANISM_OLD);

// Tokens with zero bytes pass through here as well as text, so the buffer's explicit length
// matters and not a terminator. The minor status is dropped; a test that needs it calls
// gss_import_name itself.
OM_uint32 Import(const std::string &text, gss_OID type, Name &name) {
  OM_uint32 minor = 0;
  gss_buffer_desc buffer = Text(text);
  return gss_import_name(&minor, &buffer, type, name.out());
}

// The type is reported only when the caller asks for it, so plain calls also cover a null type
// argument.
std::string Display(gss_name_t name, gss_OID *type = nullptr) {
  OM_uint32 minor = 0;
  Buffer text;
  EXPECT_EQ(gss_display_name(&minor, name, text.out(), type), GSS_S_COMPLETE);
  EXPECT_EQ(text.get().length, text.str().size());
  // Reads one byte past the reported length: the terminator must be present in the buffer but not
  // counted.
  EXPECT_EQ(static_cast<const char *>(text.get().value)[text.get().length], '\0');
  return text.str();
}

// Starting from -1 makes a call that leaves the result untouched count as unequal, and only the
// exact value 1 counts as equal.
bool SameName(gss_name_t a, gss_name_t b) {
  OM_uint32 minor = 0;
  int equal = -1;
  EXPECT_EQ(gss_compare_name(&minor, a, b, &equal), GSS_S_COMPLETE);
  return equal == 1;
}

TEST(NameTest, ImportsEveryTextTypeAndDisplaysItAsGiven) {
  struct Case {
    const char *text;
    gss_OID type;
    // Differs from the import type only for GSS_C_NO_OID, which is read and reported as a
    // principal name.
    gss_OID display_type;  // by value
    const char *principal;  // the name it must compare equal to, as a principal name
  } cases[] = {
      {"alice", &user_name, &user_name, "alice"},
      {"alice@EXAMPLE.ORG", &user_name, &user_name, "alice@EXAMPLE.ORG"},
      {"alice/admin@EXAMPLE.ORG", &principal_name, &principal_name, "alice/admin@EXAMPLE.ORG"},
      {"a\\@b@EXAMPLE.ORG", &principal_name, &principal_name, "a\\@b@EXAMPLE.ORG"},
      {"bob@EXAMPLE.ORG", GSS_C_NO_OID, &principal_name, "bob@EXAMPLE.ORG"},
      {"host@Server.Example.Org", &hostbased, &hostbased, "host/server.example.org"},
      {"ldap@db", &hostbased_x, &hostbased_x, "ldap/db"},
      {"ftp", &hostbased, &hostbased, "ftp/localhost"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Name name;
    ASSERT_EQ(Import(c.text, c.type, name), GSS_S_COMPLETE);
    gss_OID type = GSS_C_NO_OID;
    EXPECT_EQ(Display(name.get(), &type), c.text);
    EXPECT_TRUE(gss_oid_equal(type, c.display_type));
    // The second name is always imported as a principal name, so equality here crosses name types
    // instead of comparing two results of the same parsing path.
    Name expected;
    ASSERT_EQ(Import(c.principal, &principal_name, expected), GSS_S_COMPLETE);
    EXPECT_TRUE(SameName(name.get(), expected.get()));
  }
}

TEST(NameTest, TextNeedNotBeTerminated) {
  const char text[] = {'a', 'l', 'i', 'c', 'e', 'X'};
  OM_uint32 minor = 0;
  // The length 5 stops before the X; reading on to a terminator would give another name or run off
  // the array.
  gss_buffer_desc buffer = Text(text, 5);
  Name name;
  ASSERT_EQ(gss_import_name(&minor, &buffer, &user_name, name.out()), GSS_S_COMPLETE);
  EXPECT_EQ(Display(name.get()), "alice");
}

// The component is the same in both names, so only the realm can make them differ.
TEST(NameTest, DifferentPrincipalsAreNotEqual) {
  Name a, b;
  ASSERT_EQ(Import("alice@EXAMPLE.ORG", &principal_name, a), GSS_S_COMPLETE);
  ASSERT_EQ(Import("alice@OTHER.ORG", &principal_name, b), GSS_S_COMPLETE);
  EXPECT_FALSE(SameName(a.get(), b.get()));
}

TEST(NameTest, BadInputGivesCallingErrorsAndNoName) {
  struct Case {
    const char *label;
    gss_buffer_desc buffer;
    // The buffer is held by value and can't express a null pointer, so this flag selects one for
    // the "no buffer" case.
    bool pass_buffer;
    gss_OID type;
    OM_uint32 major;
  } cases[] = {
      {"no buffer", {}, false, &user_name, GSS_S_CALL_INACCESSIBLE_READ},
      {"length without value", {5, nullptr}, true, &user_name, GSS_S_CALL_INACCESSIBLE_READ},
      {"empty user name", {0, nullptr}, true, &user_name, GSS_S_BAD_NAME},
      {"empty principal", Text("", 0), true, &principal_name, GSS_S_BAD_NAME},
      {"empty service", Text("", 0), true, &hostbased, GSS_S_BAD_NAME},
      {"zero byte", Text("al\0ce", 5), true, &user_name, GSS_S_BAD_NAME},
      {"empty component", Text("a//b@R"), true, &principal_name, GSS_S_BAD_NAME},
      {"leading slash", Text("/a@R"), true, &principal_name, GSS_S_BAD_NAME},
      {"no first component", Text("@R"), true, &principal_name, GSS_S_BAD_NAME},
      {"empty realm", Text("a@"), true, &principal_name, GSS_S_BAD_NAME},
      {"two realms", Text("a@b@c"), true, &user_name, GSS_S_BAD_NAME},
      {"dangling quote", Text("a\\"), true, &principal_name, GSS_S_BAD_NAME},
      {"service without name", Text("@host"), true, &hostbased, GSS_S_BAD_NAME},
      {"service with empty host", Text("host@"), true, &hostbased, GSS_S_BAD_NAME},
      {"service with slash", Text("a/b@host"), true, &hostbased, GSS_S_BAD_NAME},
      {"anonymous type", Text("x"), true, &anonymous, GSS_S_BAD_NAMETYPE},
      {"machine uid type", Text("x"), true, &machine_uid, GSS_S_BAD_NAMETYPE},
      {"mechanism as type", Text("x"), true, &mech_krb5, GSS_S_BAD_NAMETYPE},
  };
  // A null value is a read error only with a nonzero length: {5, nullptr} is inaccessible, while
  // {0, nullptr} is an empty name and gives GSS_S_BAD_NAME. Text that can't be parsed is likewise
  // a bad name, but an unsupported type is GSS_S_BAD_NAMETYPE even though its text "x" would
  // parse.
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    OM_uint32 minor = 0;
    gss_name_t name = reinterpret_cast<gss_name_t>(&minor);  // garbage the call must overwrite
    EXPECT_EQ(gss_import_name(&minor, c.pass_buffer ? &c.buffer : nullptr, c.type, &name), c.major);
    EXPECT_EQ(name, GSS_C_NO_NAME);
    // The minor status began at zero, so a nonzero value was set by the failing call, and the next
    // check requires that it has a message of its own.
    EXPECT_NE(minor, 0u);
    EXPECT_EQ(MinorText(minor).find("Unknown"), std::string::npos) << MinorText(minor);
  }
}

TEST(NameTest, MissingOutputsAreWriteErrors) {
  gss_buffer_desc buffer = Text("alice");
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  EXPECT_EQ(gss_import_name(nullptr, &buffer, &user_name, &name), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_import_name(&minor, &buffer, &user_name, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  // The first call had a usable output pointer and lacked only the minor status; it must not have
  // stored a name there.
  EXPECT_EQ(name, GSS_C_NO_NAME);

  // The remaining calls get a valid name, so the missing output is the only thing each can object
  // to.
  Name alice;
  ASSERT_EQ(Import("alice", &user_name, alice), GSS_S_COMPLETE);
  int equal = 0;
  EXPECT_EQ(gss_display_name(&minor, alice.get(), nullptr, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_compare_name(&minor, alice.get(), alice.get(), nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_compare_name(nullptr, alice.get(), alice.get(), &equal), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_duplicate_name(&minor, alice.get(), nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_canonicalize_name(&minor, alice.get(), &mech_krb5, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  EXPECT_EQ(gss_export_name(&minor, alice.get(), nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
  // A null pointer to the handle is an error, unlike a pointer to an absent name, which
  // AbsentNamesAreReadErrors expects to be released successfully.
  EXPECT_EQ(gss_release_name(&minor, nullptr), GSS_S_CALL_INACCESSIBLE_WRITE);
}

TEST(NameTest, AbsentNamesAreReadErrors) {
  OM_uint32 minor = 0;
  Buffer text;
  // Starts at 1 so that the later check for 0 proves the failing comparison cleared it.
  int equal = 1;
  gss_name_t out = reinterpret_cast<gss_name_t>(&minor);
  Name alice;
  ASSERT_EQ(Import("alice", &user_name, alice), GSS_S_COMPLETE);
  // Calling errors and routine errors occupy separate bit fields of the major status, so both are
  // reported at once and the whole value is compared.
  const OM_uint32 expected = GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME;
  EXPECT_EQ(gss_display_name(&minor, GSS_C_NO_NAME, text.out(), nullptr), expected);
  EXPECT_EQ(gss_compare_name(&minor, alice.get(), GSS_C_NO_NAME, &equal), expected);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(gss_duplicate_name(&minor, GSS_C_NO_NAME, &out), expected);
  EXPECT_EQ(out, GSS_C_NO_NAME);
  EXPECT_EQ(gss_canonicalize_name(&minor, GSS_C_NO_NAME, &mech_krb5, &out), expected);
  EXPECT_EQ(gss_export_name(&minor, GSS_C_NO_NAME, text.out()), expected);
  gss_name_t none = GSS_C_NO_NAME;
  EXPECT_EQ(gss_release_name(&minor, &none), GSS_S_COMPLETE);
}

TEST(NameTest, DuplicateOutlivesTheOriginal) {
  Name copy;
  {
    // The inner block ends the original's lifetime before the copy is displayed, so text or type
    // still borrowed from it would show up below.
    Name original;
    ASSERT_EQ(Import("host@db.example.org", &hostbased, original), GSS_S_COMPLETE);
    OM_uint32 minor = 0;
    ASSERT_EQ(gss_duplicate_name(&minor, original.get(), copy.out()), GSS_S_COMPLETE);
    EXPECT_NE(copy.get(), original.get());
  }
  gss_OID type = GSS_C_NO_OID;
  EXPECT_EQ(Display(copy.get(), &type), "host@db.example.org");
  EXPECT_TRUE(gss_oid_equal(type, &hostbased));
}

TEST(NameTest, ExportNeedsAMechanismName) {
  Name service;
  ASSERT_EQ(Import("host@db.example.org", &hostbased, service), GSS_S_COMPLETE);
  OM_uint32 minor = 0;
  Buffer token;
  // A host-based service name isn't tied to a mechanism until it is canonicalized, so export
  // refuses it and must leave the output buffer empty.
  EXPECT_EQ(gss_export_name(&minor, service.get(), token.out()), GSS_S_NAME_NOT_MN);
  EXPECT_EQ(token.get().length, 0u);
  EXPECT_EQ(token.get().value, nullptr);

  Name canonical;
  // The old mechanism identifier is accepted here, yet the token expected below carries the
  // current one, so equal names export to equal bytes whichever identifier was used.
  ASSERT_EQ(gss_canonicalize_name(&minor, service.get(), &mech_krb5_old, canonical.out()), GSS_S_COMPLETE);
  gss_OID type = GSS_C_NO_OID;
  EXPECT_EQ(Display(canonical.get(), &type), "host/db.example.org");
  EXPECT_TRUE(gss_oid_equal(type, &principal_name));
  ASSERT_EQ(gss_export_name(&minor, canonical.get(), token.out()), GSS_S_COMPLETE);

  // Token id 04 01, then the two-byte length 0x000b = 11, covering tag 06, length 09 and nine
  // mechanism octets. The four-byte length 0x13 = 19 is that of "host/db.example.org", 5 + 14
  // characters. Lengths are passed to std::string because the pieces contain zero bytes.
  const std::string expected = std::string("\x04\x01\x00\x0b\x06\x09", 6) + SECMECH_OID_KRB5_MECHANISM +
                               std::string("\x00\x00\x00\x13", 4) + "host/db.example.org";
  EXPECT_EQ(token.str(), expected);
}

TEST(NameTest, ExportedNameImportsAsTheSameName) {
  Name alice;
  ASSERT_EQ(Import("alice@EXAMPLE.ORG", &principal_name, alice), GSS_S_COMPLETE);
  OM_uint32 minor = 0;
  Buffer token;
  // No canonicalization comes first: a name imported as a principal already counts as a mechanism
  // name, unlike the service name in ExportNeedsAMechanismName.
  ASSERT_EQ(gss_export_name(&minor, alice.get(), token.out()), GSS_S_COMPLETE);
  Name again;
  gss_buffer_desc input = token.get();
  ASSERT_EQ(gss_import_name(&minor, &input, &export_name, again.out()), GSS_S_COMPLETE);
  EXPECT_TRUE(SameName(alice.get(), again.get()));
  EXPECT_EQ(Display(again.get()), "alice@EXAMPLE.ORG");
}

TEST(NameTest, MalformedExportTokensAreRefused) {
  // This token is 6 + 9 + 4 + 1 = 20 bytes long, and the cases cut or alter it at those
  // boundaries. Ten bytes leave 6 after the mechanism length, which promises 11; dropping the last
  // byte leaves a name length of 1 with nothing behind it; dropping five and adding four zeros
  // declares an empty name.
  const std::string good = std::string("\x04\x01\x00\x0b\x06\x09", 6) + SECMECH_OID_KRB5_MECHANISM +
                           std::string("\x00\x00\x00\x01", 4) + "a";
  std::string foreign = good;
  // Index 14 is the last of the nine mechanism octets. The token stays well formed, hence
  // GSS_S_BAD_MECH and not GSS_S_BAD_NAME.
  foreign[6 + 8] = 0x03;  // 1.2.840.113554.1.2.3
  struct Case {
    const char *label;
    std::string token;
    OM_uint32 major;
  } cases[] = {
      {"short", good.substr(0, 3), GSS_S_BAD_NAME},
      {"wrong token id", "\x04\x02" + good.substr(2), GSS_S_BAD_NAME},
      {"mechanism past the end", good.substr(0, 10), GSS_S_BAD_NAME},
      {"name cut", good.substr(0, good.size() - 1), GSS_S_BAD_NAME},
      {"bytes after the name", good + "x", GSS_S_BAD_NAME},
      {"empty name", good.substr(0, good.size() - 5) + std::string(4, '\0'), GSS_S_BAD_NAME},
      {"not an OID tag", good.substr(0, 4) + "\x05" + good.substr(5), GSS_S_BAD_NAME},
      {"another mechanism", foreign, GSS_S_BAD_MECH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Name name;
    EXPECT_EQ(Import(c.token, &export_name, name), c.major);
    EXPECT_EQ(name.get(), GSS_C_NO_NAME);
  }
  // The unaltered token must import, which shows that each refusal above comes from its alteration
  // and not from the base token.
  Name name;
  EXPECT_EQ(Import(good, &export_name, name), GSS_S_COMPLETE);
}

TEST(NameTest, CanonicalizeRefusesOtherMechanisms) {
  Name alice, out;
  ASSERT_EQ(Import("alice", &user_name, alice), GSS_S_COMPLETE);
  OM_uint32 minor = 0;
  // A well-formed identifier that names no mechanism is refused, and so is an absent one:
  // canonicalization does not fall back to a default mechanism.
  EXPECT_EQ(gss_canonicalize_name(&minor, alice.get(), &user_name, out.out()), GSS_S_BAD_MECH);
  EXPECT_EQ(gss_canonicalize_name(&minor, alice.get(), GSS_C_NO_OID, out.out()), GSS_S_BAD_MECH);
  EXPECT_EQ(out.get(), GSS_C_NO_NAME);
}

TEST(NameTest, PrincipalObjectBufferMustHoldAPrincipal) {
  OM_uint32 minor = 0;
  // For this type the buffer's bytes are themselves a pointer, so the value is the address of the
  // handle and the length is the size of a pointer.
  void *handle = nullptr;
  gss_buffer_desc short_buffer = {sizeof(handle) - 1, &handle};
  gss_buffer_desc null_handle = {sizeof(handle), &handle};
  gss_buffer_desc no_value = {sizeof(handle), nullptr};
  Name name;
  EXPECT_EQ(gss_import_name(&minor, &short_buffer, &principal_object, name.out()), GSS_S_BAD_NAME);
  // A short buffer and a null handle give the same major status, so only the minor text tells
  // which check refused the input.
  EXPECT_NE(MinorText(minor).find("shorter than an address"), std::string::npos);
  EXPECT_EQ(gss_import_name(&minor, &null_handle, &principal_object, name.out()), GSS_S_BAD_NAME);
  EXPECT_NE(MinorText(minor).find("holds no principal"), std::string::npos);
  EXPECT_EQ(gss_import_name(&minor, &no_value, &principal_object, name.out()), GSS_S_CALL_INACCESSIBLE_READ);
  EXPECT_EQ(name.get(), GSS_C_NO_NAME);
}

}  // namespace
