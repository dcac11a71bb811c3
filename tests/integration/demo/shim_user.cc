// A program written against the other distribution's ticket-manager and error-message APIs, linked with
// nothing but their import libraries: it declares the entry points itself, as such programs do, and prints
// the ticket defaults and a few error texts.  The demonstration session runs it.
#include <stdio.h>

extern "C" {
int Leash_get_default_lifetime(void);
int Leash_get_default_renew_till(void);
int Leash_get_default_forwardable(void);
int Leash_get_default_renewable(void);
int Leash_get_default_noaddresses(void);
int Leash_get_default_proxiable(void);
int Leash_get_default_life_min(void);
int Leash_get_default_life_max(void);
const char *error_message(long code);
}

int main() {
  printf("ticket lifetime   %d minutes\n", Leash_get_default_lifetime());
  printf("renewable until   %d minutes\n", Leash_get_default_renew_till());
  printf("lifetime range    %d to %d minutes\n", Leash_get_default_life_min(), Leash_get_default_life_max());
  printf("forwardable %d  renewable %d  noaddresses %d  proxiable %d\n", Leash_get_default_forwardable(),
         Leash_get_default_renewable(), Leash_get_default_noaddresses(), Leash_get_default_proxiable());
  const long codes[] = {-1765328243L /* 0x96C73A8D */, -1765328189L /* 0x96C73AC3 */, -1L, 0L};
  for (long code : codes) printf("error %ld: %s\n", code, error_message(code));
  return 0;
}
