// The store folder on Windows: its place, read from the environment as wide text, and an ACL that keeps every
// other user out of it, as the POSIX side does with modes.
//
// The folder's DACL grants full control to the user and to SYSTEM, inherited by everything made inside, and
// is protected from the parent's inheritable entries (under C:\ProgramData or C:\temp those let every user
// create files).  SYSTEM keeps its access because the system's own services (backup, the profile service,
// the file indexer of the user's profile) run as SYSTEM and could take the folder anyway; Administrators are
// left out, so an administrator has to take ownership, which leaves a trace, before reading anyone's keys.
#include <string.h>
#include <wchar.h>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/fs_windows_support.h"
#include "platform/win32.h"
#include "runtime/memory.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>
#include <sddl.h>

namespace krbcc {
namespace fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The private security descriptor for the user; released with LocalFree.  Null when it cannot be made.
PSECURITY_DESCRIPTOR NewPrivateDescriptor(const Identity &identity) {
  LPWSTR user = nullptr;
  if (!ConvertSidToStringSidW(identity.user(), &user)) return nullptr;
  WideText text;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  static constexpr wchar_t kHead[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;";
  if (text.Reserve(128) && text.Append(kHead, wcslen(kHead)) && text.Append(user, wcslen(user)) &&
      text.Append(L")", 1) &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    descriptor = nullptr;
  }
  LocalFree(user);
  return descriptor;
}

bool IsSystem(PSID sid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) return false;
  bool same = EqualSid(sid, system) != 0;
  FreeSid(system);
  return same;
}

// Whether the DACL already lets only the user and SYSTEM in and ignores the parent's entries.
bool IsPrivate(PSECURITY_DESCRIPTOR descriptor, PACL dacl, const Identity &identity) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      (control & SE_DACL_PROTECTED) == 0) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void **>(&header))) return false;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->SidStart;
    if (!EqualSid(sid, identity.user()) && !IsSystem(sid)) return false;
  }
  return true;
}

// The length of the root of a full path ("C:\", "\\server\share\"), which is never made; 0 for a path that is
// not full.
size_t RootLength(const char *path) {
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return 3;
  if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') && path[2] != '?' &&
      path[2] != '.') {
    int separators = 0;
    for (size_t i = 2; path[i] != '\0'; ++i) {
      if ((path[i] == '\\' || path[i] == '/') && ++separators == 2) return i + 1;
    }
  }
  return 0;
}

bool IsFolder(const char *path) {
  WideText wide;
  if (FullPath(path, &wide) != PathProblem::kNone) return false;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes every missing folder of the full path `path` (which it changes and restores), each one private.
bool MakeFolders(char *path) {
  size_t root = RootLength(path);
  if (root == 0) return false;
  if (IsFolder(path)) return true;
  for (size_t i = root;; ++i) {
    char c = path[i];
    if (c != '\\' && c != '/' && c != '\0') continue;
    if (i > root && path[i - 1] != '\\' && path[i - 1] != '/') {
      path[i] = '\0';
      bool made = IsFolder(path) || MakePrivateDir(path) == Status::kOk;
      path[i] = c;
      if (!made) return false;
    }
    if (c == '\0') return true;
  }
}

// The environment variable `name` (ASCII) as wide text; kMissing when it is not set or empty.
Status EnvironmentWide(const char *name, WideText *out) {
  wchar_t wide_name[64];
  size_t length = strlen(name);
  if (length >= sizeof wide_name / sizeof wide_name[0]) return Status::kError;
  for (size_t i = 0; i <= length; ++i) wide_name[i] = static_cast<unsigned char>(name[i]);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableW(wide_name, nullptr, 0);
    if (needed == 0)
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND || GetLastError() == ERROR_SUCCESS ? Status::kMissing
                                                                                         : Status::kError;
    if (needed > kMaxWidePath + 1 || !out->Reserve(needed)) return Status::kError;
    DWORD got = GetEnvironmentVariableW(wide_name, out->data(), needed);
    if (got == 0) return Status::kMissing;
    // A value that grew between the two calls is read again.
    if (got < needed) {
      out->SetSize(got);
      return Status::kOk;
    }
  }
}

}  // namespace

Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept {
  WideText value;
  Status status = EnvironmentWide(name, &value);
  if (status != Status::kOk) return status;
  return WideToUtf8(value.c_str(), value.size(), buffer, size) ? Status::kOk : Status::kError;
}

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  static constexpr char kLeaf[] = "\\krbcc64";
  if (size < sizeof kLeaf || EnvironmentPath("LOCALAPPDATA", buffer, size - (sizeof kLeaf - 1)) != Status::kOk) {
    return Status::kError;
  }
  // Only a full path: a relative one would put the keys wherever the program happens to run.
  if (RootLength(buffer) == 0 || !MakeFolders(buffer)) return Status::kError;
  strcat(buffer, kLeaf);
  return Status::kOk;
}

Status MakePrivateDir(const char *path) noexcept {
  WideText wide;
  const Identity *identity = ProcessIdentity();
  if (FullPath(path, &wide) != PathProblem::kNone || identity == nullptr) return Status::kError;
  PSECURITY_DESCRIPTOR descriptor = NewPrivateDescriptor(*identity);
  if (descriptor == nullptr) return Status::kError;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  bool made = CreateDirectoryW(wide.c_str(), &attributes) != 0;
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made) return Status::kOk;
  if (error != ERROR_ALREADY_EXISTS) return Status::kError;
  DWORD existing = GetFileAttributesW(wide.c_str());
  return existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Status::kOk
                                                                                           : Status::kError;
}

Status CheckPrivateDir(const char *path) noexcept {
  WideText wide;
  const Identity *identity = ProcessIdentity();
  if (FullPath(path, &wide) != PathProblem::kNone || identity == nullptr) return Status::kError;
  HANDLE folder = CreateFileW(wide.c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return Status::kError;
  BY_HANDLE_FILE_INFORMATION info;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Status status = Status::kError;
  if (GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
      identity->Owns(owner)) {
    if (IsPrivate(descriptor, dacl, *identity)) {
      status = Status::kOk;
    } else if (PSECURITY_DESCRIPTOR wanted = NewPrivateDescriptor(*identity)) {
      // Narrowed in place, as chmod does on POSIX; what is inside inherits the new entries.
      BOOL present = FALSE, defaulted = FALSE;
      PACL private_dacl = nullptr;
      if (GetSecurityDescriptorDacl(wanted, &present, &private_dacl, &defaulted) && present &&
          SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, private_dacl, nullptr) == ERROR_SUCCESS) {
        status = Status::kOk;
      }
      LocalFree(wanted);
    }
  }
  LocalFree(descriptor);
  CloseHandle(folder);
  return status;
}

}  // namespace fs
}  // namespace krbcc
