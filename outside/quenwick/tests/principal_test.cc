// Principal names: parsing with escapes and realm defaults, unparsing back, copies and comparison.
#include <string.h>

#include <string>
#include <vector>

#include "outside/quenwick/tests/test_support.h"

namespace {

constexpr char kConfig[] = "[libdefaults]\n  default_realm = HOME.TEST\n";

// The two texts differ where parsing adds the default realm or where unparsing chooses another way
// to escape.
struct ParseCase {
  const char *text;
  const char *unparsed;  // What krb5_unparse_name gives back.
};

TEST(PrincipalTest, ParsesAndUnparsesTheTable) {
  qwtest::Context context(kConfig);
  // C++ doubles each backslash: "we\\/ird@R" is the text we\/ird@R, whose slash belongs to the
  // component instead of splitting it. A slash after the '@' is part of the realm and stays
  // unescaped, an empty component between two slashes is kept, and bytes above 127 pass through
  // unchanged.
  const ParseCase cases[] = {
      {"alice@EXAMPLE.TEST", "alice@EXAMPLE.TEST"},
      {"alice", "alice@HOME.TEST"},
      {"host/server.example.test@EXAMPLE.TEST", "host/server.example.test@EXAMPLE.TEST"},
      {"krbtgt/EXAMPLE.TEST@EXAMPLE.TEST", "krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"},
      {"a/b/c", "a/b/c@HOME.TEST"},
      {"we\\/ird@R", "we\\/ird@R"},
      {"at\\@sign@R", "at\\@sign@R"},
      {"user@mail.test@CORP.TEST", "user\\@mail.test@CORP.TEST"},  // the realm follows the last '@'
      {"back\\\\slash@R", "back\\\\slash@R"},
      {"tab\\there@R", "tab\\there@R"},
      {"new\\nline@R", "new\\nline@R"},
      {"plain\\x@R", "plainx@R"},  // an escaped ordinary character stands for itself
      {"empty//component@R", "empty//component@R"},
      {"realm@WITH/SLASH", "realm@WITH/SLASH"},
      {"caf\xc3\xa9@R", "caf\xc3\xa9@R"},
  };
  for (const ParseCase &c : cases) {
    krb5_principal principal = nullptr;
    ASSERT_EQ(krb5_parse_name(context, c.text, &principal), 0) << c.text;
    char *text = nullptr;
    ASSERT_EQ(krb5_unparse_name(context, principal, &text), 0) << c.text;
    EXPECT_STREQ(text, c.unparsed) << c.text;
    // The unparsed form parses to the same principal.
    krb5_principal again = nullptr;
    ASSERT_EQ(krb5_parse_name(context, text, &again), 0) << text;
    // Comparing the principals as well as the texts shows that the escaping loses no information.
    EXPECT_TRUE(krb5_principal_compare(context, principal, again)) << text;
    krb5_free_unparsed_name(context, text);
    krb5_free_principal(context, again);
    krb5_free_principal(context, principal);
  }
}

TEST(PrincipalTest, RefusesBadTexts) {
  qwtest::Context context(kConfig);
  struct BadCase {
    std::string text;
    krb5_error_code code;
  };
  // In "nul\\0byte@R" the text holds a backslash and the digit 0, not a real null byte, so the
  // whole string reaches the parser and the escape itself is refused.
  const BadCase cases[] = {
      {"", KRB5_PARSE_MALFORMED},
      {"@REALM", KRB5_PARSE_MALFORMED},
      {"alice@", KRB5_PARSE_MALFORMED},
      {"alice\\", KRB5_PARSE_MALFORMED},
      {"nul\\0byte@R", KRB5_PARSE_MALFORMED},
      {std::string(5000, 'a') + "@R", KRB5_PRINCIPAL_TOO_LONG},
      {[] {
         std::string many;
         // 65 rounds of "c/" leave an empty component after the last slash, so the name has 66
         // components, above the limit of 64.
         for (int i = 0; i < 65; ++i) many += "c/";
         return many + "@R";
       }(),
       KRB5_PRINCIPAL_TOO_LONG},
  };
  for (const BadCase &c : cases) {
    // The pointer starts out non-null, so the check below proves that a failed parse sets it to
    // null. The value is only a marker and is never dereferenced.
    krb5_principal principal = reinterpret_cast<krb5_principal>(&context);
    EXPECT_EQ(krb5_parse_name(context, c.text.c_str(), &principal), c.code) << c.text.substr(0, 40);
    EXPECT_EQ(principal, nullptr);
  }
  // The kept message explains the fault.
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_parse_name(context, "alice@", &principal), KRB5_PARSE_MALFORMED);
  // Only a part of the message is compared, enough to tell an empty realm from the other malformed
  // texts that share this code.
  EXPECT_NE(qwtest::ErrorText(context, KRB5_PARSE_MALFORMED).find("empty realm"), std::string::npos);
}

