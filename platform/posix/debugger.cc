// Debugger output on POSIX hosts: a process counts as debugged while a tracer is attached to it.
//
// Test seam: when the environment variable QW_TEST_DEBUGGER names a file, the process counts as debugged and
// every OutputDebugStringA call appends one record to that file instead of writing to standard error.  The
// environment is shared by every module of the process (each carries its own copy of this code), so the
// seam covers all of them at once, and the file is written with one appending write per record under a lock,
// so records of several threads or processes never mix.
//
// A record is the text as a netstring followed by a line end: the decimal byte count, ':', the bytes, ','
// and '\n' (for example "5:hello,\n").  The count keeps call boundaries even when a text holds line ends.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix/user_files.h"
#include "platform/win32.h"

namespace {

// CaptureFile()
//
// Returns the seam's file name, or null when the seam is off.  A set-user-ID or set-group-ID process ignores
// it, so an unprivileged caller cannot make a privileged program write where it chooses.
const char *CaptureFile() {
  const char *path = secure_getenv("QW_TEST_DEBUGGER");
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// Traced()
//
// True while /proc/self/status names a tracer (a non-zero TracerPid); false when it cannot be read.
bool Traced() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  size_t length = 0;
  for (;;) {
    ssize_t got = read(fd, buffer + length, sizeof buffer - 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == sizeof buffer - 1) break;
  }
  close(fd);
  buffer[length] = '\0';
  const char *line = strstr(buffer, "\nTracerPid:");
  if (line == nullptr) return false;
  return strtol(line + strlen("\nTracerPid:"), nullptr, 10) != 0;
}

using qw::user_files::WriteAll;

// AppendRecord()
//
// Appends one record holding `text` to the seam's file, created with mode 0600 when missing.  Failures are
// dropped, as debugger output never changes what the caller does.
void AppendRecord(const char *path, const char *text) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t length = strlen(text);
  char prefix[32];
  int prefix_length = snprintf(prefix, sizeof prefix, "%zu:", length);
  // One lock over the three writes, so a record is never split by another writer's.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (WriteAll(fd, prefix, static_cast<size_t>(prefix_length)) && WriteAll(fd, text, length))
    WriteAll(fd, ",\n", 2);
  close(fd);  // Releases the lock.
}

}  // namespace

extern "C" {

BOOL WINAPI IsDebuggerPresent(void) { return CaptureFile() != nullptr || Traced(); }

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (const char *path = CaptureFile()) {
    AppendRecord(path, text);
  } else if (Traced()) {
    WriteAll(STDERR_FILENO, text, strlen(text));
  }
}

}  // extern "C"
