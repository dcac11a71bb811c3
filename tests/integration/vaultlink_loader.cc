// Loads one module by path and says whether the system loader could bind it: exit 0 when loaded, 1 when not.
//
//   vaultlink_loader <module path>
#include <stdio.h>

#include "platform/win32.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vaultlink_loader MODULE\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    printf("not loaded\n");
    return 1;
  }
  printf("loaded\n");
  FreeLibrary(module);
  return 0;
}
