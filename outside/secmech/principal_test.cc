// Names given as core-library principals (the principal-object name type), texts of the core library's codes
// and its default cache name, with the real core library.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "contracts/quenwick.h"
#include "contracts/secmech.h"
#include "outside/secmech/test_support.h"

namespace {

using secmech_test::Buffer;
using secmech_test::MinorText;
using secmech_test::Name;
using secmech_test::Text;

// The tests parse principals with the core library, hand them to secmech and compare what secmech
// shows with what the core library itself says. The fixture owns one context and at most one
// principal, and Parse replaces that principal on each call. Display and Unparsed return copies as
// strings, so their results stay valid after the library's text is released.
gss_OID_desc principal_object = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL);
gss_OID_desc principal_name = SECMECH_TEST_OID(SECMECH_OID_KRB5_NT_PRINCIPAL_NAME);

// A core-library context and one parsed principal, both released at the end of the test.
class PrincipalObjectTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(krb5_init_context(&context_), 0); }
  // The principal goes first because freeing it needs the context.
  void TearDown() override {
    if (principal_ != nullptr) krb5_free_principal(context_, principal_);
    krb5_free_context(context_);
  }
  // The fixture keeps ownership, so a returned principal is valid only until the next Parse or the
  // end of the test. The member is set to null before parsing so that a failed parse leaves no
  // freed pointer for TearDown.
  krb5_principal Parse(const char *text) {
    if (principal_ != nullptr) krb5_free_principal(context_, principal_);
    principal_ = nullptr;
    EXPECT_EQ(krb5_parse_name(context_, text, &principal_), 0);
    return principal_;
  }
  std::string Unparsed(krb5_principal principal) {
    char *text = nullptr;
    EXPECT_EQ(krb5_unparse_name(context_, principal, &text), 0);
    std::string copy = text != nullptr ? text : "";
    krb5_free_unparsed_name(context_, text);
    return copy;
  }

  krb5_context context_ = nullptr;
  krb5_principal principal_ = nullptr;
};

std::string Display(gss_name_t name, gss_OID *type = nullptr) {
  OM_uint32 minor = 0;
  Buffer text;
  EXPECT_EQ(gss_display_name(&minor, name, text.out(), type), GSS_S_COMPLETE);
  return text.str();
}

TEST_F(PrincipalObjectTest, ImportsThePrincipalTheBufferPointsAt) {
  struct Case {
    // In the third case the backslashes reach the parser, so "/" and "@" there belong to the name
    // and only the last "@" starts the realm.
    const char *text;
  } cases[] = {{"alice@EXAMPLE.ORG"}, {"host/db.example.org@EXAMPLE.ORG"}, {"we\\/ird\\@one@EXAMPLE.ORG"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    krb5_principal principal = Parse(c.text);
    ASSERT_NE(principal, nullptr);
    // The buffer's value is the address of the handle variable, not the handle itself, and its
    // length is the size of a pointer.
    gss_buffer_desc buffer = {sizeof(principal), &principal};
    OM_uint32 minor = 0;
    Name name;
    ASSERT_EQ(gss_import_name(&minor, &buffer, &principal_object, name.out()), GSS_S_COMPLETE);
    gss_OID type = GSS_C_NO_OID;
    EXPECT_EQ(Display(name.get(), &type), Unparsed(principal));
    // A name imported as an object is shown with the textual principal type.
    EXPECT_TRUE(gss_oid_equal(type, &principal_name));

    Name as_text;
    std::string unparsed = Unparsed(principal);
    gss_buffer_desc text = Text(unparsed);
    // Importing the printed text must give an equal name, so both ways in lead to the same
    // principal.
    ASSERT_EQ(gss_import_name(&minor, &text, &principal_name, as_text.out()), GSS_S_COMPLETE);
    int equal = 0;
    ASSERT_EQ(gss_compare_name(&minor, name.get(), as_text.get(), &equal), GSS_S_COMPLETE);
    EXPECT_EQ(equal, 1);
  }
}

TEST_F(PrincipalObjectTest, NameOutlivesThePrincipalAndExports) {
  krb5_principal principal = Parse("alice@EXAMPLE.ORG");
  // The handle lies inside a larger object, as a caller's principal object keeps it; the buffer may be longer
  // than one address.
  struct {
    char before[40];
    krb5_principal handle;
    char after[8];
  } object = {};
  object.handle = principal;
  // The struct has 40 + 8 + 8 = 56 bytes, so the length is 16: the handle and the 8 bytes after
  // it.
  gss_buffer_desc buffer = {sizeof(object) - 40, &object.handle};
  OM_uint32 minor = 0;
  Name name;
  ASSERT_EQ(gss_import_name(&minor, &buffer, &principal_object, name.out()), GSS_S_COMPLETE);
  krb5_free_principal(context_, principal_);
  // Cleared so that TearDown does not free the principal a second time. With the handle also
  // nulled, the name can only answer from its own copy.
  principal_ = nullptr;
  object.handle = nullptr;
  EXPECT_EQ(Display(name.get()), "alice@EXAMPLE.ORG");
  Buffer token;
  ASSERT_EQ(gss_export_name(&minor, name.get(), token.out()), GSS_S_COMPLETE);
  EXPECT_EQ(token.str().substr(token.str().size() - 17), "alice@EXAMPLE.ORG");
}

TEST_F(PrincipalObjectTest, CoreLibraryCodesHaveItsTexts) {
  const char *expected = krb5_get_error_message(context_, KRB5_CC_NOTFOUND);
  ASSERT_NE(expected, nullptr);
  // The core library's code is negative, and the cast carries it in the unsigned minor status.
  EXPECT_EQ(MinorText(static_cast<OM_uint32>(KRB5_CC_NOTFOUND)), expected);
  krb5_free_error_message(context_, expected);
}

TEST_F(PrincipalObjectTest, FirstCacheNameIsTheCoreLibrarysDefault) {
  const char *core_default = krb5_cc_default_name(context_);
  OM_uint32 minor = 0;
  const char *previous = nullptr;
  // The call reports the name in use before "MEMORY:mine" replaces it, so the first call shows the
  // default.
  ASSERT_EQ(gss_krb5_ccache_name(&minor, "MEMORY:mine", &previous), GSS_S_COMPLETE);
  ASSERT_NE(previous, nullptr);
  EXPECT_STREQ(previous, core_default != nullptr ? core_default : "");
}

}  // namespace
