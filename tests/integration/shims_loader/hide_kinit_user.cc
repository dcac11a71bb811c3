// shims_hide_kinit_user: a program that imports Leash_get_hide_kinit_options from ticketdesk, which does not
// provide it.  Windows refuses to start it; should it ever run (Wine binds an absent import to a stub that
// ends the process when called), it prints "loaded", calls the import and prints "answered" with its result.
#include <stdio.h>

extern "C" int Leash_get_hide_kinit_options(void);

int main() {
  printf("loaded\n");
  fflush(stdout);
  printf("answered %d\n", Leash_get_hide_kinit_options());
  return 0;
}
