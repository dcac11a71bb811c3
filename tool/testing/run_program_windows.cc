// The helpers of run_program.h on Windows: CreateProcess with inherited file handles for the standard streams.
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/win32.h"
#include "tool/testing/run_program.h"

namespace tool_testing {
namespace {

// Quote()
//
// One argument as the C runtime's command-line parser reads it back: in quotes, with backslashes doubled
// before a quote and quotes escaped.
std::string Quote(const std::string &arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    // A backslash run is held back until the next character shows whether it precedes a quote:
    // a\"b becomes a\\\"b (2 * 1 + 1 backslashes), while a\b stays as it is.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

HANDLE OpenForChild(const std::string &path, bool write) {
  // The TRUE marks the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string ProgramPath(const char *name) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A result equal to the buffer size means the path was truncated, so the bare name is returned,
  // without directory or ".exe".
  if (n == 0 || n >= sizeof self) return name;
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
}

ProgramResult RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &out_file,
                         const std::string &err_file) {
  ProgramResult result;
  std::string line = Quote(path);
  for (const std::string &arg : args) line += " " + Quote(arg);

  HANDLE in = OpenForChild("NUL", false);
  HANDLE out = OpenForChild(out_file, true);
  HANDLE err = OpenForChild(err_file, true);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info = {};
  // Inheritance must be TRUE for the three handles to reach the child. The null environment passes
  // on this process's own, including changes from SetEnv() and UnsetEnv().
  BOOL started = CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                &startup, &info);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) return result;
  CloseHandle(info.hThread);
  // The output files are read only after the child exits, and the wait has no timeout.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  result.status = static_cast<int>(code);
  result.out = ReadFile(out_file);
  result.err = ReadFile(err_file);
  return result;
}

void SetEnv(const char *name, const char *value) {
  // getenv() reads the C runtime's copy, which SetEnvironmentVariableA alone leaves stale.
  _putenv_s(name, value);
  SetEnvironmentVariableA(name, value);
}

void UnsetEnv(const char *name) {
  // An empty value makes _putenv_s remove the variable.
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::string ReadFile(const std::string &path) {
  // Binary mode keeps "\r\n" intact; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tool_testing
