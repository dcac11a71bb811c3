#!/usr/bin/env python3
"""Compares each built module's export table with the interface its callers are compiled against.

Usage: export_table.py --pe OBJDUMP NAME=FILE...    Windows modules: names, ordinals, data or code
       export_table.py --elf NM NAME=FILE...        Linux modules: names, data or code
       export_table.py --self-check                 shows on made-up tables that differences are found

The tables below are written from the published interfaces (the Leash API's, the GSS-API's and the
error-message API's names and ordinals, which existing programs bind to), not taken from the .def files the
modules are built from, so a slip in a .def cannot hide itself.  A module must export exactly these names;
where an ordinal is given it must carry it, and a data symbol must lie in a data section (on Linux: be an
object).  Exits 0 when every module agrees, 1 with the differences otherwise."""
import re
import subprocess
import sys

FUNCTION, DATA = "function", "data"


def leash():
    t = {}
    for name, ordinal in [
            ("Leash_get_default_lifetime", 8), ("Leash_get_default_renew_till", 16),
            ("Leash_get_default_forwardable", 5), ("Leash_get_default_renewable", 17),
            ("Leash_get_default_noaddresses", 10), ("Leash_get_default_proxiable", 12),
            ("Leash_get_default_publicip", 13), ("Leash_get_default_life_min", 7),
            ("Leash_get_default_life_max", 6), ("Leash_get_default_renew_min", 15),
            ("Leash_get_default_renew_max", 14),
            ("Leash_changepwd", 1), ("Leash_changepwd_dlg", 2), ("Leash_changepwd_dlg_ex", 3),
            ("Leash_checkpwd", 4), ("Leash_kinit_dlg", 29), ("Leash_kinit_dlg_ex", 30), ("Leash_kinit", 28),
            ("Leash_kinit_ex", 31), ("Leash_klist", 32), ("Leash_get_default_mslsa_import", 9),
            ("Leash_get_default_preserve_kinit_settings", 11), ("Leash_get_default_uppercaserealm", 18),
            ("Leash_get_default_use_krb4", 19), ("Leash_get_help_file", 20),
            ("Leash_get_lock_file_locations", 21), ("Leash_get_lsh_errno", 22), ("Leash_import", 23),
            ("Leash_importable", 24), ("Leash_credsweep", 27), ("Leash_krb_err_func", 33), ("Leash_renew", 35),
            ("Leash_set_help_file", 68), ("Leash_timesync", 70), ("lsh_faultlog_proc", 72),
            ("Leash_initialize_kadm_error_table", 25), ("Leash_initialize_krb_error_func", 26),
            ("Leash_load_faultlog_callback", 34), ("Leash_reset_defaults", 51),
            ("initialize_lsh_error_table", 71), ("Leash_reset_lock_file_locations", 52),
            ("Leash_set_lock_file_locations", 69)]:
        t[name] = (ordinal, FUNCTION)
    # The reset and set families of the ticket defaults, in their published order.
    settings = ["forwardable", "life_max", "life_min", "lifetime", "mslsa_import", "noaddresses",
                "preserve_kinit_settings", "proxiable", "publicip", "renew_max", "renew_min", "renew_till",
                "renewable", "uppercaserealm", "use_krb4"]
    for i, setting in enumerate(settings):
        t["Leash_reset_default_" + setting] = (36 + i, FUNCTION)
        t["Leash_set_default_" + setting] = (53 + i, FUNCTION)
    return t


