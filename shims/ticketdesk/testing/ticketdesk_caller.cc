// ticketdesk_caller: calls ticketdesk's entry points by name, for the library's tests.
//
//   ticketdesk_caller NAME...    calls each named entry point in turn and prints "NAME=RESULT" (or "NAME" for
//                                one without a result), one line each; an unknown name ends with exit code 2
//
// Every entry point is called the way a program compiled against a declaration with parameters calls it: with
// four arguments (null pointers and a made-up address no entry point may read).
#include <stdio.h>
#include <string.h>

#include "shims/ticketdesk/ticketdesk.h"

namespace {

// The declaration a calling program may have been compiled against.
using WithArguments = int (*)(const void *, const void *, long, const void *);
using WithArgumentsNoResult = void (*)(const void *, const void *, long, const void *);

// Windows keeps the lowest addresses unmapped, so an entry point that read through this pointer
// would crash the program instead of going unnoticed. A null pointer alone would not catch code
// that tests for null before reading.
const void *const kMadeUp = reinterpret_cast<const void *>(static_cast<unsigned long long>(0x10));

// Each row sets exactly one of the two function pointers and leaves the other null. main decides
// by that null how to call the function and whether there is a result to print.
struct EntryPoint {
  // Serves both as the lookup key and as the text printed, so it must match the function in its
  // row; nothing else ties the two together.
  const char *name;
  // The noexcept is part of the pointer's type, so a function declared without it cannot be put in
  // a row.
  int (*with_result)(void) noexcept;
  // Used only when with_result is null, so a row with both pointers null would end in a call
  // through null.
  void (*without_result)(void) noexcept;
};

// Holds the getters, the fixed values and the stubs together. Taking each function's address makes
// the program depend on every one of them at link time, so an entry point the library fails to
// provide shows up before a test runs. A new entry point needs a row here before a test can call
// it by name.
constexpr EntryPoint kEntryPoints[] = {
    {"Leash_changepwd", Leash_changepwd, nullptr},
    {"Leash_changepwd_dlg", Leash_changepwd_dlg, nullptr},
    {"Leash_changepwd_dlg_ex", Leash_changepwd_dlg_ex, nullptr},
    {"Leash_checkpwd", Leash_checkpwd, nullptr},
    {"Leash_get_default_forwardable", Leash_get_default_forwardable, nullptr},
    {"Leash_get_default_life_max", Leash_get_default_life_max, nullptr},
    {"Leash_get_default_life_min", Leash_get_default_life_min, nullptr},
    {"Leash_get_default_lifetime", Leash_get_default_lifetime, nullptr},
    {"Leash_get_default_mslsa_import", Leash_get_default_mslsa_import, nullptr},
    {"Leash_get_default_noaddresses", Leash_get_default_noaddresses, nullptr},
    {"Leash_get_default_preserve_kinit_settings", Leash_get_default_preserve_kinit_settings, nullptr},
    {"Leash_get_default_proxiable", Leash_get_default_proxiable, nullptr},
    {"Leash_get_default_publicip", Leash_get_default_publicip, nullptr},
    {"Leash_get_default_renew_max", Leash_get_default_renew_max, nullptr},
    {"Leash_get_default_renew_min", Leash_get_default_renew_min, nullptr},
    {"Leash_get_default_renew_till", Leash_get_default_renew_till, nullptr},
    {"Leash_get_default_renewable", Leash_get_default_renewable, nullptr},
    {"Leash_get_default_uppercaserealm", Leash_get_default_uppercaserealm, nullptr},
    {"Leash_get_default_use_krb4", Leash_get_default_use_krb4, nullptr},
    {"Leash_get_help_file", Leash_get_help_file, nullptr},
    {"Leash_get_lock_file_locations", Leash_get_lock_file_locations, nullptr},
    {"Leash_get_lsh_errno", Leash_get_lsh_errno, nullptr},
    {"Leash_import", Leash_import, nullptr},
    {"Leash_importable", Leash_importable, nullptr},
    {"Leash_initialize_kadm_error_table", nullptr, Leash_initialize_kadm_error_table},
    {"Leash_initialize_krb_error_func", nullptr, Leash_initialize_krb_error_func},
    {"Leash_credsweep", Leash_credsweep, nullptr},
    {"Leash_kinit", Leash_kinit, nullptr},
    {"Leash_kinit_dlg", Leash_kinit_dlg, nullptr},
    {"Leash_kinit_dlg_ex", Leash_kinit_dlg_ex, nullptr},
    {"Leash_kinit_ex", Leash_kinit_ex, nullptr},
    {"Leash_klist", Leash_klist, nullptr},
    {"Leash_krb_err_func", Leash_krb_err_func, nullptr},
    {"Leash_load_faultlog_callback", nullptr, Leash_load_faultlog_callback},
    {"Leash_renew", Leash_renew, nullptr},
    {"Leash_reset_default_forwardable", Leash_reset_default_forwardable, nullptr},
    {"Leash_reset_default_life_max", Leash_reset_default_life_max, nullptr},
    {"Leash_reset_default_life_min", Leash_reset_default_life_min, nullptr},
    {"Leash_reset_default_lifetime", Leash_reset_default_lifetime, nullptr},
    {"Leash_reset_default_mslsa_import", Leash_reset_default_mslsa_import, nullptr},
    {"Leash_reset_default_noaddresses", Leash_reset_default_noaddresses, nullptr},
    {"Leash_reset_default_preserve_kinit_settings", Leash_reset_default_preserve_kinit_settings, nullptr},
    {"Leash_reset_default_proxiable", Leash_reset_default_proxiable, nullptr},
    {"Leash_reset_default_publicip", Leash_reset_default_publicip, nullptr},
    {"Leash_reset_default_renew_max", Leash_reset_default_renew_max, nullptr},
    {"Leash_reset_default_renew_min", Leash_reset_default_renew_min, nullptr},
    {"Leash_reset_default_renew_till", Leash_reset_default_renew_till, nullptr},
    {"Leash_reset_default_renewable", Leash_reset_default_renewable, nullptr},
    {"Leash_reset_default_uppercaserealm", Leash_reset_default_uppercaserealm, nullptr},
    {"Leash_reset_default_use_krb4", Leash_reset_default_use_krb4, nullptr},
    {"Leash_reset_defaults", nullptr, Leash_reset_defaults},
    {"Leash_reset_lock_file_locations", Leash_reset_lock_file_locations, nullptr},
    {"Leash_set_default_forwardable", Leash_set_default_forwardable, nullptr},
    {"Leash_set_default_life_max", Leash_set_default_life_max, nullptr},
    {"Leash_set_default_life_min", Leash_set_default_life_min, nullptr},
    {"Leash_set_default_lifetime", Leash_set_default_lifetime, nullptr},
    {"Leash_set_default_mslsa_import", Leash_set_default_mslsa_import, nullptr},
    {"Leash_set_default_noaddresses", Leash_set_default_noaddresses, nullptr},
    {"Leash_set_default_preserve_kinit_settings", Leash_set_default_preserve_kinit_settings, nullptr},
    {"Leash_set_default_proxiable", Leash_set_default_proxiable, nullptr},
    {"Leash_set_default_publicip", Leash_set_default_publicip, nullptr},
    {"Leash_set_default_renew_max", Leash_set_default_renew_max, nullptr},
    {"Leash_set_default_renew_min", Leash_set_default_renew_min, nullptr},
    {"Leash_set_default_renew_till", Leash_set_default_renew_till, nullptr},
    {"Leash_set_default_renewable", Leash_set_default_renewable, nullptr},
    {"Leash_set_default_uppercaserealm", Leash_set_default_uppercaserealm, nullptr},
    {"Leash_set_default_use_krb4", Leash_set_default_use_krb4, nullptr},
    {"Leash_set_help_file", Leash_set_help_file, nullptr},
    {"Leash_set_lock_file_locations", Leash_set_lock_file_locations, nullptr},
    {"Leash_timesync", Leash_timesync, nullptr},
    {"initialize_lsh_error_table", nullptr, initialize_lsh_error_table},
    {"lsh_faultlog_proc", lsh_faultlog_proc, nullptr},
};

}  // namespace

