// ticketdesk as programs see it: the caller program runs against the built library, with configuration files
// named by KRB5_CONFIG, with a debugger attached and without one.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/debugger/capture.h"

namespace {

// A program's standard output with the line ends of the Windows C runtime's text mode made plain.
std::string Plain(std::string text) {
  // Drops every carriage return, not just those before a newline: "Leash_klist=255\r\n" becomes
  // "Leash_klist=255\n".
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

using Strings = std::vector<std::string>;

// The order is fixed by its users: GetterLines pairs values with these names by position, and the
// test of whole minutes takes entries 0 and 1 as the two lifetimes.
const Strings kGetters = {"Leash_get_default_lifetime",    "Leash_get_default_renew_till",
                          "Leash_get_default_forwardable", "Leash_get_default_renewable",
                          "Leash_get_default_noaddresses", "Leash_get_default_proxiable"};

// One expected outcome, written out independently of the library's own stub lines so that a
// changed result is noticed.
struct Stub {
  const char *name;
  std::optional<int> result;  // nullopt for an entry point without a result
};

// The 61 entry points without a counterpart, with their fixed results.
const Stub kStubs[] = {
    {"Leash_changepwd", -1},
    {"Leash_changepwd_dlg", -1},
    {"Leash_changepwd_dlg_ex", -1},
    {"Leash_checkpwd", -1},
    {"Leash_get_default_mslsa_import", 0},
    {"Leash_get_default_preserve_kinit_settings", 0},
    {"Leash_get_default_uppercaserealm", 0},
    {"Leash_get_default_use_krb4", 0},
    {"Leash_get_help_file", 0},
    {"Leash_get_lock_file_locations", 0},
    {"Leash_get_lsh_errno", 0},
    {"Leash_import", 0},
    {"Leash_importable", 0},
    {"Leash_initialize_kadm_error_table", std::nullopt},
    {"Leash_initialize_krb_error_func", std::nullopt},
    {"Leash_credsweep", 0},
    {"Leash_kinit", 22},
    {"Leash_kinit_dlg", -1},
    {"Leash_kinit_dlg_ex", -1},
    {"Leash_kinit_ex", 22},
    {"Leash_klist", 255},
    {"Leash_krb_err_func", 0},
    {"Leash_load_faultlog_callback", std::nullopt},
    {"Leash_renew", 0},
    {"Leash_reset_default_forwardable", 50},
    {"Leash_reset_default_life_max", 50},
    {"Leash_reset_default_life_min", 50},
    {"Leash_reset_default_lifetime", 50},
    {"Leash_reset_default_mslsa_import", 50},
    {"Leash_reset_default_noaddresses", 50},
    {"Leash_reset_default_preserve_kinit_settings", 50},
    {"Leash_reset_default_proxiable", 50},
    {"Leash_reset_default_publicip", 50},
    {"Leash_reset_default_renew_max", 50},
    {"Leash_reset_default_renew_min", 50},
    {"Leash_reset_default_renew_till", 50},
    {"Leash_reset_default_renewable", 50},
    {"Leash_reset_default_uppercaserealm", 50},
    {"Leash_reset_default_use_krb4", 50},
    {"Leash_reset_defaults", std::nullopt},
    {"Leash_reset_lock_file_locations", 50},
    {"Leash_set_default_forwardable", 50},
    {"Leash_set_default_life_max", 50},
    {"Leash_set_default_life_min", 50},
    {"Leash_set_default_lifetime", 50},
    {"Leash_set_default_mslsa_import", 50},
    {"Leash_set_default_noaddresses", 50},
    {"Leash_set_default_preserve_kinit_settings", 50},
    {"Leash_set_default_proxiable", 50},
    {"Leash_set_default_publicip", 50},
    {"Leash_set_default_renew_max", 50},
    {"Leash_set_default_renew_min", 50},
    {"Leash_set_default_renew_till", 50},
    {"Leash_set_default_renewable", 50},
    {"Leash_set_default_uppercaserealm", 50},
    {"Leash_set_default_use_krb4", 50},
    {"Leash_set_help_file", 0},
    {"Leash_set_lock_file_locations", 50},
    {"Leash_timesync", 0},
    {"initialize_lsh_error_table", std::nullopt},
    {"lsh_faultlog_proc", 1},
};

// The path goes first in each argument list; the caller program starts reading names at argument
// 1.
std::string Caller() { return qwtest::ProgramPath("ticketdesk_caller"); }

// A configuration file for one test, removed again when the test ends.  It lies in a folder of its own, since
// the core library reads [plugins] only from a file in a folder that no one else can change.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string &text)
      : folder_(qwtest::TemporaryPath("ticketdesk-config")), path_((folder_ / "krb5.conf").string()) {
    std::filesystem::create_directory(folder_);
    FILE *file = fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path_;
    if (file != nullptr) {
      // The core library's plug-in search is turned off, so nothing but the file decides what it reads.
      fputs("[plugins]\n  ccache_search_default = false\n", file);
      fputs(text.c_str(), file);
      fclose(file);
    }
  }
  ~ConfigFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// The caller's output for `names` with KRB5_CONFIG naming `config`.
std::string RunWithConfig(const std::string &config, const Strings &names) {
  // A separate process is started for each call, so every configuration is read by a fresh copy of
  // the library. Failed checks are recorded but do not stop the function, since it has to return a
  // string; the comparison in the test then fails as well.
  qwtest::ProcessOptions options;
  options.environment = {{"KRB5_CONFIG", config}, {"QW_TEST_DEBUGGER", std::nullopt}};
  Strings argv = {Caller()};
  argv.insert(argv.end(), names.begin(), names.end());
  qwtest::ProcessResult run = qwtest::RunProcess(argv, options);
  EXPECT_TRUE(run.started) << run.error;
  // An exit code of 2 means a name is missing from the caller's table; its message on standard
  // error is shown with the failure.
  EXPECT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_EQ(run.standard_error, "");
  return Plain(run.standard_output);
}

// Builds the text the caller prints for all of kGetters, starting for instance with
// "Leash_get_default_lifetime=600". The loop is bounded by kGetters, so a getter added there needs
// a value here too.
std::string GetterLines(int lifetime, int renew_till, int forwardable, int renewable, int noaddresses,
                        int proxiable) {
  int values[] = {lifetime, renew_till, forwardable, renewable, noaddresses, proxiable};
  std::string lines;
  for (size_t i = 0; i < kGetters.size(); ++i) lines += kGetters[i] + "=" + std::to_string(values[i]) + "\n";
  return lines;
}

// The file has a [libdefaults] section but none of the six keys. The built-in seconds then apply:
// 36000 / 60 = 600 and 604800 / 60 = 10080.
TEST(TicketdeskTest, AbsentKeysGiveTheDefaults) {
  ConfigFile config("[libdefaults]\n  default_realm = EXAMPLE.ORG\n");
  EXPECT_EQ(RunWithConfig(config.path(), kGetters), GetterLines(600, 10080, 1, 1, 1, 0));
}

// The cases cover plain seconds, units and clock notation, and show that a part of a minute is
// dropped, not rounded. 119 seconds give 1, "10h 30m" is 37800 seconds and gives 630, and
// "1:01:59" is 3719 seconds and gives 61.
TEST(TicketdeskTest, TimesComeInWholeMinutes) {
  struct Case {
    const char *lifetime;
    const char *renew_lifetime;
    int lifetime_minutes;
    int renew_minutes;
  } cases[] = {
      {"86400", "90", 1440, 1},
      {"59", "0", 0, 0},
      {"119", "7d", 1, 10080},
      {"10h 30m", "1:01:59", 630, 61},
  };
  // Each pass writes its own file and removes it at the end of the pass.
  for (const Case &c : cases) {
    ConfigFile config(std::string("[libdefaults]\n  ticket_lifetime = ") + c.lifetime +
                      "\n  renew_lifetime = " + c.renew_lifetime + "\n");
    EXPECT_EQ(RunWithConfig(config.path(), {kGetters[0], kGetters[1]}),
              kGetters[0] + "=" + std::to_string(c.lifetime_minutes) + "\n" + kGetters[1] + "=" +
                  std::to_string(c.renew_minutes) + "\n")
        << c.lifetime << " / " << c.renew_lifetime;
  }
}

// Every flag is set to the opposite of its default, so a getter that ignored the file would fail.
// The three false flags also use three spellings of false.
TEST(TicketdeskTest, FlagsComeFromTheConfiguration) {
  ConfigFile set(
      "[libdefaults]\n  proxiable = true\n  forwardable = false\n  renewable = no\n  noaddresses = off\n");
  EXPECT_EQ(RunWithConfig(set.path(), kGetters), GetterLines(600, 10080, 0, 0, 0, 1));
  // Values the core library cannot read as booleans leave the defaults.
  ConfigFile unreadable("[libdefaults]\n  proxiable = maybe\n  forwardable = 2\n");
  EXPECT_EQ(RunWithConfig(unreadable.path(), kGetters), GetterLines(600, 10080, 1, 1, 1, 0));
}

// If the section were ignored, the 60 seconds would show as a lifetime of 1 and proxiable as 1.
TEST(TicketdeskTest, KeysOutsideLibdefaultsAreNotRead) {
  ConfigFile config("[realms]\n  ticket_lifetime = 60\n  proxiable = true\n");
  EXPECT_EQ(RunWithConfig(config.path(), kGetters), GetterLines(600, 10080, 1, 1, 1, 0));
}

TEST(TicketdeskTest, UnparsableConfigurationGivesEveryDefault) {
  // The core library refuses to make a context over a file it cannot parse.
  ConfigFile config(
      "[libdefaults]\n  ticket_lifetime = 60\n  proxiable = true\n  forwardable = false\n"
      "  this line is neither a key nor a section\n");
  // The readable lines alone would give a lifetime of 1, forwardable 0 and proxiable 1, so the
  // defaults show that none of the file was used.
  EXPECT_EQ(RunWithConfig(config.path(), kGetters), GetterLines(600, 10080, 1, 1, 1, 0));
}

// The fixed values are named first so that their lines can be compared as the start of the output.
// The getters' results are left unchecked, because this run names no configuration file of its
// own.
TEST(TicketdeskTest, FixedValuesAndGettersSendNoNotice) {
  Strings argv = {Caller(),
                  "Leash_get_default_publicip",
                  "Leash_get_default_life_min",
                  "Leash_get_default_life_max",
                  "Leash_get_default_renew_min",
                  "Leash_get_default_renew_max"};
  argv.insert(argv.end(), kGetters.begin(), kGetters.end());
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger(argv);
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  const std::string fixed =
      "Leash_get_default_publicip=0\nLeash_get_default_life_min=5\nLeash_get_default_life_max=1440\n"
      "Leash_get_default_renew_min=600\nLeash_get_default_renew_max=43200\n";
  EXPECT_EQ(Plain(capture.process.standard_output).substr(0, fixed.size()), fixed);
  // An empty list of debug strings shows silence only if the log itself is valid, so both are
  // checked.
  EXPECT_TRUE(capture.log_valid);
  EXPECT_EQ(capture.debug_strings, Strings{});
}

// The notice and its newline arrive as two separate strings, so joining them into one write would
// fail here even though the text stayed the same.
TEST(TicketdeskTest, KlistSendsExactlyTwoDebugWrites) {
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger({Caller(), "Leash_klist"});
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(Plain(capture.process.standard_output), "Leash_klist=255\n");
  EXPECT_EQ(capture.debug_strings, (Strings{"Wendlow: function Leash_klist not implemented", "\n"}));
}

// One pass over kStubs builds the arguments, the expected output and the expected notices, which
// keeps all three in the same order. With 61 stubs and two strings each, 122 debug strings are
// expected.
TEST(TicketdeskTest, EveryStubGivesItsResultAfterItsOwnNotice) {
  Strings argv = {Caller()};
  std::string expected_output;
  Strings expected_notices;
  for (const Stub &stub : kStubs) {
    argv.push_back(stub.name);
    // A stub with a result adds a line such as "Leash_kinit=22", one without adds just its name.
    expected_output +=
        std::string(stub.name) + (stub.result ? "=" + std::to_string(*stub.result) : "") + "\n";
    expected_notices.push_back(std::string("Wendlow: function ") + stub.name + " not implemented");
    expected_notices.push_back("\n");
  }
  qwtest::DebugCapture capture = qwtest::RunUnderDebugger(argv);
  ASSERT_TRUE(capture.process.started) << capture.process.error;
  EXPECT_EQ(capture.process.exit_code, 0);
  EXPECT_EQ(Plain(capture.process.standard_output), expected_output);
  EXPECT_TRUE(capture.log_valid);
  // Comparing the whole list also catches a missing, repeated or misnamed notice.
  EXPECT_EQ(capture.debug_strings, expected_notices);

  // Without a debugger the results are the same and nothing else is written anywhere.
  qwtest::ProcessOptions options;
  options.environment = {{"QW_TEST_DEBUGGER", std::nullopt}};
  qwtest::ProcessResult run = qwtest::RunProcess(argv, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(Plain(run.standard_output), expected_output);
  // Standard error must stay empty, so a notice may not be sent there when no debugger is
  // attached.
  EXPECT_EQ(run.standard_error, "");
}

}  // namespace
