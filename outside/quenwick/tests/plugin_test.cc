// Plug-in loading: a usable version-3 module, modules that must be skipped, and the public calls reaching
// every slot of a plug-in's table.
#include <string>
#include <vector>

#include "outside/quenwick/tests/creds_helpers.h"

namespace {

using qwtest::BuiltFile;
using qwtest::MakeCreds;
using qwtest::Principal;
using qwtest::Servers;
using qwtest::Unparse;

// Plug-in modules are named in a generated configuration, and creating a context from it makes the
// library load them. The tests then work through the public calls and judge the result by cache
// types, default names, kept messages and the plug-in's own counters. The default search is
// switched off in the generated text so that only the listed modules take part, in the order
// given. The extra text lands inside [libdefaults], so it must consist of whole lines. Loaded
// modules are shared by the contexts of the process, so counters and plug-in state carry over from
// one test to the next.
std::string PluginConfig(const std::vector<std::string> &modules, const std::string &extra = "") {
  std::string text =
      "[libdefaults]\n  default_realm = R\n" + extra + "[plugins]\n  ccache_search_default = false\n";
  for (const std::string &module : modules) text += "  ccache = " + BuiltFile(module) + "\n";
  return text;
}

// The plug-in's own call counters, read through the module the library has loaded.
int *SlotCalls() {
  // Loading a module that is already in the process gives the same instance, so this array is the
  // one the library's calls increment. The handle is not released, which keeps the returned
  // pointer valid.
  HMODULE module = LoadLibraryA(BuiltFile(QWTEST_GOOD_PLUGIN).c_str());
  EXPECT_NE(module, nullptr);
  int *calls =
      module != nullptr ? reinterpret_cast<int *>(GetProcAddress(module, "qwtest_slot_calls")) : nullptr;
  EXPECT_NE(calls, nullptr);
  return calls;
}

// The configuration names no default cache, so the name comes from the plug-in: it supplies
// "testdefault" and the type prefix is put in front.
TEST(PluginTest, RegistersAGoodPluginAndProposesItsDefault) {
  qwtest::Context context(PluginConfig({QWTEST_GOOD_PLUGIN}));
  EXPECT_STREQ(krb5_cc_default_name(context), "QWTEST:testdefault");
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_default(context, &cache), 0);
  EXPECT_STREQ(krb5_cc_get_type(context, cache), "QWTEST");
  EXPECT_STREQ(krb5_cc_get_name(context, cache), "testdefault");
  krb5_cc_close(context, cache);
  // Names without a prefix belong to the type of the default cache.
  ASSERT_EQ(krb5_cc_resolve(context, "plain", &cache), 0);
  EXPECT_STREQ(krb5_cc_get_type(context, cache), "QWTEST");
  krb5_cc_close(context, cache);
  // The plug-in's own refusal comes back unchanged, and nothing is left allocated.
  EXPECT_EQ(krb5_cc_resolve(context, "QWTEST:refuse", &cache), KRB5_CC_BADNAME);
  EXPECT_EQ(cache, nullptr);
  // Nothing was skipped.
  EXPECT_EQ(qwtest::ErrorText(context, KRB5_PLUGIN_SKIPPED), "A cache-type plug-in module was skipped");
}

// The same plug-in still proposes a default here, but default_cc_name takes precedence.
TEST(PluginTest, ConfiguredDefaultWinsOverThePlugin) {
  qwtest::Context context(PluginConfig({QWTEST_GOOD_PLUGIN}, "  default_cc_name = MEMORY:chosen\n"));
  EXPECT_STREQ(krb5_cc_default_name(context), "MEMORY:chosen");
}

