// The test helpers of spawn.h on Windows: CreateProcess, WaitForSingleObject, TerminateProcess.
#include <stdlib.h>

#include "outside/krbcc64/testing/spawn.h"
#include "platform/win32.h"

namespace krbcc_testing {

bool StartProgram(const char *name, const std::vector<std::string> &args, Child *child) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return false;
  std::string path(self, n);
  path = path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
  // The arguments the tests pass hold no quotes or backslashes before quotes, so plain quoting suffices.
  std::string line = "\"" + path + "\"";
  for (const std::string &arg : args) line += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  child->id = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

int WaitChild(Child *child) {
  HANDLE process = reinterpret_cast<HANDLE>(child->id);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0xDEAD ? -1 : static_cast<int>(code);
}

void KillChild(Child *child) {
  TerminateProcess(reinterpret_cast<HANDLE>(child->id), 0xDEAD);
  WaitChild(child);
}

void SetEnv(const char *name, const char *value) { _putenv_s(name, value); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace krbcc_testing
