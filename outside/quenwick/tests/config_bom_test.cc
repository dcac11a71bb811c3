// Configuration files as Windows editors write them: a UTF-8 byte-order mark before the first line.
#include <string>

#include "outside/quenwick/tests/test_support.h"

namespace {

TEST(ConfigBomTest, ALeadingByteOrderMarkIsSkipped) {
  qwtest::Context context("\xEF\xBB\xBF[libdefaults]\n  ticket_lifetime = 2h\n  default_realm = R\n");
  ASSERT_NE(context.get(), nullptr);
  EXPECT_EQ(krb5_config_get_time_default(context, nullptr, -1, "libdefaults", "ticket_lifetime", nullptr),
            7200);
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_parse_name(context, "alice", &principal), 0);
  krb5_free_principal(context, principal);
}

// Only one mark at the very start is a mark; anywhere else its bytes are text and the line is judged as such.
TEST(ConfigBomTest, AMarkAnywhereElseIsNoMark) {
  for (const char *text :
       {"\xEF\xBB\xBF\xEF\xBB\xBF[libdefaults]\n", "[libdefaults]\n\xEF\xBB\xBF[realms]\n"}) {
    qwtest::ScopedConfig config(text);
    krb5_context context = nullptr;
    EXPECT_EQ(krb5_init_context(&context), KRB5_CONFIG_BADFORMAT);
    EXPECT_EQ(context, nullptr);
  }
}

// The programs start with such a file.
TEST(ConfigBomTest, ProgramsStartWithAMarkedFile) {
  qwtest::ScopedConfig config("\xEF\xBB\xBF[libdefaults]\n  default_realm = R\n");
  qwtest::RunResult run = qwtest::Run("cctool", {"add", "MEMORY:bom", "alice", "krbtgt/R@R", "list"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  principal: alice@R"), std::string::npos) << run.out;
}

}  // namespace
