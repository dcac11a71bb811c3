// Child processes for the tests on Windows: CreateProcessA with the standard error on an anonymous pipe.
#include "errtab/testing/child_process.h"
#include "platform/win32.h"

namespace errtab_testing {

// Finds the program next to the running executable, starts it with its standard error on a pipe,
// and reads that pipe to its end before waiting for the exit code. Reading first matters because a
// child blocked on a full pipe would never end. Failures before the process exists return with
// started still false.
ChildResult RunBeside(const std::string &program, const std::vector<std::string> &args) {
  ChildResult result;
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // A length equal to the buffer size means the path was cut short.
  if (length == 0 || length >= sizeof self) return result;
  std::string path(self, length);
  path = path.substr(0, path.find_last_of("\\/") + 1) + program;
  // The quotes keep a folder name with spaces in one argument.
  std::string command_line = "\"" + path + "\"";
  for (const std::string &arg : args) command_line += " " + arg;

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);  // Else the child would hold the pipe open too.

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = write_end;
  PROCESS_INFORMATION process = {};
  BOOL created = CreateProcessA(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process);
  // While the parent kept this end open, ReadFile would never report the end of the pipe.
  CloseHandle(write_end);
  if (!created) {
    CloseHandle(read_end);
    return result;
  }
  result.started = true;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) result.standard_error.append(chunk, got);
  CloseHandle(read_end);
  // Before the process ends, its exit code would read as STILL_ACTIVE.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  if (GetExitCodeProcess(process.hProcess, &status)) result.exit_status = static_cast<int>(status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace errtab_testing
