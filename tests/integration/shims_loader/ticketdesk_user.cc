// shims_ticketdesk_user: a program bound to ticketdesk by name and by ordinal.  Prints "loaded", then the
// results of Leash_get_default_life_max and Leash_kinit (by name) and of ordinals 14 and 32
// (Leash_get_default_renew_max, Leash_klist).
#include <stdio.h>

#include "shims/ticketdesk/ticketdesk.h"

extern "C" int ticketdesk_ordinal_14(void);
extern "C" int ticketdesk_ordinal_32(void);

int main() {
  printf("loaded\n");
  printf("%d %d %d %d\n", Leash_get_default_life_max(), Leash_kinit(), ticketdesk_ordinal_14(),
         ticketdesk_ordinal_32());
  return 0;
}