// The configuration has a [libdefaults] section but no default_realm. A name without a realm then
// fails, while one that brings its own still parses.
TEST(PrincipalTest, NeedsARealmFromTextOrConfiguration) {
  qwtest::Context context("[libdefaults]\n  ticket_lifetime = 1h\n");
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_parse_name(context, "alice", &principal), KRB5_CONFIG_NODEFREALM);
  EXPECT_EQ(principal, nullptr);
  ASSERT_EQ(krb5_parse_name(context, "alice@GIVEN", &principal), 0);
  krb5_free_principal(context, principal);
}

// A missing context, input or output pointer is reported as KRB5_EINVAL, while the two free calls
// accept null and do nothing.
TEST(PrincipalTest, NullArgumentsGiveInvalidArgument) {
  qwtest::Context context(kConfig);
  krb5_principal principal = nullptr;
  EXPECT_EQ(krb5_parse_name(context, nullptr, &principal), KRB5_EINVAL);
  EXPECT_EQ(krb5_parse_name(context, "a@R", nullptr), KRB5_EINVAL);
  EXPECT_EQ(krb5_parse_name(nullptr, "a@R", &principal), KRB5_EINVAL);
  char *text = nullptr;
  EXPECT_EQ(krb5_unparse_name(context, nullptr, &text), KRB5_EINVAL);
  EXPECT_EQ(krb5_copy_principal(context, nullptr, &principal), KRB5_EINVAL);
  krb5_free_principal(context, nullptr);
  krb5_free_unparsed_name(context, nullptr);
}

// The names differ from the first in one place each: b in its second component, c in its realm.
// Both must compare unequal.
TEST(PrincipalTest, CopiesAreIndependentAndCompareEqual) {
  qwtest::Context context(kConfig);
  krb5_principal a = nullptr, b = nullptr, c = nullptr, copy = nullptr;
  ASSERT_EQ(krb5_parse_name(context, "host/one@R", &a), 0);
  ASSERT_EQ(krb5_parse_name(context, "host/two@R", &b), 0);
  ASSERT_EQ(krb5_parse_name(context, "host/one@S", &c), 0);
  ASSERT_EQ(krb5_copy_principal(context, a, &copy), 0);
  // The original is freed before the copy is read, so a copy that shared its storage would fail
  // here.
  krb5_free_principal(context, a);
  char *text = nullptr;
  ASSERT_EQ(krb5_unparse_name(context, copy, &text), 0);
  EXPECT_STREQ(text, "host/one@R");
  krb5_free_unparsed_name(context, text);
  EXPECT_FALSE(krb5_principal_compare(context, copy, b));
  EXPECT_FALSE(krb5_principal_compare(context, copy, c));
  EXPECT_TRUE(krb5_principal_compare(context, copy, copy));
  // A null principal compares as unequal instead of being an error.
  EXPECT_FALSE(krb5_principal_compare(context, copy, nullptr));
  krb5_free_principal(context, copy);
  krb5_free_principal(context, b);
  krb5_free_principal(context, c);
}

// A principal of 64 components is the largest: it parses, unparses and copies; one more is refused.
TEST(PrincipalTest, SixtyFourComponentsAreTheLimit) {
  qwtest::Context context(kConfig);
  for (int count : {63, 64, 65}) {
    std::string text;
    // Components are numbered from 0, so a count of 64 gives c0/c1 and so on up to c63. Distinct
    // names would reveal a component that was lost or moved.
    for (int i = 0; i < count; ++i) text += (i == 0 ? "c" : "/c") + std::to_string(i);
    text += "@R";
    krb5_principal principal = nullptr;
    krb5_error_code rc = krb5_parse_name(context, text.c_str(), &principal);
    if (count > 64) {
      EXPECT_EQ(rc, KRB5_PRINCIPAL_TOO_LONG) << count;
      EXPECT_EQ(principal, nullptr);
      EXPECT_EQ(qwtest::ErrorText(context, rc), "Principal name has more than 64 components");
      // The refused name produced no principal, so there is nothing to unparse, copy or free in
      // this round.
      continue;
    }
    ASSERT_EQ(rc, 0) << count;
    char *back = nullptr;
    ASSERT_EQ(krb5_unparse_name(context, principal, &back), 0);
    // The text has its own realm and no characters that need escaping, so it must come back
    // exactly as it was built.
    EXPECT_EQ(back, text);
    krb5_free_unparsed_name(context, back);
    krb5_principal copy = nullptr;
    ASSERT_EQ(krb5_copy_principal(context, principal, &copy), 0);
    EXPECT_TRUE(krb5_principal_compare(context, copy, principal));
    krb5_free_principal(context, copy);
    krb5_free_principal(context, principal);
  }
}

}  // namespace
