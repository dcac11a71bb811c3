#!/usr/bin/env python3
"""Checks what each shipped module binds and carries against the allow lists below.

Usage: module_imports.py --pe OBJDUMP NAME=FILE...     Windows modules (PE32+), read with `objdump -p` and `-t`
       module_imports.py --elf READELF NAME=FILE...    Linux modules, read with `readelf -d` and `-l`
       module_imports.py --self-check                 shows on made-up dumps that each rule finds what it should

NAME is the module's name as in the tables (credsweep, vaultlink, quenwick, ...).  For every module:
  - every library it imports from is the C runtime, a system library its table allows, or one of its partners;
  - on Windows every name it imports from a system library is on the allow list (the calls of the platform the
    deliverables are written against, and those the C runtime's own start-up and support code makes); the
    outside libraries' stand-ins may make further system calls of their own, but never the thread-model
    runtime's;
  - no library changes the process's module search order (SetDefaultDllDirectories and its kin): that is the
    program's choice;
  - it has no static TLS directory (Windows) and no TLS segment (Linux), and no thread-local variable of its
    own: per-thread state lives in dynamic TLS slots.
Exits 0 when every module passes, 1 with one line per finding otherwise."""
import re
import subprocess
import sys

# The calls of the platform that the deliverables are written against.
PLATFORM_CALLS = {
    "kernel32.dll": {
        # debugger output
        "IsDebuggerPresent", "OutputDebugStringA",
        # critical sections and module notifications
        "InitializeCriticalSection", "EnterCriticalSection", "LeaveCriticalSection", "DeleteCriticalSection",
        "DisableThreadLibraryCalls",
        # interlocked adds are compiled inline; the waits between them sleep
        "Sleep",
        # dynamic TLS, where per-thread state is kept
        "TlsAlloc", "TlsGetValue", "TlsSetValue", "TlsFree",
        # console window size, operating-system version
        "GetConsoleScreenBufferInfo", "GetStdHandle", "GetVersionExA",
    },
    # the registry (the default cache is recorded as wide text)
    "advapi32.dll": {"RegCreateKeyExW", "RegSetValueExW", "RegCloseKey"},
    "rpcrt4.dll": {"UuidCreateSequential", "UuidToStringA", "RpcStringFreeA"},
}

# Calls of a module's own beyond that list: faultlog's built-in hook ends its line with one write to the handle.

# What the compiler's and the C runtime's own start-up and support code of a module imports: the start-up
# lock and the relocation of data imports, the C runtime's own locks, the look-up of optional C runtime
# functions (rand_s, the secure formatters), the multibyte conversions, and a program's start-up (the wide one
# of our programs included).
RUNTIME_SUPPORT_CALLS = {
    "kernel32.dll": {
        "GetLastError", "SetLastError", "Sleep", "VirtualProtect", "VirtualQuery",
        "InitializeCriticalSection", "EnterCriticalSection", "LeaveCriticalSection", "DeleteCriticalSection",
        "GetModuleHandleW", "GetProcAddress", "LoadLibraryW",
        "IsDBCSLeadByteEx", "MultiByteToWideChar", "WideCharToMultiByte",
        "GetStartupInfoA", "GetStartupInfoW", "SetUnhandledExceptionFilter", "__C_specific_handler",
    },
}

# The thread-model runtime that no module may carry: thread creation and control, the scheduling and clock
# calls a POSIX-thread emulation makes, whatever its start-up registers.
THREAD_RUNTIME_CALLS = {
    "CreateThread", "_beginthread", "_beginthreadex", "_endthreadex", "ExitThread", "SuspendThread",
    "ResumeThread", "GetThreadContext", "SetThreadContext", "SetThreadPriority", "GetThreadPriority",
    "GetThreadTimes", "SetProcessAffinityMask", "GetProcessAffinityMask", "OpenProcess", "SetSystemTime",
    "GetSystemTimeAdjustment", "DuplicateHandle", "AddVectoredExceptionHandler",
    "RemoveVectoredExceptionHandler", "CreateEventA", "WaitForMultipleObjects",
}

