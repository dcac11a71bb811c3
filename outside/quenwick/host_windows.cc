// Host choices for Windows: ';'-separated configuration lists, the configuration in the ProgramData known
// folder, the known plug-in modules in the library's own folder, and plug-ins loaded so that the modules they
// link come from their own folder.  Every path is handled as wide text.
#include "outside/quenwick/internal/host_windows.h"

#include <stdlib.h>
#include <wchar.h>

#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/host.h"
#include "platform/win32.h"
// After the platform header, which brings in the SDK.
#include <knownfolders.h>
#include <shlobj.h>

namespace quenwick::host {
namespace {

// The plug-in modules shipped with the distribution.  Other modules in the folder are never loaded by
// themselves: a folder of programs holds many DLLs, and loading one runs its code.  Further plug-ins are
// named in the configuration.
constexpr const char *kKnownPlugins[] = {"vaultlink.dll"};

// The longest path the wide calls accept, in UTF-16 units.
constexpr size_t kMaxWidePath = 32767;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

enum class Found { kFound, kUnknown, kNoMemory };

// Tells, once per process, that no plug-in is loaded from the library's folder, and why.
Found FolderUnknown(const char *why) {
  Text line;
  if (!line.AppendFormat("the folder of the library cannot be found (%s): no plug-in is loaded from it", why))
    return Found::kNoMemory;
  TellOnce(line);
  return Found::kUnknown;
}

Found FolderUnknown(DWORD error) {
  Text why;
  AppendErrorText(error, &why);
  return why.ok() ? FolderUnknown(why.c_str()) : Found::kNoMemory;
}

// LibraryFolder()
//
// The folder of the module that holds this library, with no trailing separator, into *folder; kUnknown (told
// on standard error) when it cannot be had.
Found LibraryFolder(Text *folder) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LibraryFolder), &module))
    return FolderUnknown(GetLastError());
  // The name may be longer than MAX_PATH: a name that fills the whole buffer was cut.
  WideText path;
  for (size_t room = MAX_PATH;; room *= 2) {
    if (room > kMaxWidePath + 1) room = kMaxWidePath + 1;
    if (!path.Reserve(room)) return Found::kNoMemory;
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(room));
    if (length == 0) return FolderUnknown(GetLastError());
    if (length < room) {
      path.SetSize(length);
      break;
    }
    if (room > kMaxWidePath) return FolderUnknown("its path is too long");
  }
  size_t slash = path.size();
  while (slash > 0 && !IsSeparator(path.c_str()[slash - 1])) --slash;
  folder->Clear();
  if (slash == 0) return folder->Assign(".") ? Found::kFound : Found::kNoMemory;
  if (Narrow(path.c_str(), slash - 1, folder)) return Found::kFound;
  return folder->ok() ? FolderUnknown("its path holds text that is not Unicode") : Found::kNoMemory;
}

// Whether a file of that name is there: only "no such file" and "no such folder" say it is not; anything
// else counts as there, so that loading it tells what is wrong.
bool Present(const Text &path) {
  WideText wide;
  if (Widen(path.c_str(), &wide) != Widened::kDone) return true;
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace

const char kConfigListSeparator = ';';

bool DefaultConfigFiles(List<Text> *files) {
  // The known folder, never the ProgramData variable: any process can set that for the programs it starts.
  PWSTR data = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data);
  Text file;
  bool named = SUCCEEDED(result) && Narrow(data, wcslen(data), &file);
  CoTaskMemFree(data);
  if (!file.ok()) return false;
  if (!named) {
    Text line;
    if (!line.AppendFormat("the ProgramData folder cannot be found (error 0x%08lX): the system-wide "
                           "configuration is not read",
                           static_cast<unsigned long>(result)))
      return false;
    TellOnce(line);
    return true;
  }
  file.Append("\\Quenwick\\krb5.conf");
  return file.ok() && files->Push(std::move(file));
}

bool DefaultPluginFiles(List<Text> *files) {
  Text folder;
  Found found = LibraryFolder(&folder);
  if (found != Found::kFound) return found == Found::kUnknown;
  for (const char *name : kKnownPlugins) {
    Text path;
    path.Append(folder);
    path.Append('\\');
    path.Append(name);
    if (!path.ok()) return false;
    if (Present(path) && !files->Push(std::move(path))) return false;
  }
  return true;
}

