// A program for the message tests: "warn" writes a warning and exits 0, "err" ends through krb5_err with
// status 3, "nofmt" warns without a format.
#include <string.h>

#include "contracts/quenwick.h"

int main(int argc, char **argv) {
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) return 2;
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "warn") == 0) {
    krb5_warn(context, KRB5_FCC_NOFILE, "krb5_cc_destroy");
  } else if (strcmp(mode, "err") == 0) {
    krb5_set_error_message(context, KRB5_CC_IO, "Disk of cache %s failed", "alpha");
    krb5_err(context, 3, KRB5_CC_IO, "Failed to remove principal %s", "alice@R");
  } else if (strcmp(mode, "nofmt") == 0) {
    krb5_warn(context, 2, nullptr);
  }
  krb5_free_context(context);
  return 0;
}
