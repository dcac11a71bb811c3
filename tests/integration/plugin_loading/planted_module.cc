// A module someone else planted where a program might pick it up: loading it runs its start-up code, which
// appends one line to the file named by QW_PLANTED_MARKER, so a test sees whether any process loaded it.  On
// Windows it carries every name the credentials-cache service exports (each answering "not available"), so
// that a module linking the service binds to it as it would to the real one.
#include <stdio.h>
#include <stdlib.h>

#include "platform/win32.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  const char *marker = getenv("QW_PLANTED_MARKER");
  if (marker == nullptr || *marker == '\0') return TRUE;
  if (FILE *file = fopen(marker, "a")) {
    fputs("planted module loaded\n", file);
    fclose(file);
  }
  return TRUE;
}

// Every exported name of the service's list leads here.
int planted_refuse(void) { return 4; }

}  // extern "C"
