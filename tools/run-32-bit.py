#!/usr/bin/python3
"""Runs a command where 32-bit x86 programs can run.

    run-32-bit.py [--wine BUILD_DIR] PROBE [ARG ...] -- COMMAND [ARG ...]

PROBE (with its arguments) is a 32-bit program that must start and end with
status 0, such as the 32-bit program under test with --version, or wine32's
loader. Where it runs as it is, COMMAND runs as it is. Where the kernel
refuses 32-bit programs ("Exec format error"), COMMAND runs inside a user
and mount namespace of its own in which a binfmt_misc of its own hands
32-bit programs to qemu-user (Debian's qemu-user-static): nothing changes
outside that namespace. The namespace maps every user and group to itself,
so COMMAND is root there as here and can still become another user.

--wine BUILD_DIR: COMMAND starts the 32-bit wine. qemu 7.2 does not honour
MAP_FIXED_NOREPLACE, which makes each start of 32-bit wine take a minute; a
small library built into BUILD_DIR and preloaded into every process mends
that (tools/qemu/mmap_noreplace.c).

With --wine, where COMMAND runs through qemu, it gets a wine server of its
own (NEF_WINE_SERVER_PER_NAMESPACE, tests/e2e/wine.sh), and the processes it
leaves in the namespace (that server) are ended when it ends.

Exit status: COMMAND's; 77 (skipped) after one line "SKIPPED: <reason>"
where PROBE is not installed or neither way can start it; 1 after a message
when PROBE starts but fails, which is no reason to skip.
"""
import ctypes
import os
import subprocess
import sys

SKIPPED = 77
QEMU = "/usr/bin/qemu-i386-static"
BINFMT = "/proc/sys/fs/binfmt_misc"
# qemu's own registration of 32-bit x86 ELF programs (qemu-binfmt-conf.sh);
# F: qemu is opened now, so that it is found whatever the command mounts.
I386_RULE = (
    r":nef-qemu-i386:M::"
    r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:"
    r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:"
    + QEMU + ":FP")
PRELOAD_NAME = "libnef_mmap_noreplace.so"
# What `gcc -m32` needs on Debian 12 beside gcc (and, unlike g++-multilib,
# installs beside the cross compilers).
MULTILIB_PACKAGES = "gcc-12-multilib linux-libc-dev:i386"
TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
libc = ctypes.CDLL(None, use_errno=True)


def fail(message, status):
    print(message, flush=True)
    sys.exit(status)


def split_arguments(argv):
    build_dir = None
    if argv[:1] == ["--wine"]:
        build_dir, argv = argv[1], argv[2:]
    if "--" not in argv or argv.index("--") == 0 or argv[-1] == "--":
        sys.exit(__doc__)
    split = argv.index("--")
    return build_dir, argv[:split], argv[split + 1:]


