// The store folder on Windows: its place, read from the environment as wide text, and an ACL that keeps every
// other user out of it, as the POSIX side does with modes.
//
// The folder's DACL grants full control to the user and to SYSTEM, inherited by everything made inside, and
// is protected from the parent's inheritable entries (under C:\ProgramData or C:\temp those let every user
// create files).  SYSTEM keeps its access, as in every profile folder: the system's own services (backup
// among them) run as SYSTEM, which could take the folder anyway.  Administrators are left out, so an
// administrator has to take ownership, which leaves a trace, before reading anyone's keys.
#include <string.h>
#include <wchar.h>

#include "outside/krbcc64/internal/fs.h"
#include "outside/krbcc64/internal/fs_windows_support.h"
#include "outside/krbcc64/internal/report.h"
#include "platform/win32.h"
#include "runtime/memory.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>
#include <sddl.h>

namespace krbcc {
namespace fs {
namespace {

// The private security descriptor for the user, who also owns what is made with it (an elevated
// administrator's objects would otherwise belong to the Administrators group, which the same user's later,
// ordinary processes could not tell for their own); released with LocalFree.  Null when it cannot be made.
PSECURITY_DESCRIPTOR NewPrivateDescriptor(const Identity &identity) {
  LPWSTR user = nullptr;
  if (!ConvertSidToStringSidW(identity.user(), &user)) return nullptr;
  WideText text;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  size_t length = wcslen(user);
  if (text.Reserve(128) && text.Append(L"O:", 2) && text.Append(user, length) &&
      text.Append(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;", 32) && text.Append(user, length) && text.Append(L")", 1) &&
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

// The length of the root of a full path ("C:\", "\\server\share\"), which is never made; 0 for a path that
// is not full.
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

// The path turned into its wide form, or the problem told.
bool Widen(const char *path, WideText *out) {
  PathProblem problem = FullPath(path, out);
  if (problem == PathProblem::kTooLong) Report("cannot use the folder %s: the path is too long", path);
  if (problem == PathProblem::kNotUtf8) Report("cannot use a folder whose path is not valid UTF-8");
  if (problem == PathProblem::kNoMemory) Report("cannot use the folder %s: out of memory", path);
  return problem == PathProblem::kNone;
}

DWORD Attributes(const char *path) {
  WideText wide;
  return FullPath(path, &wide) == PathProblem::kNone ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const char *path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes every missing folder of the full path `path` (which it changes and restores), each one private.
bool MakeFolders(char *path) {
  size_t root = RootLength(path);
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
    if (needed <= 1) {
      DWORD error = GetLastError();
      return error == ERROR_SUCCESS || error == ERROR_ENVVAR_NOT_FOUND ? Status::kMissing : Status::kError;
    }
    if (needed > kMaxWidePath + 1) {
      Report("cannot use the folder %s names: the path is too long", name);
      return Status::kError;
    }
    if (!out->Reserve(needed)) return Status::kError;
    DWORD got = GetEnvironmentVariableW(wide_name, out->data(), needed);
    if (got == 0) return Status::kMissing;
    // A value that grew between the two calls is read again.
    if (got < needed) {
      out->SetSize(got);
      return Status::kOk;
    }
  }
}

// Narrows the open folder's DACL to the private one; false with the reason in `why`.
bool Narrow(HANDLE folder, const Identity &identity, char *why, size_t size) {
  PSECURITY_DESCRIPTOR wanted = NewPrivateDescriptor(identity);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD error = ERROR_NOT_ENOUGH_MEMORY;
  if (wanted != nullptr && GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted) && present) {
    // Narrowed in place, as chmod does on POSIX; what is inside inherits the new entries.
    error = SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(wanted);
  if (error != ERROR_SUCCESS) ErrorText(error, why, size);
  return error == ERROR_SUCCESS;
}

// Checks an existing folder: the user's own, closed to everyone else (narrowed when it is not).  `subfolder`:
// one inside the store, which must not be a reparse point either.
Status CheckFolder(const char *path, bool subfolder) {
  WideText wide;
  const Identity *identity = ProcessIdentity();
  if (!Widen(path, &wide)) return Status::kError;
  if (identity == nullptr) {
    Report("cannot use the store folder %s: this process's user cannot be told", path);
    return Status::kError;
  }
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (subfolder ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE folder = CreateFileW(wide.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  // A folder whose ACL may not be changed can still be a private one.
  if (folder == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    folder = CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags,
                         nullptr);
  }
  char why[160];
  if (folder == INVALID_HANDLE_VALUE) {
    Report("cannot use the store folder %s: %s", path, ErrorText(GetLastError(), why, sizeof why));
    return Status::kError;
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  Status status = Status::kOk;
  if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag)) {
    Report("cannot use the store folder %s: %s", path, ErrorText(GetLastError(), why, sizeof why));
    status = Status::kError;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Report(subfolder ? "not using %s: it is a file, not the folder the store made"
                     : "cannot use the store folder %s: it is not a folder",
           path);
    status = subfolder ? Status::kRefused : Status::kError;
  } else if (subfolder && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Report("not using %s: it is a reparse point (a symbolic link or junction), which the store never follows", path);
    status = Status::kRefused;
  } else if (Place place = subfolder ? WhereItLies(folder, wide) : Place::kNamed; place != Place::kNamed) {
    if (place == Place::kElsewhere) Report("not using %s: %s", path, kLeadsElsewhere);
    if (place == Place::kUnknown) Report("cannot use the store folder %s: the system cannot tell where it lies", path);
    status = place == Place::kElsewhere ? Status::kRefused : Status::kError;
  } else if ((error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor)) != ERROR_SUCCESS) {
    Report("cannot use the store folder %s: its owner and ACL cannot be read (%s)", path,
           ErrorText(error, why, sizeof why));
    status = Status::kError;
  } else if (!identity->Owns(owner)) {
    Report("cannot use the store folder %s: it belongs to another user", path);
    status = Status::kRefused;
  } else if (!IsPrivate(descriptor, dacl, *identity) && !Narrow(folder, *identity, why, sizeof why)) {
    Report("cannot use the store folder %s: its ACL lets other users in and cannot be narrowed (%s)", path, why);
    status = Status::kRefused;
  }
  LocalFree(descriptor);
  CloseHandle(folder);
  return status;
}

}  // namespace

Status EnvironmentPath(const char *name, char *buffer, size_t size) noexcept {
  WideText value;
  Status status = EnvironmentWide(name, &value);
  if (status != Status::kOk) return status;
  if (WideToUtf8(value.c_str(), value.size(), buffer, size)) return Status::kOk;
  // A text with an unpaired surrogate names no folder exactly; any other did not fit.
  int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.c_str(), static_cast<int>(value.size()),
                                   nullptr, 0, nullptr, nullptr);
  Report("cannot use the folder %s names: %s", name,
         needed > 0 ? "the path is too long" : "it is not a valid Unicode text");
  return Status::kError;
}

Status DefaultStoreFolder(char *buffer, size_t size) noexcept {
  static constexpr char kLeaf[] = "\\krbcc64";
  Status status =
      size < sizeof kLeaf ? Status::kError : EnvironmentPath("LOCALAPPDATA", buffer, size - (sizeof kLeaf - 1));
  if (status == Status::kMissing) {
    Report("no store folder: LOCALAPPDATA names no folder (KRBCC_STORE can name one)");
    return Status::kError;
  }
  if (status != Status::kOk) return Status::kError;
  // Only a full path: a relative one would put the keys wherever the program happens to run.
  if (RootLength(buffer) == 0) {
    Report("no store folder: LOCALAPPDATA (%s) is not a full path (KRBCC_STORE can name one)", buffer);
    return Status::kError;
  }
  if (!MakeFolders(buffer)) return Status::kError;
  strcat(buffer, kLeaf);
  return Status::kOk;
}

Status MakePrivateDir(const char *path) noexcept {
  WideText wide;
  if (!Widen(path, &wide)) return Status::kError;
  const Identity *identity = ProcessIdentity();
  PSECURITY_DESCRIPTOR descriptor = identity != nullptr ? NewPrivateDescriptor(*identity) : nullptr;
  if (descriptor == nullptr) {
    Report("cannot create the folder %s: its ACL cannot be made", path);
    return Status::kError;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  bool made = CreateDirectoryW(wide.c_str(), &attributes) != 0;
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made) return Status::kOk;
  char why[160];
  if (error != ERROR_ALREADY_EXISTS) {
    Report("cannot create the folder %s: %s", path, ErrorText(error, why, sizeof why));
    return Status::kError;
  }
  DWORD existing = GetFileAttributesW(wide.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES || (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    Report("cannot use the store folder %s: it is not a folder", path);
    return Status::kError;
  }
  return Status::kOk;
}

Status CheckPrivateDir(const char *path) noexcept { return CheckFolder(path, false); }

Status MakePrivateSubfolder(const char *path) noexcept {
  WideText wide;
  if (!Widen(path, &wide)) return Status::kError;
  DWORD existing = GetFileAttributesW(wide.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) return CheckFolder(path, true);
  Status status = MakePrivateDir(path);
  // Made by another process meanwhile: checked like any existing one.
  if (status != Status::kOk && Attributes(path) != INVALID_FILE_ATTRIBUTES) return CheckFolder(path, true);
  return status;
}

Status FolderId(const char *path, uint64_t *device, uint64_t *file) noexcept {
  WideText wide;
  if (!Widen(path, &wide)) return Status::kError;
  HANDLE handle =
      CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kMissing : Status::kError;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!ok) return Status::kError;
  *device = info.dwVolumeSerialNumber;
  *file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return Status::kOk;
}

}  // namespace fs
}  // namespace krbcc
