// Reading a configuration file on Windows, and judging from the file's and its folder's owner and access list
// whether the file may name code to load.  The file is judged through the handle it is read from, so the file
// judged is the file read.
#include "outside/quenwick/internal/context.h"
#include "outside/quenwick/internal/host.h"
#include "outside/quenwick/internal/host_windows.h"
#include "platform/win32.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>
#include <sddl.h>

namespace quenwick::host {
namespace {

// What lets a holder change a file or a folder: its data, what it is appended to, the files a folder holds,
// the object itself, its access list and its owner, directly or through the generic rights.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether `sid` is the user, the Administrators group or SYSTEM, whom a file that names code must trust
// anyway; OWNER RIGHTS stands for the owner, who must be one of them.
bool Trusted(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// The process's user, read from its own token: never from a thread's impersonation token, since a file of a
// client that a service impersonates must not make the service load code.
class ProcessUser {
 public:
  // Reads the token; false with the Windows error in *error when it cannot be read.
  bool Read(DWORD *error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      *error = GetLastError();
      return false;
    }
    DWORD size = 0;
    bool read = GetTokenInformation(token, TokenUser, buffer_, sizeof buffer_, &size) != 0;
    if (!read) *error = GetLastError();
    CloseHandle(token);
    return read;
  }
  PSID sid() { return reinterpret_cast<TOKEN_USER *>(buffer_)->User.Sid; }

 private:
  alignas(TOKEN_USER) unsigned char buffer_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
};

// Judges the object behind `handle` (opened with READ_CONTROL) for `user` into *why; `what` names it.
void JudgeHandle(HANDLE handle, PSID user, const char *what, Text *why) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error =
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    why->AppendFormat("the owner and access list of %s cannot be read: ", what);
    AppendErrorText(error, why);
    return;
  }
  JudgeSecurity(owner, dacl, user, what, why);
  LocalFree(descriptor);
}

// Judges the folder that holds the file open as `file`, found from the handle itself, into *why; false when
// memory runs out.
bool JudgeFolder(HANDLE file, PSID user, Text *why) {
  WideText path;
  DWORD length = 0;
  for (DWORD room = MAX_PATH;; room = length) {
    if (!path.Reserve(room)) return false;
    length = GetFinalPathNameByHandleW(file, path.data(), room + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      why->Append("the folder of the file cannot be found: ");
      AppendErrorText(GetLastError(), why);
      return why->ok();
    }
    if (length <= room) break;
  }
  path.SetSize(length);
  // "\\?\C:\dir\file" or "\\?\UNC\server\share\dir\file": the folder ends before the last '\' (a file at the
  // root of a drive keeps the '\' that makes the root).
  size_t slash = length;
  while (slash > 0 && path.c_str()[slash - 1] != L'\\') --slash;
  if (slash == 0) return why->Append("the folder of the file cannot be found");
  size_t end = slash - 1;
  if (end > 0 && path.c_str()[end - 1] == L':') ++end;
  path.SetSize(end);
  // The folder's name for people: without the \\?\ that the system's own form begins with.
  const wchar_t *shown = path.c_str();
  size_t shown_length = path.size();
  if (shown_length >= 4 && wcsncmp(shown, L"\\\\?\\", 4) == 0) shown += 4, shown_length -= 4;
  Text what;
  what.Append("its folder ");
  if (!Narrow(shown, shown_length, &what) && what.ok()) what.Append("(a name that is not Unicode)");
  if (!what.ok()) return false;
  HANDLE folder =
      CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    why->AppendFormat("%s cannot be examined: ", what.c_str());
    AppendErrorText(GetLastError(), why);
    return why->ok();
  }
  JudgeHandle(folder, user, what.c_str(), why);
  CloseHandle(folder);
  return why->ok();
}

}  // namespace

void AppendAccountName(PSID sid, Text *out) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_length = sizeof name / sizeof name[0];
  DWORD domain_length = sizeof domain / sizeof domain[0];
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &name_length, domain, &domain_length, &use) && name_length > 0) {
    size_t before = out->size();
    bool named = domain_length == 0 || (Narrow(domain, domain_length, out) && out->Append('\\'));
    if (named && Narrow(name, name_length, out)) return;
    out->Truncate(before);
  }
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    if (!Narrow(text, wcslen(text), out)) out->Append("an account without a name");
    LocalFree(text);
  } else {
    out->Append("an account without a name");
  }
}

void JudgeSecurity(PSID owner, PACL dacl, PSID user, const char *what, Text *why) {
  why->Clear();
  if (owner == nullptr) {
    why->AppendFormat("%s has no owner", what);
    return;
  }
  if (!Trusted(owner, user)) {
    why->AppendFormat("%s belongs to ", what);
    AppendAccountName(owner, why);
    why->Append(", not to this user, the administrators or SYSTEM");
    return;
  }
  if (dacl == nullptr) {
    why->AppendFormat("%s has no access list, so everyone may change it", what);
    return;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void **>(&header))) {
      why->AppendFormat("the access list of %s cannot be read", what);
      return;
    }
    // Entries that only pass on to what a folder will hold do not apply to the object itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      // Both kinds begin with the header, the mask and the SID.
      ACCESS_ALLOWED_ACE *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
      PSID sid = &ace->SidStart;
      if ((ace->Mask & kChangeRights) == 0 || Trusted(sid, user)) continue;
      why->Clear();
      AppendAccountName(sid, why);
      why->AppendFormat(" may change %s", what);
      return;
    }
    if (header->AceType == ACCESS_ALLOWED_COMPOUND_ACE_TYPE ||
        header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
        header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
      // Kinds that files do not use; whom they let in is not weighed, so one that allows changes is refused.
      if ((reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->Mask & kChangeRights) != 0) {
        why->AppendFormat("an entry of a kind files do not use lets others change %s", what);
        return;
      }
    }
  }
}

ConfigRead ReadConfig(const Text &path, size_t limit, Text *text, Text *distrust) {
  text->Clear();
  distrust->Clear();
  WideText wide;
  Widened widened = Widen(path.c_str(), &wide);
  if (widened == Widened::kNoMemory) return ConfigRead::kNoMemory;
  if (widened == Widened::kNotUtf8) return ConfigRead::kFailed;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Nothing that opens as a file (a missing file, a folder, a file this user may not read) is read.
  if (file == INVALID_HANDLE_VALUE) return ConfigRead::kLeftOut;
  ConfigRead result = ConfigRead::kRead;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      result = ConfigRead::kFailed;
      break;
    }
    if (got == 0) break;
    if (!text->Append(buffer, got)) {
      result = ConfigRead::kNoMemory;
      break;
    }
    if (text->size() > limit) {
      result = ConfigRead::kFailed;
      break;
    }
  }
  if (result == ConfigRead::kRead) {
    ProcessUser user;
    DWORD error = ERROR_SUCCESS;
    if (!user.Read(&error)) {
      distrust->Append("this process's user cannot be known: ");
      AppendErrorText(error, distrust);
    } else {
      JudgeHandle(file, user.sid(), "the file", distrust);
      if (distrust->ok() && distrust->empty() && !JudgeFolder(file, user.sid(), distrust))
        result = ConfigRead::kNoMemory;
    }
    if (!distrust->ok()) result = ConfigRead::kNoMemory;
  }
  CloseHandle(file);
  return result;
}

}  // namespace quenwick::host
