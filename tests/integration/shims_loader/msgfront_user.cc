// shims_msgfront_user: a program bound to msgfront by name and by ordinal.  Prints "loaded", then
// error_message(-1) by name, ordinal 4 (error_message) of -2 and the result of ordinal 1 (add_error_table).
#include <stdint.h>
#include <stdio.h>

#include "shims/msgfront/msgfront.h"

extern "C" const char *msgfront_ordinal_4(int32_t code);
extern "C" int msgfront_ordinal_1(void);

int main() {
  printf("loaded\n");
  printf("%s|", error_message(-1));
  printf("%s|%d\n", msgfront_ordinal_4(-2), msgfront_ordinal_1());
  return 0;
}