// The number at the end of a line is the slot that the call should reach. The order is that of a
// cache's life: resolve, initialise, store, read, move, destroy. Counters are never reset, so the
// final check asks for more than zero and not for exact counts.
TEST(PluginTest, EveryPublicCallReachesItsSlot) {
  qwtest::Context context(PluginConfig({QWTEST_GOOD_PLUGIN}));
  int *calls = SlotCalls();
  ASSERT_NE(calls, nullptr);
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_resolve(context, "QWTEST:slots", &cache), 0);  // 2
  EXPECT_STREQ(krb5_cc_get_name(context, cache), "slots");         // 1
  krb5_principal alice = Principal(context, "alice@R");
  ASSERT_EQ(krb5_cc_initialize(context, cache, alice), 0);  // 4
  krb5_creds creds = MakeCreds(context, "alice@R", "host/a@R", 5000);
  ASSERT_EQ(krb5_cc_store_cred(context, cache, &creds), 0);  // 7
  krb5_creds found;
  ASSERT_EQ(krb5_cc_retrieve_cred(context, cache, 0, &creds, &found), 0);  // 8
  krb5_free_cred_contents(context, &found);
  krb5_principal principal = nullptr;
  ASSERT_EQ(krb5_cc_get_principal(context, cache, &principal), 0);  // 9
  EXPECT_EQ(Unparse(context, principal), "alice@R");
  krb5_free_principal(context, principal);
  // One full walk needs the start, next and end slots, so this single call covers all three.
  EXPECT_EQ(Servers(context, cache), std::vector<std::string>{"host/a@R"});  // 10, 11, 12
  EXPECT_EQ(krb5_cc_set_flags(context, cache, 1), 0);                        // 14
  krb5_timestamp changed = 0;
  EXPECT_EQ(krb5_cc_last_change_time(context, cache, &changed), 0);  // 22
  krb5_deltat offset = 0;
  EXPECT_EQ(krb5_cc_set_kdc_offset(context, cache, -77), 0);      // 23
  EXPECT_EQ(krb5_cc_get_kdc_offset(context, cache, &offset), 0);  // 24
  EXPECT_EQ(offset, -77);
  EXPECT_EQ(krb5_cc_switch(context, cache), 0);                 // 21
  // The switch made the plug-in remember "slots" as its default, which now replaces the name it
  // had before.
  EXPECT_STREQ(krb5_cc_default_name(context), "QWTEST:slots");  // 20
  krb5_cccol_cursor cursor = nullptr;
  ASSERT_EQ(krb5_cccol_cursor_new(context, &cursor), 0);
  krb5_ccache listed = nullptr;
  std::vector<std::string> types;
  // The loop stops on an error as well as on a null cache, and every handle handed out is closed
  // by the caller.
  while (krb5_cccol_cursor_next(context, cursor, &listed) == 0 && listed != nullptr) {  // 16, 17, 18
    types.push_back(krb5_cc_get_type(context, listed));
    krb5_cc_close(context, listed);
  }
  // MEMORY holds the plug-in's inner cache, then the plug-in lists its own.
  EXPECT_EQ(types, (std::vector<std::string>{"MEMORY", "QWTEST"}));
  krb5_cccol_cursor_free(context, &cursor);
  krb5_ccache target = nullptr;
  ASSERT_EQ(krb5_cc_new_unique(context, "QWTEST", nullptr, &target), 0);  // 3
  // A successful move uses up the source handle, so from here on only the target is read,
  // destroyed or closed.
  ASSERT_EQ(krb5_cc_move(context, cache, target), 0);                     // 19
  EXPECT_EQ(Servers(context, target), std::vector<std::string>{"host/a@R"});
  EXPECT_EQ(krb5_cc_remove_cred(context, target, 0, &creds), 0);  // 13
  EXPECT_EQ(krb5_cc_destroy(context, target), 0);                 // 5, 6
  krb5_free_cred_contents(context, &creds);
  krb5_free_principal(context, alice);
  // Slot 15 is null in the plug-in's table and has no counter to check. Index 0 is unused because
  // slots are numbered from 1.
  for (int slot = 1; slot <= 24; ++slot) {
    if (slot != 15) {
      EXPECT_GT(calls[slot], 0) << "slot " << slot;
    }
  }
}

// Each bad module is listed ahead of the good one, which shows that a skipped module neither stops
// the context from being created nor ends the loading of later modules.
TEST(PluginTest, SkipsUnusableModulesWithAMessage) {
  struct Case {
    std::string module;
    const char *why;
  };
  const Case cases[] = {
      {QWTEST_OLD_PLUGIN, "of version 2, not 3"},
      {QWTEST_NO_OPS_PLUGIN, "has no ccache_ops descriptor"},
      {QWTEST_FAILING_PLUGIN, "failed to initialise"},
      {"qwtest-no-such-module.so", "cannot be loaded"},
  };
  for (const Case &c : cases) {
    qwtest::Context context(PluginConfig({c.module, QWTEST_GOOD_PLUGIN}));
    ASSERT_NE(context.get(), nullptr);
    std::string text = qwtest::ErrorText(context, KRB5_PLUGIN_SKIPPED);
    EXPECT_NE(text.find(c.module), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    // The good module after the bad one is still registered.
    krb5_ccache cache = nullptr;
    EXPECT_EQ(krb5_cc_resolve(context, "QWTEST:after", &cache), 0);
    krb5_cc_close(context, cache);
    // Asking for the skipped type names the reason too.
    EXPECT_EQ(krb5_cc_resolve(context, "QWOLD:x", &cache), KRB5_CC_UNKNOWN_TYPE);
    // QWOLD is asked for in all four cases, although only the version 2 table carries that prefix.
    // The unknown-type message therefore has to give the reason for the skipped module even when
    // its type was never learned.
    EXPECT_NE(qwtest::ErrorText(context, KRB5_CC_UNKNOWN_TYPE).find(c.why), std::string::npos);
  }
}

// The fixed text for KRB5_PLUGIN_SKIPPED means that no message was kept, so the second listing
// counts as a repeat and not as a failure.
TEST(PluginTest, AModuleListedTwiceIsRegisteredOnce) {
  qwtest::Context context(PluginConfig({QWTEST_GOOD_PLUGIN, QWTEST_GOOD_PLUGIN}));
  EXPECT_EQ(qwtest::ErrorText(context, KRB5_PLUGIN_SKIPPED), "A cache-type plug-in module was skipped");
  // A second context reuses the loaded module.
  qwtest::SetEnv("KRB5CCNAME", "");
  krb5_context second = nullptr;
  ASSERT_EQ(krb5_init_context(&second), 0);
  krb5_ccache cache = nullptr;
  EXPECT_EQ(krb5_cc_resolve(second, "QWTEST:second", &cache), 0);
  // The cache is closed while its context still exists, then the context is freed.
  krb5_cc_close(second, cache);
  krb5_free_context(second);
}

// This configuration leaves out ccache_search_default, unlike PluginConfig, so the library's
// default search behaviour applies.
TEST(PluginTest, DefaultSearchNeverBreaksTheLibrary) {
  // Whatever the default plug-in folder holds in this tree, a context comes up and MEMORY works.
  qwtest::Context context("[libdefaults]\n  default_realm = R\n");
  ASSERT_NE(context.get(), nullptr);
  krb5_ccache cache = nullptr;
  ASSERT_EQ(krb5_cc_resolve(context, "MEMORY:search", &cache), 0);
  krb5_cc_close(context, cache);
}

}  // namespace