// Looks up, calls and prints one name at a time, so the output follows the order of the arguments
// and a repeated name is called again. Without names it prints nothing and returns 0.
int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const EntryPoint *found = nullptr;
    // The search runs through the whole table without stopping, so the last match would win; the
    // names are distinct, so at most one row matches. The comparison is exact, including case.
    for (const EntryPoint &entry : kEntryPoints) {
      if (strcmp(entry.name, argv[i]) == 0) found = &entry;
    }
    // Names before the unknown one have already been called and their lines printed; the names
    // after it are not reached.
    if (found == nullptr) {
      fprintf(stderr, "unknown entry point %s\n", argv[i]);
      return 2;
    }
    if (found->with_result != nullptr) {
      // The cast passes through void (*)(void), which compilers accept as a neutral function
      // pointer type, before taking on the four-parameter type. The caller places the arguments
      // and cleans up after the call under the C calling convention on Windows, so a callee that
      // declares no parameters can ignore them.
      int result = reinterpret_cast<WithArguments>(reinterpret_cast<void (*)(void)>(found->with_result))(
          nullptr, nullptr, -1, kMadeUp);
      // For example, Leash_klist gives the line "Leash_klist=255".
      printf("%s=%d\n", found->name, result);
    } else {
      // This type returns void, so no leftover register value is mistaken for a result, and the
      // line printed below has no equals sign.
      reinterpret_cast<WithArgumentsNoResult>(reinterpret_cast<void (*)(void)>(found->without_result))(
          nullptr, nullptr, -1, kMadeUp);
      printf("%s\n", found->name);
    }
  }
  // Results do not affect the exit code: Leash_kinit's 22 is only printed, and the program still
  // ends with 0.
  return 0;
}
