// A program built as every program is (the programs' manifest, their wide entry), for the tests of names in a
// legacy code page: it prints the process's ANSI code page, then each argument as main received it, one a line.
#include <stdio.h>

#include "platform/win32.h"

int main(int argc, char **argv) {
  printf("code page %u\n", GetACP());
  for (int i = 1; i < argc; ++i) printf("%s\n", argv[i]);
  return 0;
}
