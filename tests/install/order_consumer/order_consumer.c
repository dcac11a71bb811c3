/* Registers an error table of its own with faultlog and prints error_message's text for its second code:
   faultlog's error_message finds the table, msgfront's looks only at the distribution's tables. */
#include <stdio.h>

#include "contracts/faultlog.h"

static const char *const order_messages[] = {"Order table, first message", "Order table, second message"};

int main(void) {
  init_error_table(order_messages, 0x51574c00, 2);
  printf("error text: %s\n", error_message(0x51574c01));
  return 0;
}
