// Files and folders made changeable by others on Windows: an entry granting Everyone write access joins the
// access list, through SetSecurityInfo, as an administrator's mistake would put it there.
#include <string>

#include "platform/win32.h"
#include "tests/integration/plugin_loading/changeable.h"
// After the platform header, which brings in the SDK.
#include <aclapi.h>

namespace plugin_loading {

bool OpenToOthers(const std::filesystem::path &path, std::string *error) {
  HANDLE object = CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (object == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path.string() + ": error " + std::to_string(GetLastError());
    return false;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                 nullptr, &descriptor);
  PACL opened = nullptr;
  if (status == ERROR_SUCCESS) {
    EXPLICIT_ACCESSW everyone = {};
    everyone.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    status = SetEntriesInAclW(1, &everyone, dacl, &opened);
  }
  if (status == ERROR_SUCCESS) {
    status =
        SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, opened, nullptr);
  }
  LocalFree(opened);
  LocalFree(descriptor);
  CloseHandle(object);
  if (status != ERROR_SUCCESS) {
    *error = "cannot open " + path.string() + " to everyone: error " + std::to_string(status);
    return false;
  }
  return true;
}

bool OpenToGroup(const std::filesystem::path &, std::string *error) {
  *error = "Windows files have no owning group of this kind";
  return false;
}

bool GiveAway(const std::filesystem::path &, std::string *error) {
  *error = "Wine gives every file the user's own owner, whatever SetSecurityInfo sets";
  return false;
}

}  // namespace plugin_loading
