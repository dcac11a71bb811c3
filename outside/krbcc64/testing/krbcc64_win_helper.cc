// The second process of the Windows file-layer tests: it holds a file open the way another reader of the store
// (or any other program of the user) does, or holds a lock in one.  Commands:
//
//   hold PATH MARKER RELEASE    opens PATH for reading with full sharing, creates the file MARKER, and keeps PATH
//                               open until the file RELEASE exists (or the process is killed)
//   lockbyte PATH OFFSET MARKER RELEASE
//                               the same, opened for writing too, with an exclusive lock on the byte at OFFSET
//                               held as long as the file is
//   holdnodelete PATH MARKER RELEASE
//                               as hold, but sharing the file for reading and writing only, as a program that
//                               does not let it be removed or replaced meanwhile
//
// Exit status 0 when the file could be opened (and locked) and held; 1 otherwise, with the reason on standard
// error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32.h"

namespace {

bool Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// `lock_at` is the byte to lock, or -1 for none.
int Hold(const char *path, const char *marker, const char *release, long long lock_at, bool share_delete = true) {
  DWORD access = lock_at < 0 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
  HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "krbcc64_win_helper: cannot open %s: error %lu\n", path, GetLastError());
    return 1;
  }
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(lock_at);
  where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(lock_at) >> 32);
  if (lock_at >= 0 && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    fprintf(stderr, "krbcc64_win_helper: cannot lock %s: error %lu\n", path, GetLastError());
    CloseHandle(file);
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
  if (argc == 5 && strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4], -1);
  if (argc == 6 && strcmp(argv[1], "lockbyte") == 0) return Hold(argv[2], argv[4], argv[5], atoll(argv[3]));
  if (argc == 5 && strcmp(argv[1], "holdnodelete") == 0) return Hold(argv[2], argv[3], argv[4], -1, false);
  return 2;
}
