// mechfront_caller: calls mechfront's entry points against the real secmech, for the notice tests.
//
//   mechfront_caller STEP...   runs each step and prints "STEP=<major status in hex>", one line each:
//     import:user, import:hostbased, import:principal-name   gss_import_name of a text name of that type
//     import:principal-object                                gss_import_name of the principal-object type
//                                                            without a buffer (refused by mechfront itself)
//     sign, verify                                           the stubs
//     release                                                gss_release_buffer of an empty buffer
//     (forwarded)
// An unknown step ends with exit code 2.
#include <stdio.h>
#include <string.h>

#include "shims/mechfront/mechfront.h"

namespace {

// ImportText()
//
// Imports "host@example.org" as a name of `type` and releases what secmech made.
OM_uint32 ImportText(gss_OID type) {
  char text[] = "host@example.org";
  gss_buffer_desc buffer = {sizeof text - 1, text};
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &buffer, type, &name);
  if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
  return major;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *step = argv[i];
    OM_uint32 minor = 0;
    OM_uint32 major = 0;
    if (strcmp(step, "import:user") == 0) {
      major = ImportText(GSS_C_NT_USER_NAME);
    } else if (strcmp(step, "import:hostbased") == 0) {
      major = ImportText(GSS_C_NT_HOSTBASED_SERVICE);
    } else if (strcmp(step, "import:principal-name") == 0) {
      major = ImportText(GSS_KRB5_NT_PRINCIPAL_NAME);
    } else if (strcmp(step, "import:principal-object") == 0) {
      gss_name_t name = GSS_C_NO_NAME;
      major = gss_import_name(&minor, GSS_C_NO_BUFFER, gss_nt_krb5_principal, &name);
    } else if (strcmp(step, "sign") == 0) {
      major = gss_sign(&minor, GSS_C_NO_CONTEXT, 0, GSS_C_NO_BUFFER, GSS_C_NO_BUFFER);
    } else if (strcmp(step, "verify") == 0) {
      major = gss_verify(&minor, GSS_C_NO_CONTEXT, GSS_C_NO_BUFFER, GSS_C_NO_BUFFER, nullptr);
    } else if (strcmp(step, "release") == 0) {
      gss_buffer_desc empty = GSS_C_EMPTY_BUFFER;
      major = gss_release_buffer(&minor, &empty);
    } else {
      fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
    printf("%s=%08X\n", step, static_cast<unsigned>(major));
  }
  return 0;
}
