// Which owners and access lists let a configuration file name code to load on Windows.  Wine gives every file
// the user's own owner and an access list made from the file's Unix mode, whatever SetSecurityInfo sets, so
// the owners and entries only a real Windows file carries are judged here from security descriptors written
// out in full, for a user of their own.
#include "outside/quenwick/internal/host_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
// After the platform header, which brings in the SDK.
#include <sddl.h>

namespace {

constexpr wchar_t kUser[] = L"S-1-5-21-1-2-3-1000";

// The judgement of the descriptor `sddl` for the user kUser.
std::string Judged(const std::wstring &sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID user = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  EXPECT_TRUE(ConvertStringSidToSidW(kUser, &user));
  if (descriptor == nullptr || user == nullptr) return "(unreadable test case)";
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  quenwick::Text why;
  quenwick::host::JudgeSecurity(owner, present ? dacl : nullptr, user, "the file", &why);
  LocalFree(user);
  LocalFree(descriptor);
  return why.c_str();
}

TEST(HostWindowsTest, OnlyTheUserTheAdministratorsAndSystemMayOwnOrChangeAFileThatNamesCode) {
  struct Case {
    const wchar_t *sddl;
    const char *why;  // empty: the file may name code
  };
  const Case cases[] = {
      // Owned by the user, the administrators or SYSTEM, changeable by no one else.
      {L"O:S-1-5-21-1-2-3-1000D:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FR;;;BU)", ""},
      {L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;WD)", ""},
      {L"O:SYD:P(A;;FA;;;SY)", ""},
      {L"O:BAD:P", ""},              // an empty list lets no one in
      {L"O:BAD:P(A;;FA;;;OW)", ""},  // the owner's own rights
      // Entries that pass on to what a folder will hold, but not to the folder itself.
      {L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", ""},
      // Timestamps and attributes are no change of what the file says.
      {L"O:BAD:P(A;;FA;;;BA)(A;;0x1201a9;;;WD)", ""},
      // Owners no one may trust.
      {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)",
       "the file belongs to S-1-5-21-1-2-3-1001, not to this user, the administrators or SYSTEM"},
      {L"O:BUD:P(A;;FA;;;SY)",
       "the file belongs to BUILTIN\\Users, not to this user, the administrators or SYSTEM"},
      // Anyone else allowed to write, append, delete, or change the list or the owner.
      {L"O:BAD:P(A;;FA;;;BA)(A;;0x100116;;;BU)", "BUILTIN\\Users may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;0x100004;;;BU)", "BUILTIN\\Users may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;GW;;;AU)", "NT AUTHORITY\\Authenticated Users may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;GA;;;WD)", "Everyone may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;WD)", "Everyone may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;WO;;;WD)", "Everyone may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001 may change the file"},
      {L"O:BAD:P(A;;FA;;;BA)(A;;DC;;;S-1-5-21-1-2-3-1001)", "S-1-5-21-1-2-3-1001 may change the file"},
      // A deny entry before it is not weighed.
      {L"O:BAD:P(D;;FA;;;BU)(A;;FA;;;BU)", "BUILTIN\\Users may change the file"},
      // No list at all (a null DACL, as GetSecurityInfo hands it out) lets everyone in.
      {L"O:BA", "the file has no access list, so everyone may change it"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Judged(c.sddl), c.why) << static_cast<int>(&c - cases);
  }
}

}  // namespace
