// Configuration: the file format, time units, booleans, sub-sections, several files and broken files.
#include <string>

#include "outside/quenwick/tests/test_support.h"

namespace {

// What separates the files of KRB5_CONFIG, as on the host's PATH.
constexpr char kListSeparator = QW_PLATFORM_WINDOWS ? ';' : ':';

// One context holds all the spellings, and each is looked up with a default of -1. An expected -1
// therefore means that the key is missing or its text was refused as a time; "negative" gives -1
// and not -5 for that reason.
TEST(ConfigTest, ReadsTimesWithUnits) {
  qwtest::Context context(
      "# a comment\n"
      "; another comment\n"
      "[libdefaults]\n"
      "  plain = 36000\n"
      "  hours = 10h\n"
      "  days = 7d\n"
      "  mixed = 1d 2h 3m 4s\n"
      "  joined = 1h30m\n"
      "  words = 2 hours\n"
      "  clock = 1:30\n"
      "  clock_seconds = 0:01:05\n"
      "  negative = -5\n"
      "  junk = soon\n"
      "  unit_only = h\n"
      "  huge = 99999999999\n"
      "  bad_clock = 1:75\n");
  struct Case {
    const char *key;
    int expected;
  };
  // Units add up, with or without spaces between them: "1d 2h 3m 4s" is 86400 + 7200 + 180 + 4 =
  // 93784, and "1h30m" is 5400. Two clock fields are hours and minutes, so 1:30 is 5400 too; a
  // third adds seconds, so 0:01:05 is 65. The 75 minutes of 1:75 and the 99999999999 that does not
  // fit a 32-bit int both fall back to the default.
  const Case cases[] = {
      {"plain", 36000},  {"hours", 36000}, {"days", 604800},      {"mixed", 93784}, {"joined", 5400},
      {"words", 7200},   {"clock", 5400},  {"clock_seconds", 65}, {"negative", -1}, {"junk", -1},
      {"unit_only", -1}, {"huge", -1},     {"bad_clock", -1},     {"absent", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(krb5_config_get_time_default(context, nullptr, -1, "libdefaults", c.key, nullptr), c.expected)
        << c.key;
  }
}

// Each key is read twice, with default 0 and then default 1. Equal answers prove that the value
// itself decided; answers that follow the default, as for "maybe" and the absent key, prove that
// it was not taken as a boolean.
TEST(ConfigTest, ReadsBooleans) {
  qwtest::Context context(
      "[libdefaults]\n"
      "  a = yes\n  b = no\n  c = TRUE\n  d = false\n  e = On\n  f = off\n  g = 1\n  h = 0\n  i = maybe\n"
      "  j = \"yes\"\n");
  struct Case {
    const char *key;
    krb5_boolean when_default_0;
    krb5_boolean when_default_1;
  };
  const Case cases[] = {{"a", 1, 1}, {"b", 0, 0}, {"c", 1, 1}, {"d", 0, 0}, {"e", 1, 1},     {"f", 0, 0},
                        {"g", 1, 1}, {"h", 0, 0}, {"i", 0, 1}, {"j", 1, 1}, {"absent", 0, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(krb5_config_get_bool_default(context, nullptr, 0, "libdefaults", c.key, nullptr),
              c.when_default_0)
        << c.key;
    EXPECT_EQ(krb5_config_get_bool_default(context, nullptr, 1, "libdefaults", c.key, nullptr),
              c.when_default_1)
        << c.key;
  }
}

TEST(ConfigTest, FollowsSubSectionsAndRepeatedSections) {
  qwtest::Context context(
      "[realms]\n"
      "  EXAMPLE.TEST = {\n"
      "    kdc = kdc.example.test\n"
      "    options = {\n"
      "      lifetime = 2h\n"
      "    }\n"
      "  }\n"
      "[libdefaults]\n"
      "  ticket_lifetime = 1h\n"
      "[libdefaults]\n"
      "  ticket_lifetime = 5h\n"
      "  renew_lifetime = 2d\n");
  // The names form a path from the section down to the key, and the closing nullptr ends the
  // variable argument list, so it must not be dropped.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "realms", "EXAMPLE.TEST", "options", "lifetime",
                                         nullptr),
            7200);
  // A sub-section is not a value, and a value has no keys below it.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 9, "realms", "EXAMPLE.TEST", nullptr), 9);
  // The 9 stands nowhere in the configuration, so getting it back can only be the default.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 9, "realms", "EXAMPLE.TEST", "kdc", "x", nullptr),
            9);
  // The first section that has the key wins; a later section of the same name still supplies other keys.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "libdefaults", "ticket_lifetime", nullptr),
            3600);
  // This key is only in the second [libdefaults], whose 5h for ticket_lifetime has just lost to
  // the 1h of the first; 2d is 172800.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "libdefaults", "renew_lifetime", nullptr),
            172800);
}