def gssapi():
    t = {}
    for name, ordinal in [
            ("GSS_C_NT_ANONYMOUS", 1), ("GSS_C_NT_EXPORT_NAME", 2), ("GSS_C_NT_HOSTBASED_SERVICE", 3),
            ("GSS_C_NT_HOSTBASED_SERVICE_X", 4), ("GSS_C_NT_MACHINE_UID_NAME", 5),
            ("GSS_C_NT_STRING_UID_NAME", 6), ("GSS_C_NT_USER_NAME", 7), ("GSS_KRB5_NT_PRINCIPAL_NAME", 8),
            ("gss_mech_krb5", 39), ("gss_mech_krb5_old", 40), ("GSS_KRB5_MECHANISM", 41),
            ("gss_mech_set_krb5", 42), ("gss_mech_set_krb5_both", 43), ("gss_mech_set_krb5_old", 44),
            ("gss_nt_krb5_name", 45), ("gss_nt_krb5_principal", 46), ("gss_nt_machine_uid_name", 47),
            ("gss_nt_service_name", 48), ("gss_nt_string_uid_name", 49), ("gss_nt_user_name", 50),
            ("GSS_KRB5_NT_MACHINE_UID_NAME", 56), ("krb5_gss_oid_array", 68),
            ("GSS_KRB5_NT_STRING_UID_NAME", 70), ("GSS_KRB5_NT_USER_NAME", 71), ("gss_nt_exported_name", 72),
            ("gss_nt_service_name_v2", 73)]:
        t[name] = (ordinal, DATA)
    for name, ordinal in [
            ("gss_accept_sec_context", 9), ("gss_acquire_cred", 10), ("gss_add_cred", 11),
            ("gss_add_oid_set_member", 12), ("gss_canonicalize_name", 13), ("gss_compare_name", 14),
            ("gss_context_time", 15), ("gss_create_empty_oid_set", 16), ("gss_delete_sec_context", 17),
            ("gss_display_name", 18), ("gss_display_status", 19), ("gss_duplicate_name", 20),
            ("gss_export_name", 21), ("gss_export_sec_context", 22), ("gss_get_mic", 23),
            ("gss_import_name", 24), ("gss_import_sec_context", 25), ("gss_indicate_mechs", 26),
            ("gss_init_sec_context", 27), ("gss_inquire_context", 28), ("gss_inquire_cred", 29),
            ("gss_inquire_cred_by_mech", 30), ("gss_inquire_mechs_for_name", 31),
            ("gss_inquire_names_for_mech", 32), ("gss_krb5_ccache_name", 33), ("gss_krb5_copy_ccache", 34),
            ("gss_krb5_export_lucid_sec_context", 35), ("gss_krb5_free_lucid_sec_context", 36),
            ("gss_krb5_get_tkt_flags", 37), ("gss_krb5_set_allowable_enctypes", 38), ("gss_oid_to_str", 51),
            ("gss_process_context_token", 52), ("gss_release_buffer", 53), ("gss_release_cred", 54),
            ("gss_release_name", 55), ("gss_release_oid_set", 57), ("gss_seal", 58), ("gss_sign", 59),
            ("gss_str_to_oid", 60), ("gss_test_oid_set_member", 61), ("gss_unseal", 62), ("gss_unwrap", 63),
            ("gss_verify", 64), ("gss_verify_mic", 65), ("gss_wrap", 66), ("gss_wrap_size_limit", 67),
            ("krb5_gss_register_acceptor_identity", 69), ("gss_release_oid", 74)]:
        t[name] = (ordinal, FUNCTION)
    return t


TABLES = {
    "ticketdesk": leash(),
    "mechfront": gssapi(),
    "msgfront": {"add_error_table": (1, FUNCTION), "faultlog": (2, FUNCTION), "faultlog_va": (3, FUNCTION),
                 "error_message": (4, FUNCTION), "remove_error_table": (5, FUNCTION),
                 "set_faultlog_hook": (6, FUNCTION), "reset_faultlog_hook": (7, FUNCTION)},
    # faultlog's and the plug-in's callers bind by name only: no ordinals are fixed for them.
    "faultlog": {name: (None, FUNCTION) for name in [
        "initialize_error_table_r", "init_error_table", "add_to_error_table", "free_error_table", "com_right",
        "com_right_r", "error_message", "error_table_name", "faultlog", "faultlog_va", "set_faultlog_hook",
        "reset_faultlog_hook"]} | {"_et_list": (None, DATA)},
    "vaultlink": {"ccache_ops": (None, DATA)},
}
EXPECTED_COUNTS = {"ticketdesk": 72, "mechfront": 74, "msgfront": 7, "faultlog": 13, "vaultlink": 1}


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def pe_exports(dump, sections):
    """{name: (ordinal, kind)} from `objdump -p` and `objdump -h`."""
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", dump, re.MULTILINE).group(1), 16)
    ordinal_base = int(re.search(r"Export Address Table -- Ordinal Base (\d+)", dump).group(1))
    rva_of = {int(m.group(2)): int(m.group(3), 16)
              for m in re.finditer(r"^\s+\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-fA-F]+) Export RVA", dump,
                                   re.MULTILINE)}
    code = []
    for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-fA-F]+)\s+([0-9a-fA-F]+)\s+\S+\s+\S+\s+\S+\n\s+(.*)$", sections,
                         re.MULTILINE):
        start = int(m.group(3), 16) - base
        code.append((start, start + int(m.group(2), 16), "CODE" in m.group(4)))
    exports = {}
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
    for m in re.finditer(r"^\s+\[\s*(\d+)\] (\S+)$", table, re.MULTILINE):
        ordinal = int(m.group(1)) + ordinal_base
        rva = rva_of.get(ordinal)
        is_code = any(lo <= rva < hi and c for lo, hi, c in code) if rva is not None else False
        exports[m.group(2)] = (ordinal, FUNCTION if is_code else DATA)
    return exports


def elf_exports(symbols):
    exports = {}
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] == "A":
            continue
        exports[parts[2].split("@", 1)[0]] = (None, FUNCTION if parts[1] in "TtWi" else DATA)
    return exports


def differences(name, built, with_ordinals):
    table = TABLES[name]
    found = []
    for export in sorted(set(table) - set(built)):
        found.append(f"{name} lacks {export}")
    for export in sorted(set(built) - set(table)):
        found.append(f"{name} exports {export}, which its interface does not have")
    for export in sorted(set(table) & set(built)):
        ordinal, kind = table[export]
        got_ordinal, got_kind = built[export]
        if with_ordinals and ordinal is not None and got_ordinal != ordinal:
            found.append(f"{name}: {export} has ordinal {got_ordinal}, callers bind to {ordinal}")
        if got_kind != kind:
            found.append(f"{name}: {export} is exported as {got_kind}, callers take it as {kind}")
    return found


def self_check():
    failures = []
    for name, count in EXPECTED_COUNTS.items():
        if len(TABLES[name]) != count:
            failures.append(f"the table of {name} has {len(TABLES[name])} names, its interface {count}")
    ordinals = [o for o, _ in TABLES["ticketdesk"].values()]
    if sorted(ordinals) != list(range(1, 73)):
        failures.append("ticketdesk's ordinals are not 1 to 72 once each")
    ordinals = [o for o, _ in TABLES["mechfront"].values()]
    if sorted(ordinals) != list(range(1, 75)):
        failures.append("mechfront's ordinals are not 1 to 74 once each")
    if sum(1 for _, k in TABLES["mechfront"].values() if k == DATA) != 26:
        failures.append("mechfront's table does not hold 26 data symbols")
    good = dict(TABLES["msgfront"])
    if differences("msgfront", good, True):
        failures.append("an exact copy differs")
    swapped = dict(good, error_message=(5, FUNCTION), remove_error_table=(4, FUNCTION))
    if len(differences("msgfront", swapped, True)) != 2:
        failures.append("swapped ordinals are not found")
    if not differences("msgfront", {k: v for k, v in good.items() if k != "faultlog"}, True):
        failures.append("a missing export is not found")
    if not differences("vaultlink", {"ccache_ops": (1, FUNCTION)}, True):
        failures.append("data exported as code is not found")
    for failure in failures:
        print("self-check failed:", failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) < 4 or argv[1] not in ("--pe", "--elf"):
        print(__doc__)
        return 2
    kind, tool = argv[1], argv[2]
    found = []
    for item in argv[3:]:
        name, _, path = item.partition("=")
        if kind == "--pe":
            built = pe_exports(run(tool, "-p", path), run(tool, "-h", path))
        else:
            built = elf_exports(run(tool, "-D", "--defined-only", path))
        problems = differences(name, built, kind == "--pe")
        found += problems
        if not problems:
            print(f"{name}: {len(built)} exports as its interface has them")
    for problem in found:
        print("!!", problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
