// msgfront_reporter: reports through msgfront's faultlog with faultlog's built-in hook, for the msgfront
// tests.
//
// Registers the outside tables (a first error_message call) and a table of its own on faultlog's list, then
// reports three times with the who "prog": the core library's code KRB5_CC_NOTFOUND, the code of its own
// table, and no code with the text "hello %d" of 5.  With the argument "stubs" it calls add_error_table and
// remove_error_table instead and prints their results.
#include <stdio.h>
#include <string.h>

#include "contracts/faultlog.h"
#include "contracts/quenwick.h"
#include "shims/msgfront/msgfront.h"

namespace {

const char *const kOwnMessages[] = {"from faultlog's own list"};
constexpr int32_t kOwnBase = 0x7100;

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "stubs") == 0) {
    int added = add_error_table();
    int removed = remove_error_table();
    printf("%d %d\n", added, removed);
    return 0;
  }
  error_message(KRB5_CC_NOTFOUND);
  init_error_table(kOwnMessages, kOwnBase, 1);
  faultlog("prog", KRB5_CC_NOTFOUND, nullptr);
  faultlog("prog", kOwnBase, nullptr);
  faultlog("prog", 0, "hello %d", 5);
  return 0;
}
