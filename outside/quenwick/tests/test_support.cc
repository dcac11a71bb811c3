// Running a built program for the tests, with this test's configuration and no default-cache override.
#include "outside/quenwick/tests/test_support.h"

#include <stdlib.h>

#include "tests/support/process.h"

namespace qwtest {

RunResult Run(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {ProgramPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  const char *config = getenv("KRB5_CONFIG");
  options.environment = {
      {"KRB5_CONFIG", config != nullptr ? std::optional<std::string>(config) : std::nullopt},
      {"KRB5CCNAME", std::nullopt}};
  ProcessResult process = RunProcess(argv, options);
  EXPECT_TRUE(process.started) << process.error;
  RunResult result;
  result.status = process.exit_code;
  result.out = process.standard_output;
  result.err = process.standard_error;
  // Programs of the Windows build end their lines with "\r\n"; the tests compare plain lines.
  for (std::string *text : {&result.out, &result.err}) {
    std::string plain;
    for (char c : *text) {
      if (c != '\r') plain += c;
    }
    *text = plain;
  }
  return result;
}

}  // namespace qwtest
