// The compatibility libraries under the real Windows loader: what binds to them, and that none of them loads
// without its partner library.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

std::string Plain(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

struct User {
  const char *program;
  const char *output;   // what it prints when it runs
  const char *partner;  // the library its shim is bound to
};

const User kUsers[] = {
    {"shims_ticketdesk_user", "loaded\n1440 22 43200 255\n", "quenwick.dll"},
    {"shims_mechfront_user", "loaded\n000D0000 000D0000 1 9\nMEMORY:before\n", "secmech.dll"},
    {"shims_msgfront_user", "loaded\nUnknown error -1|Unknown error -2|0\n", "faultlog.dll"},
};

fs::path BuildFolder() { return fs::path(qwtest::ProgramPath("shims_ticketdesk_user")).parent_path(); }

qwtest::ProcessResult RunIn(const fs::path &program, const fs::path &folder) {
  qwtest::ProcessOptions options;
  options.working_directory = folder.string();
  return qwtest::RunProcess({program.string()}, options);
}

TEST(ShimsLoaderTest, ProgramsBoundByNameAndOrdinalRun) {
  for (const User &user : kUsers) {
    qwtest::ProcessResult run = RunIn(qwtest::ProgramPath(user.program), BuildFolder());
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 0) << user.program;
    EXPECT_EQ(Plain(run.standard_output), user.output) << user.program;
  }
}

TEST(ShimsLoaderTest, HideKinitOptionsAreNotProvided) {
  HMODULE ticketdesk = LoadLibraryA("ticketdesk.dll");
  ASSERT_NE(ticketdesk, nullptr);
  EXPECT_NE(GetProcAddress(ticketdesk, "Leash_get_default_lifetime"), nullptr);
  for (const char *name :
       {"Leash_get_hide_kinit_options", "Leash_set_hide_kinit_options", "Leash_reset_hide_kinit_options"}) {
    EXPECT_EQ(GetProcAddress(ticketdesk, name), nullptr) << name;
  }
  FreeLibrary(ticketdesk);

  // A program importing it never gets a working entry point: Windows does not start it, Wine ends it at the
  // call.
  qwtest::ProcessResult run = RunIn(qwtest::ProgramPath("shims_hide_kinit_user"), BuildFolder());
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(Plain(run.standard_output).find("answered"), std::string::npos);
}

TEST(ShimsLoaderTest, NoShimLoadsWithoutItsPartner) {
  for (const User &user : kUsers) {
    SCOPED_TRACE(user.program);
    // The program with every library of the build beside it: it runs.  Without the partner: it does not.
    fs::path folder = qwtest::TemporaryPath(std::string("shims-loader-") + user.program);
    fs::create_directories(folder);
    for (const fs::directory_entry &entry : fs::directory_iterator(BuildFolder())) {
      if (entry.path().extension() == ".dll") fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    fs::path program = folder / fs::path(qwtest::ProgramPath(user.program)).filename();
    fs::copy_file(qwtest::ProgramPath(user.program), program);

    qwtest::ProcessResult with_partner = RunIn(program, folder);
    ASSERT_TRUE(with_partner.started) << with_partner.error;
    EXPECT_EQ(with_partner.exit_code, 0);
    EXPECT_EQ(Plain(with_partner.standard_output), user.output);

    ASSERT_TRUE(fs::remove(folder / user.partner));
    qwtest::ProcessResult without_partner = RunIn(program, folder);
    ASSERT_TRUE(without_partner.started) << without_partner.error;
    EXPECT_NE(without_partner.exit_code, 0);
    EXPECT_EQ(without_partner.standard_output, "");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace
