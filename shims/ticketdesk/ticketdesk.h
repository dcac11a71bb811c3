// The Leash API entry points that ticketdesk exports, for programs and tests that call them.  No entry point
// reads an argument, so each is declared without parameters; a caller compiled against a declaration with
// parameters reaches the same function.  Results are 32-bit integers.
#ifndef SHIMS_TICKETDESK_TICKETDESK_H_
#define SHIMS_TICKETDESK_TICKETDESK_H_

extern "C" {

// Ticket defaults from the core library's configuration ("libdefaults"), read afresh on every call: the two
// lifetimes in minutes, the four flags as the configuration gives them.  Without a core-library context they
// give 600, 10080, 1, 1, 1 and 0.
int Leash_get_default_lifetime(void) noexcept;
int Leash_get_default_renew_till(void) noexcept;
int Leash_get_default_forwardable(void) noexcept;
int Leash_get_default_renewable(void) noexcept;
int Leash_get_default_noaddresses(void) noexcept;
int Leash_get_default_proxiable(void) noexcept;

// Fixed values: 0, and the lifetime bounds in minutes (5, 1440, 600, 43200).
int Leash_get_default_publicip(void) noexcept;
int Leash_get_default_life_min(void) noexcept;
int Leash_get_default_life_max(void) noexcept;
int Leash_get_default_renew_min(void) noexcept;
int Leash_get_default_renew_max(void) noexcept;

// Entry points without a counterpart here: each sends its not-implemented notice to an attached debugger and
// returns a fixed result.
int Leash_changepwd(void) noexcept;
int Leash_changepwd_dlg(void) noexcept;
int Leash_changepwd_dlg_ex(void) noexcept;
int Leash_checkpwd(void) noexcept;
int Leash_get_default_mslsa_import(void) noexcept;
int Leash_get_default_preserve_kinit_settings(void) noexcept;
int Leash_get_default_uppercaserealm(void) noexcept;
int Leash_get_default_use_krb4(void) noexcept;
int Leash_get_help_file(void) noexcept;
int Leash_get_lock_file_locations(void) noexcept;
int Leash_get_lsh_errno(void) noexcept;
int Leash_import(void) noexcept;
int Leash_importable(void) noexcept;
void Leash_initialize_kadm_error_table(void) noexcept;
void Leash_initialize_krb_error_func(void) noexcept;
int Leash_credsweep(void) noexcept;
int Leash_kinit(void) noexcept;
int Leash_kinit_dlg(void) noexcept;
int Leash_kinit_dlg_ex(void) noexcept;
int Leash_kinit_ex(void) noexcept;
int Leash_klist(void) noexcept;
int Leash_krb_err_func(void) noexcept;
void Leash_load_faultlog_callback(void) noexcept;
int Leash_renew(void) noexcept;
int Leash_reset_default_forwardable(void) noexcept;
int Leash_reset_default_life_max(void) noexcept;
int Leash_reset_default_life_min(void) noexcept;
int Leash_reset_default_lifetime(void) noexcept;
int Leash_reset_default_mslsa_import(void) noexcept;
int Leash_reset_default_noaddresses(void) noexcept;
int Leash_reset_default_preserve_kinit_settings(void) noexcept;
int Leash_reset_default_proxiable(void) noexcept;
int Leash_reset_default_publicip(void) noexcept;
int Leash_reset_default_renew_max(void) noexcept;
int Leash_reset_default_renew_min(void) noexcept;
int Leash_reset_default_renew_till(void) noexcept;
int Leash_reset_default_renewable(void) noexcept;
int Leash_reset_default_uppercaserealm(void) noexcept;
int Leash_reset_default_use_krb4(void) noexcept;
void Leash_reset_defaults(void) noexcept;
int Leash_reset_lock_file_locations(void) noexcept;
int Leash_set_default_forwardable(void) noexcept;
int Leash_set_default_life_max(void) noexcept;
int Leash_set_default_life_min(void) noexcept;
int Leash_set_default_lifetime(void) noexcept;
int Leash_set_default_mslsa_import(void) noexcept;
int Leash_set_default_noaddresses(void) noexcept;
int Leash_set_default_preserve_kinit_settings(void) noexcept;
int Leash_set_default_proxiable(void) noexcept;
int Leash_set_default_publicip(void) noexcept;
int Leash_set_default_renew_max(void) noexcept;
int Leash_set_default_renew_min(void) noexcept;
int Leash_set_default_renew_till(void) noexcept;
int Leash_set_default_renewable(void) noexcept;
int Leash_set_default_uppercaserealm(void) noexcept;
int Leash_set_default_use_krb4(void) noexcept;
int Leash_set_help_file(void) noexcept;
int Leash_set_lock_file_locations(void) noexcept;
int Leash_timesync(void) noexcept;
void initialize_lsh_error_table(void) noexcept;
int lsh_faultlog_proc(void) noexcept;

}  // extern "C"

#endif  // SHIMS_TICKETDESK_TICKETDESK_H_
