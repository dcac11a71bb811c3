// Running built programs as child processes: output, exit code, environment, working folder, input.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using qwtest::ProcessOptions;
using qwtest::ProcessResult;
using qwtest::RunProcess;

std::string Probe() { return qwtest::ProgramPath("process_probe"); }

// Options for comparing lines: line ends read "\n" on every host.
ProcessOptions Lines() {
  ProcessOptions options;
  options.translate_line_ends = true;
  return options;
}

TEST(ProcessTest, CollectsBothStreamsAndExitCode) {
  ProcessResult run = RunProcess({Probe(), "out:to output", "err:to error", "out:!", "exit:7"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_EQ(run.standard_output, "to output!");
  EXPECT_EQ(run.standard_error, "to error");
}

TEST(ProcessTest, CollectsMoreOutputThanAPipeHolds) {
  // Far beyond a pipe's buffer, in both streams, so a helper that read one stream after the other would
  // block.
  std::string big(300000, 'o');
  ProcessOptions options;
  options.standard_input = big;
  ProcessResult run = RunProcess({Probe(), "stdin", "err:" + std::string(100, 'e')}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.standard_output.size(), big.size());
  EXPECT_EQ(run.standard_error, std::string(100, 'e'));
}

TEST(ProcessTest, TranslatedLineEndsReadTheSameOnEveryHost) {
  // A text-mode stream on Windows writes "\r\r\n" for "\r\n" and "\r\n" for "\n"; translated, both read back as
  // written, as they do untranslated on POSIX hosts.
  ProcessResult run = RunProcess({Probe(), "out:a\r\nb\n", "err:c\n"}, Lines());
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.standard_output, "a\r\nb\n");
  EXPECT_EQ(run.standard_error, "c\n");
}

TEST(ProcessTest, PassesArgumentsUnchanged) {
  // The words a Windows command line must quote come back whole on every host.
  std::vector<std::string> words = {"plain",       "",         "two words", "quote\"inside", "tail\\",
                                    "\\\"x\\\\\"", "tab\there"};
  std::vector<std::string> argv = {Probe(), "args"};
  argv.insert(argv.end(), words.begin(), words.end());
  ProcessResult run = RunProcess(argv, Lines());
  ASSERT_TRUE(run.started) << run.error;
  std::string expected;
  for (const std::string &word : words) expected += "[" + word + "]\n";
  EXPECT_EQ(run.standard_output, expected);
}

TEST(ProcessTest, SetsAndRemovesEnvironmentVariables) {
  ProcessOptions options = Lines();
  options.environment = {{"QW_PROCESS_TEST_SET", "value with spaces"},
                         {"QW_PROCESS_TEST_GONE", std::nullopt}};
  ProcessResult run =
      RunProcess({Probe(), "env:QW_PROCESS_TEST_SET", "env:QW_PROCESS_TEST_GONE", "env:PATH"}, options);
  ASSERT_TRUE(run.started) << run.error;
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "<unset>";
  EXPECT_EQ(run.standard_output, "value with spaces\n<unset>\n" + path + "\n");
}

TEST(ProcessTest, InheritsOrRemovesThisProcessVariables) {
  // The test runner sets QW_BUILD_DIR for every test process.
  const char *inherited = getenv("QW_BUILD_DIR");
  ASSERT_NE(inherited, nullptr);
  ProcessResult kept = RunProcess({Probe(), "env:QW_BUILD_DIR"}, Lines());
  ProcessOptions options = Lines();
  options.environment = {{"QW_BUILD_DIR", std::nullopt}};
  ProcessResult removed = RunProcess({Probe(), "env:QW_BUILD_DIR"}, options);
  EXPECT_EQ(kept.standard_output, std::string(inherited) + "\n");
  EXPECT_EQ(removed.standard_output, "<unset>\n");
}

TEST(ProcessTest, RunsInTheGivenFolder) {
  std::filesystem::path folder = qwtest::TemporaryPath("qw-process-cwd");
  std::filesystem::create_directories(folder);
  ProcessOptions options = Lines();
  options.working_directory = folder.string();
  ProcessResult run = RunProcess({Probe(), "cwd"}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_TRUE(
      std::filesystem::equivalent(run.standard_output.substr(0, run.standard_output.size() - 1), folder))
      << run.standard_output;
  std::filesystem::remove_all(folder);
}

TEST(ProcessTest, ReportsAProgramThatCannotStart) {
  ProcessResult run = RunProcess({qwtest::ProgramPath("no_such_program_here")});
  EXPECT_FALSE(run.started);
  EXPECT_FALSE(run.error.empty());
}

// The limit itself is under test, so the child runs as it is even in the memcheck run, and the limit leaves a
// loaded machine ample time to start it and let it write: many times what it needs under any load.
TEST(ProcessTest, EndsAProgramThatOutlivesItsTime) {
  ProcessOptions options;
  options.timeout_seconds = 5;
  options.memcheck = false;
  ProcessResult run = RunProcess({Probe(), "out:before", "sleep:600000"}, options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_TRUE(run.timed_out);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.standard_output, "before");
}

}  // namespace
