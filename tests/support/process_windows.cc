// Child processes for tests on Windows, over CreateProcess.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include "platform/win32.h"
#include "tests/support/process.h"

namespace qwtest {
namespace {

// A temporary file open for reading and writing, inheritable by a child, removed when closed.
class TemporaryFile {
 public:
  // CREATE_NEW refuses a name that already exists, so two objects cannot end up sharing one file.
  // A failed open leaves INVALID_HANDLE_VALUE in the handle, which the caller has to check through
  // handle().
  TemporaryFile() {
    std::string path = TemporaryPath("qw-process");
    // The TRUE marks the handle inheritable; without it the child could not use the file as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  HANDLE handle() const { return handle_; }

  // Rewinds after writing because an inherited handle shares its file position with this one:
  // without that the child would start reading at the end. A short write counts as failure, and
  // empty text only rewinds.
  bool Write(const std::string &text) {
    DWORD written = 0;
    if (!text.empty() &&
        (!WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
         written != text.size()))
      return false;
    return SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == 0;
  }

  // The child's writes moved the shared position to the end of its output, so reading starts with
  // a rewind. Call it once the child has ended; if the rewind fails, the result is empty.
  std::string ReadAll() {
    std::string text;
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != 0) return text;
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// For "Path=x" and "PATH", the equals sign is at 4, the name's length, and the first four bytes
// match without regard to case. The length test keeps "PATHEXT=x" from matching "PATH".
bool SameVariable(const std::string &entry, const std::string &name) {
  // Searching from the second byte keeps "=C:=C:\\folder", a drive's folder, whole: its name is "=C:".
  size_t equals = entry.find('=', 1);
  if (equals != name.size()) return false;
  return _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
}

// EnvironmentBlock()
//
// This process's environment with the requested changes, as the block CreateProcess takes (in UTF-8 here):
// "name=value" texts, each terminated, sorted by name without regard to case, and an empty text at the end.
std::string EnvironmentBlock(const ProcessOptions &options) {
  std::vector<std::string> entries;
  if (LPCH block = GetEnvironmentStringsA()) {
    for (const char *entry = block; *entry != '\0'; entry += strlen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsA(block);
  }
  for (const auto &[name, value] : options.environment) {
    // The old entry goes even when a new value follows, so a name never appears twice; a change
    // without a value only removes. Changes apply in order, so the last one for a name wins.
    std::erase_if(entries, [&](const std::string &entry) { return SameVariable(entry, name); });
    if (value) entries.push_back(name + "=" + *value);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::string &a, const std::string &b) {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  });
  std::string block;
  // The terminators become part of the string: "A=1" and "B=2" give 4 + 4 bytes, plus 1 for the
  // closing empty text.
  for (const std::string &entry : entries) block += entry + '\0';
  block += '\0';
  return block;
}

// Wide()
//
// The UTF-16 text of `text`, which is UTF-8 or its generalisation that also spells unpaired surrogates (a
// surrogate's three bytes, ED A0..BF xx), so that a test can hand a child a name that no UTF-8 text can carry.
// A byte that begins no sequence becomes U+FFFD.
std::wstring Wide(const std::string &text) {
  std::wstring out;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = in[i];
    size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
    }
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (in[i + k] & 0xC0) != 0x80) length = 0;
      if (length != 0) c = c << 6 | (in[i + k] & 0x3F);
    }
    if (length == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return out;
}

// Call this right after the failing call, since later Win32 calls can replace the thread's error
// code.
std::string LastError(const char *what) {
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  TemporaryFile input, output, error;
  if (input.handle() == INVALID_HANDLE_VALUE || output.handle() == INVALID_HANDLE_VALUE ||
      error.handle() == INVALID_HANDLE_VALUE || !input.Write(options.standard_input)) {
    result.error = LastError("temporary files");
    return result;
  }
  std::string command;
  for (const std::string &argument : argv)
    command += (command.empty() ? "" : " ") + QuoteWindowsArgument(argument);
  // Wide, so that every text reaches the child as the test spelled it, whatever this process's code page.
  std::wstring wide_command = Wide(command);
  std::wstring environment = Wide(EnvironmentBlock(options));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.handle();
  startup.hStdOutput = output.handle();
  startup.hStdError = error.handle();
  PROCESS_INFORMATION process = {};
  std::wstring folder = Wide(options.working_directory);
  if (!CreateProcessW(nullptr, wide_command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    result.error = LastError(("cannot run " + argv[0]).c_str());
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);
  DWORD wait = options.timeout_seconds > 0 ? static_cast<DWORD>(options.timeout_seconds) * 1000 : INFINITE;
  if (WaitForSingleObject(process.hProcess, wait) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timed_out = true;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exit_code = static_cast<int>(code);
  result.standard_output = output.ReadAll();
  result.standard_error = error.ReadAll();
  if (options.translate_line_ends) {
    for (std::string *text : {&result.standard_output, &result.standard_error}) {
      std::string translated;
      for (size_t i = 0; i < text->size(); ++i) {
        if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
          translated.push_back((*text)[i]);
      }
      *text = translated;
    }
  }
  return result;
}

std::string ProgramPath(const std::string &name) {
  char program[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  std::filesystem::path folder = std::filesystem::path(std::string(program, length)).parent_path();
  return (folder / (name + ".exe")).string();
}

namespace {

// Whether the folder lists `at`'s name.  (Wine lists no link of the host that leads nowhere.)
bool Listed(const std::filesystem::path &at) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(at.wstring().c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// Runs the shell command `command` of the host (under Wine, whose drive Z: is the host's root) in `folder`,
// and waits until it is done.  Wine starts a host program beside the Windows one and hands back no handle of
// it (the process record it fills in holds no handles, only stray values that must not be closed) and no exit
// status, so the command ends by making a marker file, whose arrival in the folder is awaited and which is
// then removed again.  False when the host has no shell or the marker never came.
bool RunOnHost(const std::string &command, const std::filesystem::path &folder) {
  const wchar_t *shell = L"Z:\\bin\\sh";
  if (GetFileAttributesW(shell) == INVALID_FILE_ATTRIBUTES) return false;
  const std::filesystem::path marker = folder / ".host-done";
  HANDLE change = FindFirstChangeNotificationW(folder.wstring().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) return false;
  std::wstring line = std::wstring(L"\"") + shell + L"\" -c \"" +
                      std::filesystem::path(command + "; : >.host-done").wstring() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                folder.wstring().c_str(), &startup, &process) != 0;
  if (started && process.hProcess != nullptr) {
    // A system that does hand back the process: it can simply be waited for.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // A minute is far beyond any host's command: reaching it means the host's shell never got to the end.
  while (started && !Listed(marker) && WaitForSingleObject(change, 60000) == WAIT_OBJECT_0) {
    FindNextChangeNotification(change);
  }
  FindCloseChangeNotification(change);
  return DeleteFileW(marker.wstring().c_str()) != 0;
}

}  // namespace

bool HostSymlink(const std::filesystem::path &at, const std::string &target) {
  return !Listed(at) && RunOnHost("ln -s '" + target + "' '" + at.filename().string() + "'", at.parent_path()) &&
         Listed(at);
}

bool HostRemove(const std::filesystem::path &at) {
  return RunOnHost("rm -f '" + at.filename().string() + "'", at.parent_path()) && !Listed(at);
}

bool HostReplaceBySymlink(const std::filesystem::path &at, const std::string &moved_to, const std::string &target) {
  const std::string name = "'" + at.filename().string() + "'";
  const std::string command = "mv " + name + " '" + moved_to + "' && ln -s '" + target + "' " + name;
  return Listed(at) && RunOnHost(command, at.parent_path()) && Listed(at) && Listed(at.parent_path() / moved_to);
}

// Only builds a name and creates nothing. The process number separates test processes running side
// by side, and the atomic counter separates calls within one, even from several threads.
std::string TemporaryPath(const std::string &label) {
  static std::atomic<unsigned> counter{0};
  // The random part keeps a name left behind by an ended process of the same number from being reused.
  static const unsigned salt = std::random_device()();
  char folder[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof folder, folder);
  std::string leaf = label + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(salt) + "-" +
                     std::to_string(counter++);
  return (std::filesystem::path(std::string(folder, length)) / leaf).string();
}

}  // namespace qwtest