bool IsFullPath(const char *path) {
  if (IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) return true;
  // \\server\share\...; neither \\?\ nor \\.\, whose paths skip the usual rules of the file system.
  return IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] != '\0' && !IsSeparator(path[2]) &&
         path[2] != '?' && path[2] != '.';
}

HMODULE OpenModule(const Text &path, Text *why) {
  WideText wide;
  Widened widened = Widen(path.c_str(), &wide);
  if (widened == Widened::kNotUtf8) why->Append("its path is not UTF-8 text");
  if (widened != Widened::kDone) return nullptr;
  // The loader takes only '\' as a separator in the paths it is given with these flags.
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide.data()[i] == L'/') wide.data()[i] = L'\\';
  }
  // The modules it links come from its own folder, then System32; the program's folder, the current folder
  // and PATH are never searched for them.
  HMODULE module =
      LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  DWORD error = module == nullptr ? GetLastError() : ERROR_SUCCESS;
  if (module == nullptr && error == ERROR_INVALID_PARAMETER) {
    // A system that lacks those flags: its own folder is searched first, in place of the program's.
    module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) error = GetLastError();
  }
  if (module == nullptr) AppendErrorText(error, why);
  return module;
}

void ProgramName(Text *name) {
  // The C runtime's copy of the program's arguments, shared by every module of the process: the wide one of a
  // program that starts at wmain, as ours do (the narrow one is in the process's code page); a program whose
  // start-up made none is named after its file.
  Text invocation;
  if (__wargv != nullptr && __wargv[0] != nullptr && Narrow(__wargv[0], wcslen(__wargv[0]), &invocation)) {
    NameFromInvocation(invocation.c_str(), name);
  } else {
    NameFromInvocation(__argv != nullptr ? __argv[0] : nullptr, name);
  }
  if (name->empty()) {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length != 0 && length < sizeof path - 1) NameFromInvocation(path, name);
  }
  if (name->empty()) name->Assign("krb5");
}

bool WideText::Reserve(size_t count) {
  size_ = 0;
  if (count + 1 > capacity_) {
    wchar_t *bigger = static_cast<wchar_t *>(rt_realloc(data_, (count + 1) * sizeof(wchar_t)));
    if (bigger == nullptr) return false;
    data_ = bigger;
    capacity_ = count + 1;
  }
  data_[0] = L'\0';
  return true;
}

void WideText::SetSize(size_t size) {
  if (data_ == nullptr || size >= capacity_) return;
  size_ = size;
  data_[size_] = L'\0';
}

Widened Widen(const char *text, WideText *out) {
  size_t length = strlen(text);
  if (length == 0) return out->Reserve(0) ? Widened::kDone : Widened::kNoMemory;
  if (length > kMaxWidePath * 3) return Widened::kNotUtf8;  // Longer than any name the system takes.
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
  if (count <= 0) return Widened::kNotUtf8;
  if (!out->Reserve(static_cast<size_t>(count))) return Widened::kNoMemory;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out->data(),
                          count) != count)
    return Widened::kNotUtf8;
  out->SetSize(static_cast<size_t>(count));
  return Widened::kDone;
}

bool Narrow(const wchar_t *text, size_t count, Text *out) {
  size_t before = out->size();
  // Piece by piece through a buffer on the stack; a piece never ends between the two halves of a pair.
  constexpr size_t kPiece = 256;
  char bytes[kPiece * 3];
  for (size_t at = 0; at < count;) {
    size_t take = count - at < kPiece ? count - at : kPiece;
    if (at + take < count && text[at + take - 1] >= 0xD800 && text[at + take - 1] <= 0xDBFF) --take;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text + at, static_cast<int>(take), bytes,
                                static_cast<int>(sizeof bytes), nullptr, nullptr);
    if (n <= 0) {
      out->Truncate(before);
      return false;
    }
    if (!out->Append(bytes, static_cast<size_t>(n))) return false;
    at += take;
  }
  return true;
}

void AppendErrorText(DWORD error, Text *out) {
  wchar_t text[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
      error, 0, text, sizeof text / sizeof text[0], nullptr);
  while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'.' || text[length - 1] == L'\r' ||
                        text[length - 1] == L'\n'))
    --length;
  if (length > 0 && Narrow(text, length, out)) {
    out->AppendFormat(" (error %lu)", static_cast<unsigned long>(error));
  } else {
    out->AppendFormat("error %lu", static_cast<unsigned long>(error));
  }
}

}  // namespace quenwick::host
