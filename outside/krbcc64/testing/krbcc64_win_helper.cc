// The second process of the Windows file-layer tests: it holds a file open the way another reader of the store
// (or any other program of the user) does.  Commands:
//
//   hold PATH MARKER RELEASE    opens PATH for reading with full sharing, creates the file MARKER, and keeps PATH
//                               open until the file RELEASE exists (or the process is killed)
//
// Exit status 0 when the file could be opened and held; 1 otherwise, with the reason on standard error.
#include <stdio.h>
#include <string.h>

#include "platform/win32.h"

namespace {

bool Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

int Hold(const char *path, const char *marker, const char *release) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "krbcc64_win_helper: cannot open %s: error %lu\n", path, GetLastError());
    return 1;
  }
  HANDLE made = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(made);
  while (!Exists(release)) Sleep(2);
  CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4]);
  return 2;
}
