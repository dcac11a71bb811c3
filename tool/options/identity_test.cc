// Program identity, diagnostic lines, the message-and-exit routine and the version banner.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "tool/options/internal/options_internal.h"
#include "tool/options/options.h"

namespace {

// Covers how the name is cut from argv[0], how the parts of a diagnostic line are joined, the exit
// status and the banner. The recorded name is global to the process and a null argument leaves it
// as it is, so the tests that expect no name need a process in which none was set. Messages go to
// standard error and are read through gtest's capture or, for the exiting routine, from a child
// process.
struct NameCase {
  const char *argv0;
  const char *name;
};

// gtest finds this overload through the argument's type and shows the path in place of the
// struct's bytes.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.argv0; }

// Each case runs in its own process, so every case records the name once, as a program does.
class ProgramNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ProgramNameTest, RecordsLowerCaseBaseNameWithoutExe) {
  program_name_set(GetParam().argv0);
  EXPECT_STREQ(program_name_get(), GetParam().name);
}

// Lower-casing comes before the extension check, and at most one ending is removed:
// "Setup.Exe.EXE" becomes "setup.exe.exe" and then "setup.exe". In "credsweep.exe.bak" the last
// dot starts ".bak", so nothing is cut. Whichever separator comes last decides where the name
// starts, and the name may end up empty.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramNameTest,
                         testing::Values(NameCase{"C:\\Tools\\CredSweep.EXE", "credsweep"},
                                         NameCase{"/usr/local/bin/credsweep", "credsweep"},
                                         NameCase{"tools\\bin/credsweep.exe", "credsweep"},
                                         NameCase{"tools/bin\\credsweep.exe", "credsweep"},
                                         NameCase{"credsweep.exe.bak", "credsweep.exe.bak"},
                                         NameCase{"Setup.Exe.EXE", "setup.exe"},
                                         NameCase{"tool.exes", "tool.exes"}, NameCase{".exe", ""},
                                         NameCase{"dir/", ""}));

TEST(ProgramNameTest, AbsentTextRecordsNothing) {
  program_name_set(nullptr);
  EXPECT_EQ(program_name_get(), nullptr);
}

void Write(int32_t with_error_text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  write_message_v(with_error_text, format, args);
  va_end(args);
}

std::string Written(int32_t with_error_text, const char *format, int value) {
  testing::internal::CaptureStderr();
  // Set after the capture starts, which could change errno, and right before the call that reads
  // it on entry.
  errno = ENOENT;
  Write(with_error_text, format, value);
  return testing::internal::GetCapturedStderr();
}

TEST(WriteMessageTest, WithoutProgramNameStartsWithTheText) {
  EXPECT_EQ(Written(0, "failed: %d", 5), "failed: 5\n");
  EXPECT_EQ(Written(1, "failed: %d", 5), std::string("failed: 5: ") + strerror(ENOENT) + "\n");
}

TEST(WriteMessageTest, JoinsNameTextAndErrorText) {
  program_name_set("credsweep");
  EXPECT_EQ(Written(1, "open %d", 7), std::string("credsweep: open 7: ") + strerror(ENOENT) + "\n");
  EXPECT_EQ(Written(0, "open %d", 7), "credsweep: open 7\n");
  EXPECT_EQ(Written(1, nullptr, 0), std::string("credsweep: ") + strerror(ENOENT) + "\n");
  // With neither text nor error message the name stands alone, without ": ".
  EXPECT_EQ(Written(0, nullptr, 0), "credsweep\n");
}

TEST(ExitMessageTest, WritesTheLineAndExitsWithTheStatus) {
  program_name_set("credsweep");
  EXPECT_EXIT(exit_message(3, "krb5_init_context failed: %d", 12), testing::ExitedWithCode(3),
              "^credsweep: krb5_init_context failed: 12\n$");
}

TEST(ShowVersionTest, BannerHasThreeLines) {
  program_name_set("/bin/CredSweep");
  testing::internal::CaptureStderr();
  show_version(nullptr);
  std::string banner = testing::internal::GetCapturedStderr();
  EXPECT_EQ(banner,
            "credsweep (Quenwick 1.6.3)\n"
            "Copyright (c) 2019-2026 The Quenwick Project. All rights reserved.\n"
            "Send bug-reports to quenwick-bugs@quenwick.example\n");
  testing::internal::CaptureStderr();
  show_version("other");
  // The first line with its newline has 23 characters; 4 more reach into the notice line.
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 27), "other (Quenwick 1.6.3)\nCopy");
}

TEST(ShowVersionTest, EmptyPackageVersionSaysSo) {
  testing::internal::CaptureStderr();
  // show_version() passes the built-in version text, so the empty case is tested through this
  // routine directly.
  show_version_of("credsweep", "");
  std::string banner = testing::internal::GetCapturedStderr();
  EXPECT_EQ(banner.substr(0, banner.find('\n')), "credsweep (no version information)");
}

TEST(ShowVersionTest, BuildIdentificationCarriesMarkerVersionBuilderHostAndTarget) {
  std::string text = option_build_identification;
  const std::string head = "@(#)$Version: Quenwick 1.6.3 by ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find(" on "), std::string::npos);
  // The last " (" is sought because the builder or host text may contain one too.
  size_t open = text.rfind(" (");
  ASSERT_NE(open, std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), ") $");
  EXPECT_STREQ(option_package_version, "Quenwick 1.6.3");
}

}  // namespace
