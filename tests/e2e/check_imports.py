#!/usr/bin/env python3
"""Checks that a Windows program imports only DLLs that every Windows has,
so that it runs without any run-time DLL beside it, and, with
--large-address-aware, that the (32-bit) program may use more than 2 GB of
address space.

    check_imports.py OBJDUMP PROGRAM.exe [--large-address-aware]
"""
import subprocess
import sys

# Windows' own DLLs: the kernel and its C run time.
ALLOWED = {"kernel32.dll", "msvcrt.dll"}


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", program], check=True,
                             capture_output=True, text=True).stdout
    imports = {line.split(":", 1)[1].strip() for line in headers.splitlines()
               if line.strip().startswith("DLL Name:")}
    print("%s imports: %s" % (program, ", ".join(sorted(imports))))
    if not imports:
        sys.exit("no import table found")
    unexpected = sorted(d for d in imports if d.lower() not in ALLOWED)
    if unexpected:
        sys.exit("needs DLLs that Windows does not have: " + ", ".join(unexpected))
    if "--large-address-aware" in sys.argv[3:]:
        if "large address aware" not in headers:
            sys.exit("not large address aware: limited to 2 GB of memory")
        print("%s is large address aware" % program)


if __name__ == "__main__":
    main()
