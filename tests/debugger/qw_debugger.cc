// qw_debugger: runs a program under the system's debug interface and records every string it sends to the
// debugger, for tests of debugger output on Windows.
//
//   qw_debugger <record file> <program> [arguments ...]
//
// The program inherits the console and standard handles; the record file (see debug_log.h) receives one
// record per OutputDebugString call, written as it arrives.  The exit code is the program's, or 125 when
// qw_debugger itself fails (bad arguments, the program cannot be started, the file cannot be written).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/debugger/debug_log.h"
#include "tests/support/process.h"

namespace {

constexpr int kDebuggerFailure = 125;
constexpr size_t kLongestString = 1 << 24;  // Strings are cut here should a program send no terminator.

// ReadDebugString()
//
// The string the debuggee sent, up to its terminator.  The event's length is only 16 bits wide, so the text
// is read on until the terminator is found, a page at a time (a read must not cross into an unmapped page).
std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO &info) {
  size_t unit = info.fUnicode ? sizeof(WCHAR) : 1;
  std::string bytes;
  uintptr_t at = reinterpret_cast<uintptr_t>(info.lpDebugStringData);
  for (;;) {
    size_t chunk = 4096 - (at & 4095);
    char buffer[4096];
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<LPCVOID>(at), buffer, chunk, &got) || got == 0) break;
    size_t whole = got - got % unit;
    bool ended = false;
    for (size_t i = 0; i + unit <= whole; i += unit) {
      if (buffer[i] == 0 && (unit == 1 || buffer[i + 1] == 0)) {
        bytes.append(buffer, i);
        ended = true;
        break;
      }
    }
    if (ended) break;
    bytes.append(buffer, whole);
    if (bytes.size() >= kLongestString) break;
    at += whole;
  }
  if (!info.fUnicode) return bytes;
  // A wide string is recorded in the program's ANSI code page, as OutputDebugStringA would have sent it.
  std::wstring wide(bytes.size() / 2, L'\0');
  memcpy(wide.data(), bytes.data(), wide.size() * sizeof(WCHAR));
  int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qw_debugger <record file> <program> [arguments ...]\n");
    return kDebuggerFailure;
  }
  FILE *records = fopen(argv[1], "wb");
  if (records == nullptr) {
    fprintf(stderr, "qw_debugger: cannot write %s\n", argv[1]);
    return kDebuggerFailure;
  }
  std::string command;
  for (int i = 2; i < argc; ++i) command += (i > 2 ? " " : "") + qwtest::QuoteWindowsArgument(argv[i]);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // The program writes where qw_debugger's own standard handles lead.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &child)) {
    fprintf(stderr, "qw_debugger: cannot run %s: error %lu\n", argv[2],
            static_cast<unsigned long>(GetLastError()));
    fclose(records);
    return kDebuggerFailure;
  }
  DWORD exit_code = kDebuggerFailure;
  bool first_breakpoint = true;
  bool write_failed = false;
  for (bool running = true; running;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE)) {
      fprintf(stderr, "qw_debugger: waiting for debug events failed: error %lu\n",
              static_cast<unsigned long>(GetLastError()));
      TerminateProcess(child.hProcess, kDebuggerFailure);
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint at start-up is ours to swallow; every other exception goes back to the
        // program's own handlers, as it would without a debugger.
        if (first_breakpoint && event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
          first_breakpoint = false;
        } else {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        std::string record = qwtest::EncodeDebugRecord(ReadDebugString(child.hProcess, event.u.DebugString));
        if (fwrite(record.data(), 1, record.size(), records) != record.size() || fflush(records) != 0)
          write_failed = true;
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        exit_code = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  if (fclose(records) != 0 || write_failed) {
    fprintf(stderr, "qw_debugger: writing %s failed\n", argv[1]);
    return kDebuggerFailure;
  }
  return static_cast<int>(exit_code);
}
