// A program built without the programs' manifest, so that it runs in the system's legacy ANSI code page,
// but with the check every program carries: it prints its arguments when they arrived exactly.
#include <stdio.h>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) printf("%s\n", argv[i]);
  return 0;
}
