// credsweep: removes a user's Kerberos credentials — the default cache, a cache named on the command line,
// every cache the core library can enumerate, or one principal's credentials inside a cache.
#include <stdint.h>
#include <stdlib.h>

#include "contracts/quenwick.h"
#include "tool/options/options.h"

namespace {

// The option variables, written only by the parser.
constinit char *credential_principal = nullptr;
constinit char *cache_name = nullptr;
constinit int32_t all_caches = 0;
constinit int32_t delete_v4 = 1;  // accepted and listed; no mode reads it
constinit int32_t want_version = 0;
constinit int32_t want_help = 0;

constinit const option_spec options_table[] = {
    {"credential", 0, OPT_STRING, &credential_principal, "remove one credential", "principal"},
    {"cache", 'c', OPT_STRING, &cache_name, "cache to destroy", "cache"},
    {"all", 'A', OPT_FLAG, &all_caches, "destroy all caches", nullptr},
    {"delete-v4", 0, OPT_NEGATIVE_FLAG, &delete_v4, "do not destroy v4 tickets", nullptr},
    {"version", 0, OPT_FLAG, &want_version, nullptr, nullptr},
    {"help", 'h', OPT_FLAG, &want_help, nullptr, nullptr},
};
constexpr size_t kOptionCount = sizeof(options_table) / sizeof(options_table[0]);
static_assert(kOptionCount == 6);

// usage_and_exit()
//
// Writes the usage text under the recorded program name and ends the process with `status`.
[[noreturn]] void usage_and_exit(int32_t status) {
  usage_print(options_table, kOptionCount, nullptr, "");
  exit(status);
}

// DestroyAllCaches()
//
// Destroys every cache of the collection.  A cache that cannot be destroyed, and one the collection cannot
// hand out (the library then says which), is reported on a line of its own and the walk goes on with the
// others; the result is then 1.  It is 0 only when the collection was walked to its real end with every cache
// destroyed.
int32_t DestroyAllCaches(krb5_context context) {
  krb5_cccol_cursor cursor = nullptr;
  krb5_error_code code = krb5_cccol_cursor_new(context, &cursor);
  if (code != 0) krb5_err(context, 1, code, "krb5_cccol_cursor_new");

  int32_t status = 0;
  for (;;) {
    krb5_ccache cache = nullptr;
    code = krb5_cccol_cursor_next(context, cursor, &cache);
    if (code != 0) {
      // A cache left unreached: the cursor goes on with the next one.
      krb5_warn(context, code, "krb5_cccol_cursor_next");
      status = 1;
      continue;
    }
    if (cache == nullptr) break;  // The real end of the collection.
    code = krb5_cc_destroy(context, cache);
    if (code != 0) {
      krb5_warn(context, code, "krb5_cc_destroy");
      status = 1;
    }
  }
  krb5_cccol_cursor_free(context, &cursor);
  return status;
}

// RemoveCredentials()
//
// Removes the credentials the library matches for `credential_principal` from `cache` and closes it; the cache
// itself stays.  Failures end the process with status 1.
void RemoveCredentials(krb5_context context, krb5_ccache cache) {
  krb5_creds match;
  krb5_cc_clear_mcred(&match);
  krb5_error_code code = krb5_parse_name(context, credential_principal, &match.server);
  if (code != 0) krb5_err(context, 1, code, "Can't parse principal %s", credential_principal);
  code = krb5_cc_remove_cred(context, cache, 0, &match);
  if (code != 0) krb5_err(context, 1, code, "Failed to remove principal %s", credential_principal);
  krb5_cc_close(context, cache);
  krb5_free_principal(context, match.server);
}

}  // namespace

int main(int argc, char **argv) {
  program_name_set(argc > 0 ? argv[0] : nullptr);
  int32_t index = 0;
  if (option_parse(options_table, kOptionCount, argc, argv, &index) != 0) usage_and_exit(1);
  if (want_help) usage_and_exit(0);
  if (want_version) {
    show_version(nullptr);
    exit(0);
  }
  if (index != argc) usage_and_exit(1);  // the program takes no operands

  krb5_context context = nullptr;
  krb5_error_code code = krb5_init_context(&context);
  if (code != 0) exit_message(1, "krb5_init_context failed: %d", code);

  int32_t status = 0;
  if (all_caches) {
    status = DestroyAllCaches(context);
  } else {
    krb5_ccache cache = nullptr;
    if (cache_name != nullptr) {
      code = krb5_cc_resolve(context, cache_name, &cache);
      if (code != 0) krb5_err(context, 1, code, "krb5_cc_resolve");
    } else {
      code = krb5_cc_default(context, &cache);
      if (code != 0) krb5_err(context, 1, code, "krb5_cc_default");
    }
    if (credential_principal != nullptr) {
      RemoveCredentials(context, cache);
    } else {
      code = krb5_cc_destroy(context, cache);
      if (code != 0) {
        krb5_warn(context, code, "krb5_cc_destroy");
        status = 1;
      }
    }
  }
  krb5_free_context(context);
  return status;
}
