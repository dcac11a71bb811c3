// The host's rules for what the core library loads: which plug-in paths are full paths, and on Windows which
// owners and access lists let a configuration file name code.  Wine gives every file the user's own owner and
// an access list made from the file's mode, so the owners and entries only a real Windows file could carry
// are judged here from security descriptors written out in full.
#include "outside/quenwick/internal/host.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

TEST(HostTest, OnlyFullPathsNameAPlugIn) {
  struct Case {
    const char *path;
    bool full_on_windows;
    bool full_on_posix;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Quenwick\\bin\\vaultlink.dll", true, false},
      {"c:/tools/vaultlink.dll", true, false},
      {"\\\\server\\share\\vaultlink.dll", true, false},
      {"//server/share/vaultlink.so", true, true},
      {"/usr/lib/quenwick/vaultlink.so", false, true},
      {"vaultlink.dll", false, false},
      {".\\vaultlink.dll", false, false},
      {"./vaultlink.so", false, false},
      {"../vaultlink.so", false, false},
      {"~/vaultlink.so", false, false},
      {"C:vaultlink.dll", false, false},           // in drive C's current folder
      {"\\vaultlink.dll", false, false},           // at the root of the current drive
      {"\\\\?\\C:\\vaultlink.dll", false, false},  // the prefixes that skip the file system's rules
      {"\\\\.\\C:\\vaultlink.dll", false, false},
      {"\\\\\\server\\share\\vaultlink.dll", false, false},
      {"", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(quenwick::host::IsFullPath(c.path), QW_PLATFORM_WINDOWS ? c.full_on_windows : c.full_on_posix)
        << c.path;
  }
}

}  // namespace
