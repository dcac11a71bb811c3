// The test helpers of spawn.h on Windows: CreateProcess, WaitForSingleObject, TerminateProcess, SuspendThread,
// share modes.
#include <stdlib.h>

#include "outside/krbcc64/testing/spawn.h"
#include "platform/win32.h"
// After the platform header, which brings in the SDK.
#include <tlhelp32.h>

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

bool ChildEnded(Child *child) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(child->id), 0) == WAIT_OBJECT_0;
}

void KillChild(Child *child) {
  TerminateProcess(reinterpret_cast<HANDLE>(child->id), 0xDEAD);
  WaitChild(child);
}

namespace {

// Suspends or resumes every thread of the child, as a debugger stops it; false when none was found.
bool SetStopped(const Child &child, bool stopped) {
  DWORD pid = GetProcessId(reinterpret_cast<HANDLE>(child.id));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    found = (stopped ? SuspendThread(thread) : ResumeThread(thread)) != static_cast<DWORD>(-1) || found;
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

bool StopChild(Child *child) { return SetStopped(*child, true); }

void ContinueChild(Child *child) { SetStopped(*child, false); }

bool HeldByAWriter(const std::filesystem::path &file) {
  // Shared with no one: the open fails while another process has the file open.  Only an open for data (not
  // one for attributes alone) meets the other opens' share modes.
  HANDLE handle =
      CreateFileW((L"\\\\?\\" + file.wstring()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

void SetEnv(const char *name, const char *value) { _putenv_s(name, value); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

}  // namespace krbcc_testing
