#!/usr/bin/env python3
"""Shows the compiler's stack guard in each shipped module.

Usage: stack_guard.py --pe OBJDUMP NAME=FILE...     Windows modules (PE32+), read with `objdump -d` and `-t`
       stack_guard.py --elf READELF NAME=FILE...    Linux modules, read with `readelf --dyn-syms`
       stack_guard.py --self-check                 shows on made-up dumps that each rule finds what it should

Code built with the stack protector checks its guard on the way out of every function with arrays or
addresses of its locals and calls __stack_chk_fail when the guard was overwritten.  A Windows module carries
the guard and its failure end itself (nothing is imported for them): its code must call its own
__stack_chk_fail.  A Linux module takes __stack_chk_fail from the C library: it must import it.  The checked
calls of _FORTIFY_SOURCE that a module makes are listed too; a module that calls none has no call the compiler
could not prove safe.  Exits 0 when every module carries the guard, 1 with one line per finding otherwise."""
import re
import subprocess
import sys


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def pe_guarded_calls(disassembly):
    """How many calls of __stack_chk_fail the module's code makes (`objdump -d`)."""
    return len(re.findall(r"\scall\s+\S+\s+<__stack_chk_fail>", disassembly))


def pe_defines(symbols, name):
    """Whether the symbol table (`objdump -t`) defines `name` in a section of the module."""
    return re.search(r"\(sec\s+[1-9]\d*\).*\s" + re.escape(name) + r"$", symbols, re.MULTILINE) is not None


def checked_calls(text):
    return sorted(set(re.findall(r"\b(__(?!stack_)[a-z]+_chk)\b", text)))


def check_pe(guarded_calls, defines_guard, defines_failure):
    findings = []
    if guarded_calls == 0:
        findings.append("no function checks the stack guard (built without -fstack-protector-strong?)")
    if not defines_guard or not defines_failure:
        findings.append("does not carry its own __stack_chk_guard and __stack_chk_fail")
    return findings


def elf_imports(dynamic_symbols, name):
    """Whether `readelf --dyn-syms` lists `name` as undefined, that is imported."""
    return re.search(r"\sUND\s+" + re.escape(name) + r"(@\S+)?(\s|$)", dynamic_symbols, re.MULTILINE) is not None


def check_elf(imports_failure):
    return [] if imports_failure else ["does not call __stack_chk_fail (built without -fstack-protector-strong?)"]


def self_check():
    failures = []

    def expect(label, findings, wanted):
        got = any(wanted in f for f in findings) if wanted else not findings
        if not got:
            failures.append(f"{label}: {findings}")

    disassembly = ("   1400010f0:\tcall   140001200 <__stack_chk_fail>\n"
                   "   140001100:\tcall   140001300 <memcpy>\n"
                   "   140001110:\tcall   140001200 <__stack_chk_fail>\n")
    if pe_guarded_calls(disassembly) != 2:
        failures.append(f"disassembly reading: {pe_guarded_calls(disassembly)}")
    symbols = ("[ 12](sec  3)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000010 __stack_chk_guard\n"
               "[ 13](sec  0)(fl 0x00)(ty    0)(scl   2) (nx 0) 0x0000000000000000 __imp_memcpy\n")
    if not pe_defines(symbols, "__stack_chk_guard") or pe_defines(symbols, "__imp_memcpy"):
        failures.append("symbol reading")
    expect("guarded PE", check_pe(2, True, True), None)
    expect("unguarded PE", check_pe(0, True, True), "no function checks")
    expect("PE without its own guard", check_pe(2, False, True), "its own")
    dynamic = ("     5: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND __stack_chk_fail@GLIBC_2.4 (3)\n"
               "     6: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND __snprintf_chk@GLIBC_2.3.4 (4)\n")
    if not elf_imports(dynamic, "__stack_chk_fail") or elf_imports(dynamic, "__stack_chk_guard"):
        failures.append("dynamic symbol reading")
    if checked_calls(dynamic) != ["__snprintf_chk"]:
        failures.append(f"checked calls: {checked_calls(dynamic)}")
    expect("guarded ELF", check_elf(True), None)
    expect("unguarded ELF", check_elf(False), "does not call")
    for failure in failures:
        print("self-check failed:", failure)
    return 1 if failures else 0


def read_pe(objdump, path):
    """(findings, summary, checked calls) for a Windows module."""
    disassembly = run(objdump, "-d", "--no-show-raw-insn", path)
    symbols = run(objdump, "-t", path)
    calls = pe_guarded_calls(disassembly)
    findings = check_pe(calls, pe_defines(symbols, "__stack_chk_guard"), pe_defines(symbols, "__stack_chk_fail"))
    return findings, f"{calls} guard checks", checked_calls("\n".join(re.findall(r"<[^>]*>", disassembly)))


def read_elf(readelf, path):
    """(findings, summary, checked calls) for a Linux module."""
    dynamic = run(readelf, "--dyn-syms", "-W", path)
    imported = "\n".join(line for line in dynamic.splitlines() if " UND " in line)
    return check_elf(elf_imports(dynamic, "__stack_chk_fail")), "imports __stack_chk_fail", checked_calls(imported)


READERS = {"--pe": read_pe, "--elf": read_elf}


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) < 4 or argv[1] not in READERS:
        print(__doc__)
        return 2
    failing = 0
    for name, _, path in (item.partition("=") for item in argv[3:]):
        findings, summary, checked = READERS[argv[1]](argv[2], path)
        for finding in findings:
            print(f"!! {name}: {finding}")
        if not findings:
            print(f"{name}: {summary}; checked calls: {' '.join(checked) or 'none needed'}")
        failing += bool(findings)
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