def probe(command):
    """None when `command` ran with status 0; otherwise the OSError that
    kept it from starting, or a text that says how it failed."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
    except OSError as error:
        return error
    if done.returncode != 0:
        return ("%s failed (status %d): %s" %
                (" ".join(command), done.returncode,
                 done.stderr.decode(errors="replace").strip()))
    return None


def check_call(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def enter_namespace():
    """Moves this process into a new user and mount namespace in which
    every user and group is itself, and registers qemu for 32-bit programs
    in a binfmt_misc of that namespace's own."""
    read_end, write_end = os.pipe()
    parent = os.getpid()
    helper = os.fork()
    if helper == 0:
        # The maps are written from outside the new namespace, by a process
        # with the rights to map every ID: from inside, only one ID could be.
        os.close(write_end)
        os.read(read_end, 1)
        try:
            for name in ("uid_map", "gid_map"):
                with open("/proc/%d/%s" % (parent, name), "w") as f:
                    f.write("0 0 4294967295\n")
        except OSError:
            os._exit(1)
        os._exit(0)
    os.close(read_end)
    try:
        check_call(libc.unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare")
    finally:
        os.write(write_end, b"x")
        os.close(write_end)
        _, status = os.waitpid(helper, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise OSError("cannot map the users and groups of a new namespace")
    check_call(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None),
               "making the mounts private")
    check_call(libc.mount(b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0,
                          None), "mounting binfmt_misc")
    with open(os.path.join(BINFMT, "register"), "w") as register:
        register.write(I386_RULE)


def build_preload_library(build_dir):
    """Builds the preload library for 32-bit and (empty) for 64-bit
    programs, in the folders that ld.so's $LIB names, and returns the
    LD_PRELOAD value that reaches both."""
    root = os.path.join(os.path.abspath(build_dir), "qemu-preload")
    source = os.path.join(TOOLS_DIR, "qemu", "mmap_noreplace.c")
    for lib, flags in (("lib/i386-linux-gnu", ["-m32"]),
                       ("lib/x86_64-linux-gnu", [])):
        target = os.path.join(root, lib, PRELOAD_NAME)
        if (os.path.exists(target) and
                os.path.getmtime(target) >= os.path.getmtime(source)):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        compiler = os.environ.get("CC", "gcc")
        # Built beside and renamed: the suite's topics start side by side,
        # and none may load a library another is still writing.
        built = "%s.%d" % (target, os.getpid())
        try:
            done = subprocess.run([compiler] + flags +
                                  ["-O2", "-shared", "-fPIC", "-o", built,
                                   source, "-ldl"],
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)
        except OSError as error:
            done = subprocess.CompletedProcess([], 1, "", str(error))
        if done.returncode == 0:
            os.replace(built, target)
        if done.returncode != 0:
            fail("SKIPPED: the 32-bit wine needs `%s` to build %s, and it "
                 "failed (apt-get install %s):\n%s" %
                 (" ".join([compiler] + flags), os.path.relpath(source),
                  MULTILIB_PACKAGES, done.stderr.strip()), SKIPPED)
    return os.path.join(root, "$LIB", PRELOAD_NAME)


def main():
    build_dir, probe_command, command = split_arguments(sys.argv[1:])
    why = probe(probe_command)
    if why is None:
        os.execvp(command[0], command)
    if isinstance(why, FileNotFoundError):
        fail("SKIPPED: %s is not installed" % probe_command[0], SKIPPED)
    if not isinstance(why, OSError) or why.errno != 8:  # 8: ENOEXEC
        fail("FAILED: the 32-bit program does not run: %s" % why, 1)
    if not os.path.exists(QEMU):
        fail("SKIPPED: this kernel runs no 32-bit programs (%s), and qemu "
             "is not installed to run them (apt-get install "
             "qemu-user-static)" % why.strerror, SKIPPED)
    environment = dict(os.environ)
    if build_dir is not None:
        environment["LD_PRELOAD"] = build_preload_library(build_dir)
        # A wine server of this namespace's own (tests/e2e/wine.sh).
        environment["NEF_WINE_SERVER_PER_NAMESPACE"] = "1"
    try:
        enter_namespace()
    except OSError as error:
        fail("SKIPPED: this kernel runs no 32-bit programs, and no namespace "
             "could be made to run them through qemu (%s)" % error, SKIPPED)
    why = probe(probe_command)
    if why is not None:
        fail("FAILED: the 32-bit program does not run through qemu: %s" % why,
             1)
    print("Running 32-bit programs through qemu (%s)" % QEMU, flush=True)
    if build_dir is None:
        os.execvpe(command[0], command, environment)
    status = subprocess.run(command, env=environment).returncode
    end_processes_left_here()
    sys.exit(status if status >= 0 else 128 - status)


def end_processes_left_here():
    """Ends the processes that COMMAND left in this namespace: the wine
    server and wine's own background processes, which outlive the programs
    they served by a minute."""
    own = os.readlink("/proc/self/ns/mnt")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if (int(pid) != os.getpid() and
                    os.readlink("/proc/%s/ns/mnt" % pid) == own):
                os.kill(int(pid), 9)
        except OSError:
            pass  # ended meanwhile, or not ours to look at


if __name__ == "__main__":
    main()
