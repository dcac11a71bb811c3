// The Leash API entry points without a counterpart in this distribution: each leaves its notice for a
// developer and returns its fixed result, reading none of the arguments the caller passes.
#include "shims/common/shim_debug.h"
#include "shims/ticketdesk/ticketdesk.h"

// One entry point per line, so the notice always carries the exported name.
#define TICKETDESK_STUB(name, result) \
  int name(void) noexcept {           \
    shim_not_implemented(#name);      \
    return result;                    \
  }
// A separate form for functions without a result, since the other macro ends in a return. The #
// operator turns the argument into text unexpanded, so TICKETDESK_STUB_VOID(Leash_reset_defaults)
// passes "Leash_reset_defaults" to shim_not_implemented. Changing an entry point from one form to
// the other also means changing its declaration in ticketdesk.h, its row in the caller program's
// table and its expected result in the test.
#define TICKETDESK_STUB_VOID(name) \
  void name(void) noexcept { shim_not_implemented(#name); }

extern "C" {

// The results fall into groups. The password calls and the two kinit dialogs give -1, Leash_kinit
// and Leash_kinit_ex give 22, and Leash_klist gives 255. The set and reset calls give 50, except
// Leash_set_help_file with 0 and Leash_reset_defaults with no result. lsh_faultlog_proc gives 1
// and the other functions with a result give 0. Each line expands to a whole function definition,
// so none needs a semicolon. The test lists the same values, so a result changed here must be
// changed there too.
TICKETDESK_STUB(Leash_changepwd, -1)
TICKETDESK_STUB(Leash_changepwd_dlg, -1)
TICKETDESK_STUB(Leash_changepwd_dlg_ex, -1)
TICKETDESK_STUB(Leash_checkpwd, -1)
TICKETDESK_STUB(Leash_get_default_mslsa_import, 0)
TICKETDESK_STUB(Leash_get_default_preserve_kinit_settings, 0)
TICKETDESK_STUB(Leash_get_default_uppercaserealm, 0)
TICKETDESK_STUB(Leash_get_default_use_krb4, 0)
TICKETDESK_STUB(Leash_get_help_file, 0)
TICKETDESK_STUB(Leash_get_lock_file_locations, 0)
TICKETDESK_STUB(Leash_get_lsh_errno, 0)
TICKETDESK_STUB(Leash_import, 0)
TICKETDESK_STUB(Leash_importable, 0)
TICKETDESK_STUB_VOID(Leash_initialize_kadm_error_table)
TICKETDESK_STUB_VOID(Leash_initialize_krb_error_func)
TICKETDESK_STUB(Leash_credsweep, 0)
TICKETDESK_STUB(Leash_kinit, 22)
TICKETDESK_STUB(Leash_kinit_dlg, -1)
TICKETDESK_STUB(Leash_kinit_dlg_ex, -1)
TICKETDESK_STUB(Leash_kinit_ex, 22)
TICKETDESK_STUB(Leash_klist, 255)
TICKETDESK_STUB(Leash_krb_err_func, 0)
TICKETDESK_STUB_VOID(Leash_load_faultlog_callback)
TICKETDESK_STUB(Leash_renew, 0)
TICKETDESK_STUB(Leash_reset_default_forwardable, 50)
TICKETDESK_STUB(Leash_reset_default_life_max, 50)
TICKETDESK_STUB(Leash_reset_default_life_min, 50)
TICKETDESK_STUB(Leash_reset_default_lifetime, 50)
TICKETDESK_STUB(Leash_reset_default_mslsa_import, 50)
TICKETDESK_STUB(Leash_reset_default_noaddresses, 50)
TICKETDESK_STUB(Leash_reset_default_preserve_kinit_settings, 50)
TICKETDESK_STUB(Leash_reset_default_proxiable, 50)
TICKETDESK_STUB(Leash_reset_default_publicip, 50)
TICKETDESK_STUB(Leash_reset_default_renew_max, 50)
TICKETDESK_STUB(Leash_reset_default_renew_min, 50)
TICKETDESK_STUB(Leash_reset_default_renew_till, 50)
TICKETDESK_STUB(Leash_reset_default_renewable, 50)
TICKETDESK_STUB(Leash_reset_default_uppercaserealm, 50)
TICKETDESK_STUB(Leash_reset_default_use_krb4, 50)
TICKETDESK_STUB_VOID(Leash_reset_defaults)
TICKETDESK_STUB(Leash_reset_lock_file_locations, 50)
TICKETDESK_STUB(Leash_set_default_forwardable, 50)
TICKETDESK_STUB(Leash_set_default_life_max, 50)
TICKETDESK_STUB(Leash_set_default_life_min, 50)
TICKETDESK_STUB(Leash_set_default_lifetime, 50)
TICKETDESK_STUB(Leash_set_default_mslsa_import, 50)
TICKETDESK_STUB(Leash_set_default_noaddresses, 50)
TICKETDESK_STUB(Leash_set_default_preserve_kinit_settings, 50)
TICKETDESK_STUB(Leash_set_default_proxiable, 50)
TICKETDESK_STUB(Leash_set_default_publicip, 50)
TICKETDESK_STUB(Leash_set_default_renew_max, 50)
TICKETDESK_STUB(Leash_set_default_renew_min, 50)
TICKETDESK_STUB(Leash_set_default_renew_till, 50)
TICKETDESK_STUB(Leash_set_default_renewable, 50)
TICKETDESK_STUB(Leash_set_default_uppercaserealm, 50)
TICKETDESK_STUB(Leash_set_default_use_krb4, 50)
TICKETDESK_STUB(Leash_set_help_file, 0)
TICKETDESK_STUB(Leash_set_lock_file_locations, 50)
TICKETDESK_STUB(Leash_timesync, 0)
TICKETDESK_STUB_VOID(initialize_lsh_error_table)
TICKETDESK_STUB(lsh_faultlog_proc, 1)

}  // extern "C"
