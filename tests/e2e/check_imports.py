#!/usr/bin/env python3
"""Checks that a Windows program imports only DLLs that every Windows has,
so that it runs without any run-time DLL beside it; that every function it
imports is in the table of first Windows versions and no newer than the
oldest Windows the program is said to start on (FLOOR: NT4, 2000, XP or
2003); and, with --large-address-aware, that the (32-bit) program may use
more than 2 GB of address space.

    check_imports.py OBJDUMP PROGRAM.exe --table FILE --floor FLOOR
                     [--large-address-aware]
"""
import argparse
import re
import subprocess
import sys

# Windows' own DLLs: the kernel and its C run time.
ALLOWED = {"kernel32.dll", "msvcrt.dll"}
# The Windows versions of the table, oldest first.
VERSIONS = ["NT4", "2000", "XP", "2003"]


def read_table(path):
    """{(dll, function): first version} from the table file."""
    table = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                dll, function, version = line.split()
                if version not in VERSIONS:
                    sys.exit("%s: unknown version %s" % (path, version))
                table[(dll.lower(), function)] = version
    return table


def imported_functions(headers):
    """[(dll, function)] from objdump -p's import tables: the part from
    "The Import Tables" to the next part, each function under its DLL."""
    functions = []
    dll = None
    in_imports = False
    for line in headers.splitlines():
        if line.startswith("The Import Tables"):
            in_imports = True
        elif line.startswith(("The ", "There is")):
            in_imports = False
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if in_imports and named:
            dll = named.group(1).lower()
        entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if in_imports and dll and entry:
            functions.append((dll, entry.group(1)))
    return functions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("program")
    parser.add_argument("--table", required=True)
    parser.add_argument("--floor", required=True, choices=VERSIONS)
    parser.add_argument("--large-address-aware", action="store_true")
    args = parser.parse_args()
    headers = subprocess.run([args.objdump, "-p", args.program], check=True,
                             capture_output=True, text=True).stdout
    imports = {line.split(":", 1)[1].strip() for line in headers.splitlines()
               if line.strip().startswith("DLL Name:")}
    print("%s imports: %s" % (args.program, ", ".join(sorted(imports))))
    if not imports:
        sys.exit("no import table found")
    unexpected = sorted(d for d in imports if d.lower() not in ALLOWED)
    if unexpected:
        sys.exit("needs DLLs that Windows does not have: " + ", ".join(unexpected))

    table = read_table(args.table)
    functions = imported_functions(headers)
    if not functions:
        sys.exit("no imported function found")
    missing = sorted("%s %s" % f for f in functions if f not in table)
    if missing:
        sys.exit("imports missing from %s (add each with the first Windows "
                 "it is in): %s" % (args.table, ", ".join(missing)))
    floor = VERSIONS.index(args.floor)
    newer = sorted("%s %s (%s)" % (dll, function, table[(dll, function)])
                   for dll, function in functions
                   if VERSIONS.index(table[(dll, function)]) > floor)
    if newer:
        sys.exit("imports newer than Windows %s: %s" % (args.floor,
                                                        ", ".join(newer)))
    print("%s: %d functions, all in Windows %s" % (args.program, len(functions),
                                                 args.floor))
    if args.large_address_aware:
        if "large address aware" not in headers:
            sys.exit("not large address aware: limited to 2 GB of memory")
        print("%s is large address aware" % args.program)


if __name__ == "__main__":
    main()