TEST(ConfigTest, BrokenFileGivesNoContext) {
  // One fault each: an unclosed header, a key before any section, a line without '=', an unclosed
  // '{', a stray '}', an empty key, an unclosed quote, an empty section name, and text after a
  // header.
  const char *broken[] = {
      "[libdefaults\n  a = 1\n",
      "a = 1\n",
      "[libdefaults]\n  just a line\n",
      "[libdefaults]\n  sub = {\n    a = 1\n",
      "[libdefaults]\n  }\n",
      "[libdefaults]\n  = 1\n",
      "[libdefaults]\n  a = \"unterminated\n",
      "[]\n",
      "[libdefaults] extra\n",
  };
  for (const char *text : broken) {
    qwtest::ScopedConfig config(text);
    // Starts as a non-null marker, so that the null check below shows that the failed call itself
    // cleared the output.
    krb5_context context = reinterpret_cast<krb5_context>(&config);
    EXPECT_EQ(krb5_init_context(&context), KRB5_CONFIG_BADFORMAT) << text;
    EXPECT_EQ(context, nullptr) << text;
  }
  // Without a context, the message names the file, the line and the fault.
  qwtest::ScopedConfig config("[libdefaults]\n  ok = 1\n  sub = {\n");
  krb5_context context = nullptr;
  EXPECT_EQ(krb5_init_context(&context), KRB5_CONFIG_BADFORMAT);
  EXPECT_EQ(qwtest::ErrorText(nullptr, KRB5_CONFIG_BADFORMAT),
            "Kerberos configuration file has an improper format: " + config.path() +
                ", line 3: '{' not closed at the end of the file");
}

TEST(ConfigTest, MissingFilesAreNoError) {
  qwtest::SetEnv("KRB5_CONFIG", qwtest::UniqueName(".absent"));
  krb5_context context = nullptr;
  ASSERT_EQ(krb5_init_context(&context), 0);
  // The default of 42 comes back because the context exists but holds no settings.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 42, "libdefaults", "ticket_lifetime", nullptr),
            42);
  krb5_free_context(context);
  EXPECT_EQ(krb5_init_context(nullptr), KRB5_EINVAL);
}

TEST(ConfigTest, ReadsEveryFileOfTheListEarlierFirst) {
  qwtest::TempFile first(".first", "[libdefaults]\n  ticket_lifetime = 100\n");
  qwtest::TempFile second(".second", "[libdefaults]\n  ticket_lifetime = 200\n  renew_lifetime = 300\n");
  // The absent file comes first, to show that it is passed over and does not end the reading of
  // the list.
  std::string list = qwtest::UniqueName(".absent") + kListSeparator + first.path() + kListSeparator +
                     second.path();
  qwtest::SetEnv("KRB5_CONFIG", list);
  krb5_context context = nullptr;
  ASSERT_EQ(krb5_init_context(&context), 0);
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "libdefaults", "ticket_lifetime", nullptr),
            100);
  // Files merge key by key: ticket_lifetime is 100 from the earlier file, not 200, while
  // renew_lifetime is found only in the later one.
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, 0, "libdefaults", "renew_lifetime", nullptr), 300);
  krb5_free_context(context);
}

// Both defaults are non-zero, so a getter that merely answered 0 for a null context would fail
// here.
TEST(ConfigTest, NullContextGivesTheDefault) {
  EXPECT_EQ(krb5_config_get_time_default(nullptr, nullptr, 600, "libdefaults", "ticket_lifetime", nullptr),
            600);
  EXPECT_EQ(krb5_config_get_bool_default(nullptr, nullptr, 1, "libdefaults", "forwardable", nullptr), 1);
}

}  // namespace
