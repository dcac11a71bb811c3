// Fuzzes krb5_parse_name: any bytes must give 0 and a principal whose unparsed form parses back to an equal
// principal, or an error code and no principal; never a crash.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "contracts/quenwick.h"

namespace {

krb5_context MakeContext() {
  // A configuration with a default realm, so names without one take the same path as names with one.  It goes
  // to a folder of its own in the temporary folder (the library reads [plugins] only from a file in a folder
  // no one else can change), and both are removed once the context has read it.
  const char *temporary = getenv("TMPDIR");
  std::string folder = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                       "/quenwick_parse_name_fuzz.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) abort();
  std::string path = folder + "/krb5.conf";
  FILE *file = fopen(path.c_str(), "wb");
  if (file != nullptr) {
    fputs("[libdefaults]\n  default_realm = FUZZ.TEST\n[plugins]\n  ccache_search_default = false\n", file);
    fclose(file);
  }
  setenv("KRB5_CONFIG", path.c_str(), 1);
  krb5_context context = nullptr;
  if (krb5_init_context(&context) != 0) abort();
  remove(path.c_str());
  rmdir(folder.c_str());
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static krb5_context context = MakeContext();
  std::string text(reinterpret_cast<const char *>(data), size);
  krb5_principal principal = reinterpret_cast<krb5_principal>(&text);
  krb5_error_code rc = krb5_parse_name(context, text.c_str(), &principal);
  if (rc != 0) {
    if (principal != nullptr) abort();
    return 0;
  }
  char *unparsed = nullptr;
  if (krb5_unparse_name(context, principal, &unparsed) != 0) abort();
  krb5_principal again = nullptr;
  if (krb5_parse_name(context, unparsed, &again) != 0) abort();
  if (!krb5_principal_compare(context, principal, again)) abort();
  krb5_free_principal(context, again);
  krb5_free_unparsed_name(context, unparsed);
  krb5_free_principal(context, principal);
  return 0;
}