# The calls that change where the whole process finds its modules: that is the program's choice, never a
# library's, so no library module may make them.
SEARCH_ORDER_CALLS = {"SetDefaultDllDirectories", "SetDllDirectoryA", "SetDllDirectoryW", "AddDllDirectory",
                      "RemoveDllDirectory", "SetSearchPathMode"}
PROGRAMS = {"credsweep", "cctool"}

# Libraries that must never be imported: the POSIX-thread emulation and the compiler's shared runtimes (the
# stack guard's support library included).
FORBIDDEN_LIBRARIES = {"libwinpthread-1.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll", "libssp-0.dll"}

C_RUNTIME_PE = {"msvcrt.dll"}
C_RUNTIME_ELF = re.compile(r"^(libc|libm|libgcc_s|libstdc\+\+|ld-linux-x86-64|libasan|libubsan|libtsan)\.so(\.\d+)*$")

# Each shipped module: whether it is a deliverable (held to the platform's calls) or an outside library's
# stand-in, the system libraries it may use and its partners.
MODULES = {
    "credsweep": {"deliverable": True, "system": {"kernel32.dll"}, "partners": {"quenwick"}},
    "vaultlink": {"deliverable": True, "system": {"kernel32.dll", "advapi32.dll", "rpcrt4.dll"},
                  "partners": {"quenwick", "krbcc64"}},
    "faultlog": {"deliverable": True, "system": {"kernel32.dll"}, "partners": set(),
                 "own": {"kernel32.dll": {"WriteFile"}}},
    "ticketdesk": {"deliverable": True, "system": {"kernel32.dll"}, "partners": {"quenwick"}},
    "mechfront": {"deliverable": True, "system": {"kernel32.dll"}, "partners": {"secmech"}},
    "msgfront": {"deliverable": True, "system": {"kernel32.dll"}, "partners": {"faultlog", "quenwick", "secmech"}},
    # The stand-ins read files and load plug-ins, and they are written with the C++ library's containers,
    # whose failure paths take in the C++ runtime's exception support (unwinding, its lock and its per-thread
    # record); that is why their system calls are not limited to the platform's list above.
    "quenwick": {"deliverable": False, "system": {"kernel32.dll", "advapi32.dll", "shell32.dll", "ole32.dll"},
                 "partners": set()},
    "cctool": {"deliverable": False, "system": {"kernel32.dll"}, "partners": {"quenwick"}},
    # The store seals what it keeps on disk: the user's data protection and the system's cipher library; it
    # reads a file's index and a folder's change time with the native calls that answer without a round trip.
    "krbcc64": {"deliverable": False,
                "system": {"kernel32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "ntdll.dll"},
                "partners": set(), "elf_system": {"libnettle"}},
    "secmech": {"deliverable": False, "system": {"kernel32.dll"}, "partners": {"quenwick"}},
}

# The one thread-local variable the C++ runtime itself keeps (its record of exceptions in flight, reached only
# when something is thrown, which a module never does on purpose); every other one would be the module's own.
RUNTIME_THREAD_LOCALS = {"_ZZN12_GLOBAL__N_110get_globalEvE6global"}


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def pe_imports(dump):
    """{library (lower case): [names]} from `objdump -p`."""
    imports = {}
    library = None
    for line in dump.splitlines():
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            library = m.group(1).lower()
            imports.setdefault(library, [])
            continue
        if library is None:
            continue
        m = re.match(r"^\s+[0-9a-fA-F]+\s+(\d+)\s+(\S+)", line)
        if m:
            imports[library].append(m.group(2))
        elif line.strip() == "" or line.startswith("The "):
            library = None
    return imports


def pe_tls_directory_size(dump):
    m = re.search(r"^Entry 9 [0-9a-fA-F]+ ([0-9a-fA-F]+) Thread Storage Directory", dump, re.MULTILINE)
    return int(m.group(1), 16) if m else 0


def pe_thread_locals(symbols):
    """Names of the emulated thread-local variables in a module's symbol table (`objdump -t`)."""
    found = set()
    for m in re.finditer(r"\s(?:\.data\$)?__emutls_v\.(\S+)$", symbols, re.MULTILINE):
        found.add(m.group(1))
    return found


def check_pe(name, imports, tls_size, thread_locals):
    table = MODULES[name]
    findings = []
    partners = {p + ".dll" for p in table["partners"]}
    for library, names in sorted(imports.items()):
        if library in FORBIDDEN_LIBRARIES:
            findings.append(f"imports {library}")
            continue
        if library in C_RUNTIME_PE or library in partners:
            bad = sorted(set(names) & THREAD_RUNTIME_CALLS)
            if bad:
                findings.append(f"imports the thread-model runtime from {library}: {' '.join(bad)}")
            continue
        if library not in table["system"]:
            findings.append(f"imports {library}, which is neither the C runtime, a system library it may use, "
                            f"nor a partner")
            continue
        bad = sorted(set(names) & THREAD_RUNTIME_CALLS)
        if bad:
            findings.append(f"imports the thread-model runtime from {library}: {' '.join(bad)}")
        changes = sorted(set(names) & SEARCH_ORDER_CALLS)
        if changes and name not in PROGRAMS:
            findings.append(f"changes the process's module search order: {' '.join(changes)}")
        if table["deliverable"]:
            allowed = (PLATFORM_CALLS.get(library, set()) | RUNTIME_SUPPORT_CALLS.get(library, set()) |
                       table.get("own", {}).get(library, set()))
            extra = sorted(set(names) - allowed - THREAD_RUNTIME_CALLS)
            if extra:
                findings.append(f"imports from {library} what the platform's list does not hold: {' '.join(extra)}")
    if tls_size != 0:
        findings.append(f"has a static TLS directory ({tls_size} bytes)")
    own = sorted(thread_locals - RUNTIME_THREAD_LOCALS)
    if own:
        findings.append(f"keeps thread-local variables: {' '.join(own)}")
    return findings


def elf_needed(dump):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dump)


