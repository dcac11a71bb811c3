// The built-in hook's exact bytes on a real process's standard error, both in the stream's usual mode and
// after the program switched it to binary mode (which makes a difference only where streams translate line
// ends).  The writer program links a module with another error_message ahead of faultlog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

struct HookCase {
  const char *report;  // The writer program's case name.
  const char *expected;
};

void PrintTo(const HookCase &c, std::ostream *out) { *out << c.report; }

class DefaultHookTest : public ::testing::TestWithParam<HookCase> {
 protected:
  void Expect(bool binary) {
    std::vector<std::string> argv = {qwtest::ProgramPath("faultlog_hook_writer"), GetParam().report};
    if (binary) argv.push_back("binary");
    qwtest::ProcessResult child = qwtest::RunProcess(argv);
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.standard_error, GetParam().expected);
    EXPECT_EQ(child.standard_output, "");
  }
};

TEST_P(DefaultHookTest, WritesExactBytes) { Expect(false); }

TEST_P(DefaultHookTest, WritesExactBytesOnBinaryStream) { Expect(true); }

INSTANTIATE_TEST_SUITE_P(
    Reports, DefaultHookTest,
    ::testing::Values(HookCase{"format", "prog: hello 5\r\n"}, HookCase{"bare", "\r\n"},
                      // faultlog's own text, although the program's error_message is another module's.
                      HookCase{"table_text", "prog: Bad thing \r\n"},
                      HookCase{"unknown", "prog: Unknown error -1 \r\n"},
                      HookCase{"every_piece", "prog: Worse thing at step 3\r\n"}, HookCase{"va", "prog: x=7\r\n"},
                      HookCase{"hooked", ""}, HookCase{"returned_default", "prog: direct 9\r\n"},
                      HookCase{"reset", "prog: back\r\n"}, HookCase{"set_null", "prog: back\r\n"}),
    [](const ::testing::TestParamInfo<HookCase> &info) { return std::string(info.param.report); });

// Counts the places where `text` holds `part`.
size_t Count(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DefaultHookThreadsTest, EveryReportEndsInCrLfAndOtherWritersKeepTheirBytes) {
  // Four threads reporting while four others write "w\n" to the same binary-mode stream.  The pieces of the
  // lines may interleave; the bytes may not change.
  constexpr int kThreads = 4, kReports = 20000;
  qwtest::ProcessResult child =
      qwtest::RunProcess({qwtest::ProgramPath("faultlog_line_end_writer"), std::to_string(kThreads),
                          std::to_string(kThreads), std::to_string(kReports)});
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_EQ(child.exit_code, 0);
  const std::string &out = child.standard_error;
  constexpr size_t kEach = kThreads * kReports;  // Reports, and the other writers' lines.
  EXPECT_EQ(Count(out, "prog: "), kEach);
  EXPECT_EQ(Count(out, "\r"), kEach) << "carriage returns beside the reports' own";
  EXPECT_EQ(Count(out, "\r\n"), kEach) << "a report line end other than CR LF";
  EXPECT_EQ(Count(out, "\r\r"), 0u);
  EXPECT_EQ(Count(out, "w\n"), kEach) << "another writer's line feed changed";
  EXPECT_EQ(Count(out, "\n"), 2 * kEach);
  EXPECT_EQ(out.size(), kEach * (std::string("prog: r\r\n").size() + std::string("w\n").size()));
}

}  // namespace
