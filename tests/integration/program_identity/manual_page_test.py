#!/usr/bin/env python3
"""Checks that credsweep's manual page describes the program as it is built.

Usage: manual_page_test.py PAGE SOURCE PROGRAM [EMULATOR...]

  - The options of the page's SYNOPSIS are exactly those of the skeleton the program writes from its own
    option table (GETARGMANDOC set).
  - Every diagnostic the program's source writes (the formats of krb5_err, krb5_warn and exit_message, up
    to their first conversion) is listed under DIAGNOSTICS.
Exits 0 when both hold, 1 with the differences otherwise."""
import os
import re
import subprocess
import sys


def rendered(page):
    text = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=300", page], check=True, capture_output=True,
                          text=True).stdout
    return re.sub(r".\x08", "", text)


def section(text, title):
    m = re.search(r"^" + title + r"\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.MULTILINE | re.DOTALL)
    return m.group(1) if m else ""


def options_in_text(text):
    found = set()
    for token in re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text):
        if token.startswith("--"):
            found.add(token)
        else:
            found.update("-" + letter for letter in token[1:])
    return found


def options_in_skeleton(mdoc):
    synopsis = mdoc.split(".Sh SYNOPSIS", 1)[-1].split(".Sh DESCRIPTION", 1)[0]
    found = {"--" + name for name in re.findall(r"\bFl Fl ([\w-]+?)(?==|\s|$)", synopsis, re.MULTILINE)}
    found |= {"-" + letter for letter in re.findall(r"\bFl ([A-Za-z])\b", synopsis)}
    return found


def diagnostics_in_source(source):
    formats = re.findall(r'krb5_(?:err|warn)\(\s*\w+,\s*(?:\d+,\s*)?\w+,\s*"([^"]*)"', source)
    formats += re.findall(r'exit_message\(\s*\d+,\s*"([^"]*)"', source)
    return sorted({f.split("%", 1)[0].rstrip(": ") for f in formats})


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    page, source_file, program, emulator = argv[1], argv[2], argv[3], argv[4:]
    text = rendered(page)
    failures = []

    environment = dict(os.environ, GETARGMANDOC="")
    skeleton = subprocess.run([*emulator, program, "--help"], capture_output=True, text=True,
                              env=environment).stdout.replace("\r", "")
    from_program = options_in_skeleton(skeleton)
    in_page = options_in_text(section(text, "SYNOPSIS"))
    if not from_program:
        failures.append("the program wrote no manual-page skeleton")
    elif in_page != from_program:
        failures.append(f"SYNOPSIS lists {sorted(in_page)}, the program's table {sorted(from_program)}")

    with open(source_file, encoding="utf-8") as f:
        diagnostics = diagnostics_in_source(f.read())
    listed = " ".join(section(text, "DIAGNOSTICS").split())
    if not diagnostics:
        failures.append(f"no diagnostics found in {source_file}")
    for diagnostic in diagnostics:
        if " ".join(diagnostic.split()) not in listed:
            failures.append(f"DIAGNOSTICS does not list \"{diagnostic}\"")

    for failure in failures:
        print("!!", failure)
    if not failures:
        print(f"options {' '.join(sorted(from_program))}; diagnostics {'; '.join(diagnostics)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
