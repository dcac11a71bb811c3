#!/usr/bin/env python3
"""Checks that platform/ is the one place of the source tree that tests _WIN32 or includes <windows.h>.

Usage: platform_switch.py SOURCE_TREE      report every C or C++ line outside platform/ that does either
       platform_switch.py --self-check     show on a planted tree that such lines are found, and only they
"""
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".def", ".rc")
# Folders that hold no sources of ours: build trees, version control, fuzzing output.
SKIPPED_FOLDERS = {"build", ".git", "fuzz-out"}
ALLOWED_TOP = "platform"
PATTERNS = [
    re.compile(r"\b_WIN(32|64)\b"),
    re.compile(r"#\s*include\s*[<\"]\s*windows\.h\s*[>\"]", re.IGNORECASE),
]


def offending_lines(tree):
    found = []
    for folder, folders, files in os.walk(tree):
        relative = os.path.relpath(folder, tree)
        top = relative.split(os.sep)[0]
        if relative == ".":
            folders[:] = [f for f in folders if f not in SKIPPED_FOLDERS and f != ALLOWED_TOP]
        folders.sort()
        for name in sorted(files):
            if not name.lower().endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    if any(pattern.search(line) for pattern in PATTERNS):
                        found.append("%s:%d: %s" % (os.path.relpath(path, tree), number, line.strip()))
    return found


def self_check():
    planted = {
        "platform/win32.h": "#if defined(_WIN32)\n#include <windows.h>\n#endif\n",
        "plugin/bad_test.cc": "#ifdef _WIN32\nint x;\n#endif\n",
        "shims/common/bad.h": "#include <Windows.h>\n",
        "tool/bad64.cc": "#if defined(_WIN64) || 0\n#endif\n",
        "tests/good.cc": "// Names such as MY_WIN32_THING or _WIN32_WINNT are not the switch.\nint _WIN32x;\n",
        "build/native/generated.h": "#ifdef _WIN32\n#endif\n",
        "tools/notes.txt": "_WIN32\n",
    }
    with tempfile.TemporaryDirectory() as tree:
        for path, text in planted.items():
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as out:
                out.write(text)
        found = [line.split(":")[0] for line in offending_lines(tree)]
    expected = [os.path.join("plugin", "bad_test.cc"), os.path.join("shims", "common", "bad.h"),
                os.path.join("tool", "bad64.cc")]
    if found != expected:
        print("self-check failed: found %s, expected %s" % (found, expected))
        return 1
    print("self-check passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-check"]:
        return self_check()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = offending_lines(argv[1])
    for line in found:
        print(line)
    if found:
        print("only platform/ may test _WIN32 or include <windows.h>; use platform/win32.h")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
