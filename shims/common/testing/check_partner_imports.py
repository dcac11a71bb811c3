#!/usr/bin/env python3
# Checks which names a built compatibility library takes from a partner library: exactly the names listed,
# no more and no fewer.
#   check_partner_imports.py --pe  OBJDUMP  MODULE PARTNER NAME...   (PARTNER: the DLL, e.g. quenwick.dll)
#   check_partner_imports.py --elf READELF  MODULE PARTNER NAME...   (PARTNER: the version node, e.g. QUENWICK_1)
import re
import subprocess
import sys


def pe_imports(tool, module, partner):
    dump = subprocess.run([tool, "-p", module], check=True, capture_output=True, text=True).stdout
    names = set()
    current = None
    for line in dump.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            current = m.group(1).lower()
            continue
        if current == partner.lower():
            m = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m:
                names.add(m.group(1))
            elif line.strip() == "":
                current = None
    return names


def elf_imports(tool, module, node):
    dump = subprocess.run([tool, "--dyn-syms", "-W", module], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in dump.splitlines():
        m = re.search(r"\sUND\s+(\S+)@" + re.escape(node) + r"(\s|$)", line)
        if m:
            names.add(m.group(1))
    return names


def main():
    kind, tool, module, partner, expected = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], set(sys.argv[5:])
    found = pe_imports(tool, module, partner) if kind == "--pe" else elf_imports(tool, module, partner)
    missing, extra = sorted(expected - found), sorted(found - expected)
    if missing or extra:
        print("%s from %s: missing %s, unexpected %s" % (module, partner, missing, extra))
        sys.exit(1)
    print("%s takes %d names from %s" % (module, len(found), partner))


main()