def elf_has_tls_segment(dump):
    return re.search(r"^\s+TLS\s", dump, re.MULTILINE) is not None


def check_elf(name, needed, tls_segment):
    table = MODULES[name]
    findings = []
    partners = {f"lib{p}" for p in table["partners"]}
    for library in needed:
        base = library.split(".so", 1)[0]
        if C_RUNTIME_ELF.match(library) or base in partners or base in table.get("elf_system", set()):
            continue
        findings.append(f"binds {library}, which is neither the C runtime, a system library it may use, "
                        f"nor a partner")
    if tls_segment:
        findings.append("has a TLS segment (thread-local variables of its own)")
    return findings


def self_check():
    failures = []

    def expect(label, findings, wanted):
        got = any(wanted in f for f in findings) if wanted else not findings
        if not got:
            failures.append(f"{label}: {findings}")

    clean = {"kernel32.dll": ["DisableThreadLibraryCalls", "Sleep"], "msvcrt.dll": ["malloc", "strerror"]}
    expect("clean faultlog", check_pe("faultlog", clean, 0, set()), None)
    expect("winpthread", check_pe("faultlog", {**clean, "libwinpthread-1.dll": ["pthread_once"]}, 0, set()),
           "imports libwinpthread-1.dll")
    expect("thread control", check_pe("faultlog", {"kernel32.dll": ["SuspendThread"]}, 0, set()),
           "thread-model runtime")
    expect("a call off the list", check_pe("ticketdesk", {"kernel32.dll": ["CreateFileA"]}, 0, set()),
           "CreateFileA")
    expect("a module's own call", check_pe("faultlog", {"kernel32.dll": ["WriteFile"]}, 0, set()), None)
    expect("another module's own call", check_pe("ticketdesk", {"kernel32.dll": ["WriteFile"]}, 0, set()),
           "WriteFile")
    expect("stand-in may read files", check_pe("krbcc64", {"kernel32.dll": ["CreateFileA"]}, 0, set()), None)
    expect("library changing the search order",
           check_pe("quenwick", {"kernel32.dll": ["LoadLibraryExW", "SetDefaultDllDirectories"]}, 0, set()),
           "search order")
    expect("not a partner", check_pe("mechfront", {"quenwick.dll": ["krb5_init_context"]}, 0, set()),
           "neither")
    expect("registry only for vaultlink", check_pe("faultlog", {"advapi32.dll": ["RegCloseKey"]}, 0, set()),
           "neither")
    expect("TLS directory", check_pe("faultlog", clean, 40, set()), "static TLS directory")
    expect("own thread-local", check_pe("secmech", clean, 0, {"_ZN12_GLOBAL__N_111cache_namesE"}),
           "cache_names")
    expect("runtime's thread-local", check_pe("quenwick", clean, 0, RUNTIME_THREAD_LOCALS), None)
    dump = ("\n\tDLL Name: KERNEL32.dll\n\tvma:  Hint/Ord Member-Name Bound-To\n\t135d0\t   20  Sleep\n"
            "\t135ee\t  141  SuspendThread\n\n\tDLL Name: msvcrt.dll\n\tvma:  Hint/Ord Member-Name\n"
            "\t13a1e\t   84  malloc\n\n")
    if pe_imports(dump) != {"kernel32.dll": ["Sleep", "SuspendThread"], "msvcrt.dll": ["malloc"]}:
        failures.append(f"objdump reading: {pe_imports(dump)}")
    if pe_tls_directory_size("Entry 9 0000000000019d40 00000028 Thread Storage Directory [.tls]\n") != 40:
        failures.append("TLS directory reading")
    symbols = "[214](sec  2)(fl 0x00)(ty    0)(scl   3) (nx 0) 0x20 __emutls_v._ZN1a1bE\n"
    if pe_thread_locals(symbols) != {"_ZN1a1bE"}:
        failures.append(f"symbol reading: {pe_thread_locals(symbols)}")
    expect("ELF partner", check_elf("ticketdesk", ["libquenwick.so.1", "libc.so.6"], False), None)
    expect("ELF stranger", check_elf("ticketdesk", ["libsecmech.so.1", "libc.so.6"], False), "libsecmech")
    expect("ELF TLS", check_elf("msgfront", ["libc.so.6"], True), "TLS segment")
    expect("ELF cipher library for the store", check_elf("krbcc64", ["libnettle.so.8", "libc.so.6"], False), None)
    expect("ELF cipher library elsewhere", check_elf("secmech", ["libnettle.so.8", "libc.so.6"], False), "libnettle")
    expect("cipher library for the store", check_pe("krbcc64", {"bcrypt.dll": ["BCryptEncrypt"]}, 0, set()), None)
    expect("cipher library elsewhere", check_pe("secmech", {"bcrypt.dll": ["BCryptEncrypt"]}, 0, set()), "neither")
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
    failures = 0
    for item in argv[3:]:
        name, _, path = item.partition("=")
        if name not in MODULES:
            print(f"{name}: not in the tables")
            failures += 1
            continue
        if kind == "--pe":
            dump = run(tool, "-p", path)
            imports = pe_imports(dump)
            findings = check_pe(name, imports, pe_tls_directory_size(dump), pe_thread_locals(run(tool, "-t", path)))
            summary = "; ".join(f"{lib}: {len(names)}" for lib, names in sorted(imports.items()))
        else:
            needed = elf_needed(run(tool, "-d", path))
            findings = check_elf(name, needed, elf_has_tls_segment(run(tool, "-lW", path)))
            summary = " ".join(needed)
        if findings:
            failures += 1
            for finding in findings:
                print(f"!! {name}: {finding}")
        else:
            print(f"{name}: {summary}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
