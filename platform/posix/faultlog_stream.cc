// The C runtime's descriptor modes for faultlog, on hosts whose streams have no text mode.
#include <errno.h>
#include <fcntl.h>

#include "platform/win32.h"

extern "C" {

int _setmode(int fd, int mode) {
  if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
    errno = EBADF;
    return -1;
  }
  if (mode != _O_TEXT && mode != _O_BINARY) {
    errno = EINVAL;
    return -1;
  }
  return _O_BINARY;
}

}  // extern "C"
