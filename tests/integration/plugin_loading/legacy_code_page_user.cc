// Another vendor's program, built without the UTF-8 manifest, so it runs in the system's legacy code page: it
// prints that code page, then asks the core library for a cache of the "API" type and prints the type's name,
// or the library's message and exit status 1.
#include <stdio.h>

#include "contracts/quenwick.h"
#include "platform/win32.h"

int main() {
  printf("code page %u\n", GetACP());
  krb5_context context = nullptr;
  krb5_error_code rc = krb5_init_context(&context);
  if (rc != 0) {
    fprintf(stderr, "krb5_init_context: %d\n", static_cast<int>(rc));
    return 1;
  }
  krb5_ccache cache = nullptr;
  rc = krb5_cc_resolve(context, "API:legacy-code-page", &cache);
  if (rc != 0) {
    const char *message = krb5_get_error_message(context, rc);
    fprintf(stderr, "krb5_cc_resolve: %s\n", message);
    krb5_free_error_message(context, message);
    krb5_free_context(context);
    return 1;
  }
  printf("%s\n", krb5_cc_get_type(context, cache));
  krb5_cc_close(context, cache);
  krb5_free_context(context);
  return 0;
}
