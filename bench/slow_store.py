#!/usr/bin/python3
"""Times the program on slow stores: a share, a card and the local disk
with the workload's pages evicted, beside the eight-thread reader (what the
store gives with eight requests at a time) and the sequential reader (the
minimal reader: one image at a time, in menu order).

    slow_store.py --build BUILD_DIR [--program PROGRAM] [--baseline PROGRAM]...
                  [--rounds 7] [--quick] [--stores share,card,local]
                  [--workloads 500x32768,2000x32768,200x524288]
                  [--scale]
                  [--windows PROGRAM.exe] [--wine-workloads 500x32768]
                  [--drop-caches] [--workdir DIR]

BUILD_DIR is a build with -DNEF_BENCH=ON and libfuse3-dev installed (it
holds bench/make_workload, bench/min_reader, bench/parallel_reader and
bench/latency_fs); PROGRAM defaults to BUILD_DIR/newentryfinder. Needs root
(or a user that may mount FUSE file systems), /dev/fuse and GNU time.

The stores (bench/latency_fs, the workload's folder shown through FUSE with
the page cache allowed, a fresh mount for every run, so that every run is
cold):
  share  share-like: parallel requests, 2 ms per open and per read;
  card   card-like: one request at a time, 0.3 ms per open, 20 MB/s;
  local  the local disk, the workload's pages evicted before every run
         (posix_fadvise DONTNEED on each of its files; with --drop-caches,
         the whole page cache is dropped instead, which disturbs whatever
         else runs on the machine).

Each workload is N images of S bytes (bench/make_workload: a menu of N
records, a database of 20,000 lines that knows half the images), or
NxS/L with a database of L lines. --scale adds the scale workload,
200000x4096/500000: a menu of 200,000 records over images of 4 KB, and a
database of 500,000 lines (800 MB of images; with --stores local alone,
the stores' rounds take long there). For each
store and workload the commands run in rounds, one run of each per round,
in an order that turns by one each round; the table gives the median of
each and the ratios of the medians: program / eight-thread reader and
program / sequential reader, the program's peak memory beside its budget
(4 MB plus 128 bytes per database line), the most opens the program kept
under way at once (from the store's log), and, for the stores, the
eight-thread reader against the store's own bound (the least time its
requests take at eight at a time; what it takes beyond is the round trips
through FUSE, which wait for a processor on a busy machine). --baseline
times a second program in the same rounds (an earlier build, say) and adds
program / baseline; given again, it adds a further program to the rounds
(baseline 2, ...), each with its own columns. Every program run must
write the same NEWDBENTRIES.TXT, with the same exit status, as a warm run on the local disk; the script says
where one did not, and ends with status 1.

--windows times a Windows program (the x64 one under wine64, the x86 one
under 32-bit wine, each in a prefix of the benchmark's own) on the share-like and card-like stores (those of
--stores) for the --wine-workloads, in rounds with a warm run of it on the
same folder on the local disk (wine's own cost: starting, and the wine
server opening each file) and the eight-thread reader on the store:
(store - warm) / eight-thread reader is what the store costs the program
under wine. Given again, --windows adds a further Windows program to the
same rounds, a row each. A 32-bit program (its PE header tells) runs under
32-bit wine, in a prefix of its own (NEF_WINEPREFIX_32), where the kernel
runs 32-bit programs; elsewhere it is left out, and the script says so. With x86_64-w64-mingw32-g++-posix installed the
eight-thread reader is built for Windows too and timed in the same rounds,
in a row of its own: what wine allows any program on the store (the wine
server opens every file, one at a time), and the last column gives each
program's (store - warm) against the reader's. --workloads "" leaves out
the rows of the Linux program (to time only the Windows ones).

A full table (3 stores x 3 workloads, 7 rounds) takes about ten minutes on
a busy two-core machine, two more with --windows; --quick (3 rounds,
without the 2,000-image workload) about two.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATABASE_LINES = 20000
KNOWN_PERCENT = 50
# A run that takes longer than this is taken to hang, and the script stops.
RUN_TIMEOUT_S = 900
MOUNT_TIMEOUT_S = 10
UNMOUNT_TIMEOUT_S = 30
DROP_CACHES = "/proc/sys/vm/drop_caches"
# Builds the eight-thread reader for Windows (threads of the C++ library).
WINDOWS_CXX = "x86_64-w64-mingw32-g++-posix"


class Store:
    """A kind of store: its name in the table and latency_fs's options."""

    def __init__(self, key, title, open_ms, read_ms, mb_per_s=0.0,
                 one_at_a_time=False):
        self.key = key
        self.title = title
        self.open_s = open_ms / 1e3
        self.read_s = read_ms / 1e3
        self.bytes_per_s = mb_per_s * 1e6
        self.one_at_a_time = one_at_a_time

    def options(self):
        options = ["--open-ms", str(self.open_s * 1e3),
                   "--read-ms", str(self.read_s * 1e3),
                   "--mb-per-s", str(self.bytes_per_s / 1e6)]
        return options + (["--one-at-a-time"] if self.one_at_a_time else [])

    def bound_s(self, log, threads=8):
        """The least time the requests in `log` take on this store with
        `threads` of them under way at once."""
        waits = log["opens"] * self.open_s + log["reads"] * self.read_s
        transfer = log["bytes"] / self.bytes_per_s if self.bytes_per_s else 0
        if self.one_at_a_time:
            return waits + transfer
        return max(waits / threads, transfer)


STORES = {
    "share": Store("share", "share-like (parallel requests, 2 ms per open "
                   "and per read)", 2, 2),
    "card": Store("card", "card-like (one request at a time, 0.3 ms per "
                  "open, 20 MB/s)", 0.3, 0, 20, one_at_a_time=True),
    "local": None,
}
LOCAL_TITLE = "local disk (pages evicted)"


SCALE_WORKLOAD = (200000, 4096, 500000)


def parse_workloads(text):
    """(images, bytes each, database lines) for each IMAGESxBYTES[/LINES]."""
    workloads = []
    for item in filter(None, text.split(",")):
        shape, _, lines = item.lower().partition("/")
        images, size = shape.split("x")
        workloads.append((int(images), int(size),
                          int(lines) if lines else DATABASE_LINES))
    return workloads


def workload_name(workload):
    images, size, lines = workload
    name = "%s × %s" % ("{:,}".format(images), size_name(size))
    if lines != DATABASE_LINES:
        name += ", %s lines" % "{:,}".format(lines)
    return name


def size_name(size):
    return "%d KB" % (size // 1024) if size % 1024 == 0 else "%d B" % size


class Command:
    """One command timed in the rounds: its name, what it runs, and what is
    gathered of its runs."""

    def __init__(self, name, argv, is_program=False, env=None):
        self.name = name
        self.argv = argv
        self.is_program = is_program
        self.env = env
        self.times = []
        self.peak_kb = 0
        self.opens_at_once = 0
        self.logs = []
        self.outputs_differ = 0
        self.status = None

    def median(self):
        return statistics.median(self.times)


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        build = os.path.abspath(args.build)
        self.make_workload = os.path.join(build, "bench", "make_workload")
        self.min_reader = os.path.join(build, "bench", "min_reader")
        self.parallel_reader = os.path.join(build, "bench", "parallel_reader")
        self.latency_fs = os.path.join(build, "bench", "latency_fs")
        self.program = os.path.abspath(
            args.program or os.path.join(build, "newentryfinder"))
        self.baselines = [os.path.abspath(b) for b in args.baseline]
        self.mountpoint = os.path.join(work, "mnt")
        self.log_path = os.path.join(work, "store.log")
        self.store_errors = os.path.join(work, "store-errors.txt")
        self.time_path = os.path.join(work, "time.txt")
        self.output_path = os.path.join(work, "output.txt")
        os.mkdir(self.mountpoint)
        self.store_process = None

    # The store ---------------------------------------------------------

    def mount(self, source, store):
        """Mounts `source` as `store` at the mount point; waits until it is
        there."""
        if os.path.exists(self.log_path):
            os.unlink(self.log_path)
        with open(self.store_errors, "wb") as errors:
            self.store_process = subprocess.Popen(
                [self.latency_fs, source, self.mountpoint, "--log",
                 self.log_path] + store.options(), stdin=subprocess.DEVNULL,
                stdout=errors, stderr=errors)
        deadline = time.monotonic() + MOUNT_TIMEOUT_S
        while not os.path.ismount(self.mountpoint):
            if (self.store_process.poll() is not None or
                    time.monotonic() > deadline):
                self.unmount()
                raise SystemExit("bench/latency_fs did not mount %s (is "
                                 "/dev/fuse there, and are you root?)"
                                 % self.mountpoint)
            time.sleep(0.01)

    def unmount(self, after="the last run"):
        """Unmounts the store, if mounted, and waits for its file system to
        end; returns its log ({} when it wrote none, which is told, with
        `after`: what ran on it)."""
        if self.store_process is None:
            return {}
        if subprocess.run(["umount", self.mountpoint],
                          stderr=subprocess.DEVNULL).returncode != 0 and \
                os.path.ismount(self.mountpoint):
            # Busy: still open somewhere. Detached now, it ends once closed.
            subprocess.run(["umount", "-l", self.mountpoint])
        try:
            self.store_process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            # A mount namespace made while it was mounted (another test's,
            # a container's) holds a copy of the mount, and the kernel
            # keeps its connection until that ends: the file system is told
            # to end now.
            self.store_process.terminate()
            try:
                self.store_process.wait(timeout=UNMOUNT_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.store_process.kill()
                self.store_process.wait()
        status = self.store_process.returncode
        self.store_process = None
        log = self.read_log()
        if not log:
            with open(self.store_errors) as f:
                errors = f.read().strip()
            print("bench/latency_fs ended with status %d after %s, no log%s"
                  % (status, after, ": " + errors if errors else ""),
                  file=sys.stderr, flush=True)
        return log

    def read_log(self):
        try:
            with open(self.log_path) as f:
                words = f.read().split()
        except OSError:
            return {}
        return {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}

    # The runs ----------------------------------------------------------

    def timed(self, command, cwd):
        """Runs `command` in `cwd`; returns its wall time in seconds and
        adds its peak memory to the command's."""
        argv = ["/usr/bin/time", "-f", "%M", "-o", self.time_path] + \
            command.argv
        with open(self.output_path, "wb") as output:
            start = time.perf_counter()
            result = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=output,
                                    env=command.env, timeout=RUN_TIMEOUT_S)
            elapsed = time.perf_counter() - start
        with open(self.time_path) as f:
            command.peak_kb = max(command.peak_kb, int(f.read().split()[-1]))
        command.status = result.returncode
        return elapsed

    def run_on_store(self, command, source, store):
        """One run of `command` on a fresh mount of `source` as `store`."""
        self.remove_output(source)
        self.mount(source, store)
        try:
            elapsed = self.timed(command, self.mountpoint)
        finally:
            log = self.unmount(after="%s on %s" % (command.name, store.key))
        command.times.append(elapsed)
        command.logs.append(log)
        command.opens_at_once = max(command.opens_at_once,
                                    log.get("opens_at_once", 0))
        self.check_output(command, source)

    def run_local(self, command, source, evict=True):
        """One run of `command` in `source` on the local disk, its pages
        evicted first unless `evict` is false."""
        self.remove_output(source)
        if evict:
            self.evict(source)
        command.times.append(self.timed(command, source))
        self.check_output(command, source)

    def evict(self, source):
        if self.args.drop_caches:
            os.sync()
            with open(DROP_CACHES, "w") as f:
                f.write("3\n")
            return
        for folder, _, names in os.walk(source):
            for name in names:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY)
                try:
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                finally:
                    os.close(fd)

    @staticmethod
    def remove_output(source):
        try:
            os.unlink(os.path.join(source, "NEWDBENTRIES.TXT"))
        except FileNotFoundError:
            pass

    def check_output(self, command, source):
        """Counts a program run whose new-entries file or exit status
        differs from the warm run's."""
        if command.is_program and \
                self.output(command, source) != self.reference:
            command.outputs_differ += 1

    @staticmethod
    def output(command, source):
        """The new-entries file in `source` (None when there is none) and
        the exit status of the last run of `command`."""
        try:
            with open(os.path.join(source, "NEWDBENTRIES.TXT"), "rb") as f:
                return f.read(), command.status
        except FileNotFoundError:
            return None, command.status

    def rounds(self, commands, run_one):
        """Runs each of `commands` once per round, in an order that turns by
        one each round."""
        for turn in range(self.args.rounds):
            for i in range(len(commands)):
                run_one(commands[(i + turn) % len(commands)])

    # The workloads -----------------------------------------------------

    def make(self, workload):
        images, size, lines = workload
        source = os.path.join(self.work, "%dx%dx%d" % workload)
        if os.path.isdir(source):
            return source
        subprocess.run([self.make_workload, source, str(images), str(size),
                        str(lines), str(images), str(KNOWN_PERCENT)],
                       check=True)
        # Written back now, not while a run is timed; and clean pages are
        # what eviction can drop.
        os.sync()
        return source

    def warm(self, source):
        """Reads every file of `source` into the page cache: the stores
        serve from memory, so that only their latency counts."""
        for folder, _, names in os.walk(source):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(1 << 20):
                        pass

    def take_reference(self, source):
        """The new-entries file and exit status of a warm run of the
        program on the local disk, which every timed run must match."""
        program = Command("reference", [self.program])
        self.run_local(program, source, evict=False)
        self.reference = self.output(program, source)

    def commands(self):
        commands = [Command("program", [self.program], is_program=True)]
        for i, baseline in enumerate(self.baselines):
            commands.append(Command(baseline_name(i), [baseline],
                                    is_program=True))
        commands.append(Command("eight-thread", [self.parallel_reader]))
        commands.append(Command("sequential", [self.min_reader]))
        return commands

    def measure(self, store_key, workload):
        source = self.make(workload)
        self.warm(source)
        self.take_reference(source)
        commands = self.commands()
        store = STORES[store_key]
        if store is None:
            self.rounds(commands, lambda c: self.run_local(c, source))
        else:
            self.rounds(commands,
                        lambda c: self.run_on_store(c, source, store))
        return {c.name: c for c in commands}

    def measure_wine(self, store, workload, wines, reader=None):
        """Times each of `wines` on `store` and warm, beside the
        eight-thread reader, in the same rounds; returns a (on the store,
        warm) pair of commands for each, and the eight-thread reader.
        `reader`, when given, is the eight-thread reader built for Windows:
        it is timed as the programs are, and its pair comes last."""
        source = self.make(workload)
        self.warm(source)
        self.take_reference(source)
        pairs = []
        for i, wine in enumerate(wines + ([reader] if reader else [])):
            env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=wine.prefix)
            name = "wine %d" % (i + 1) if i < len(wines) else "wine reader"
            on_store = Command(name, wine.argv, is_program=i < len(wines),
                               env=env)
            warm = Command(name + " warm", wine.argv,
                           is_program=i < len(wines), env=env)
            # Warms wine and the files.
            self.run_local(warm, source, evict=False)
            warm.times.clear()
            pairs.append((on_store, warm))
        parallel = Command("eight-thread", [self.parallel_reader])
        warms = [warm for _, warm in pairs]

        def run_one(command):
            if command in warms:
                self.run_local(command, source, evict=False)
            else:
                self.run_on_store(command, source, store)
        self.rounds([c for pair in pairs for c in pair] + [parallel],
                    run_one)
        return pairs, parallel


def is_32_bit_windows_program(program):
    """Whether `program` is a 32-bit x86 Windows program, by its PE
    header's machine."""
    with open(program, "rb") as f:
        head = f.read(4096)
    at = int.from_bytes(head[0x3c:0x40], "little")
    return head[at:at + 6] == b"PE\0\0\x4c\x01"


def runs_32_bit_programs():
    """Whether the kernel runs 32-bit programs, asked of wine32's loader."""
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"],
                              stdin=subprocess.DEVNULL,
                              capture_output=True).returncode == 0
    except OSError:
        return False


class Wine:
    """How the Windows program is started: wine64 (32-bit wine for a 32-bit
    program), in a prefix of the benchmark's own (NEF_WINEPREFIX, or
    ~/.wine-newentryfinder-bench-64 or -32: the end-to-end tests remake
    theirs when they find it unfinished, so the two must not share one),
    set up and its wine server started by the end-to-end tests'
    launcher."""

    def __init__(self, program, check=True):
        bits = 32 if is_32_bit_windows_program(program) else 64
        wine = ("/usr/lib/wine/wine" if bits == 32 else
                shutil.which("wine64") or "/usr/lib/wine/wine64")
        home = os.environ.get("HOME") or os.path.expanduser("~")
        self.prefix = os.environ.get(
            "NEF_WINEPREFIX" + ("_32" if bits == 32 else ""),
            os.path.join(home, ".wine-newentryfinder-bench-%d" % bits))
        self.argv = ["setarch", "-R", wine, os.path.abspath(program)]
        launcher = os.path.join(HERE, "..", "tests", "e2e", "wine.sh")
        # The program answers --version; anything else only starts wine.
        subprocess.run(["sh", launcher] + (["--64"] if bits == 64 else []) +
                       ([os.path.abspath(program), "--version"] if check
                        else ["cmd.exe", "/c", "echo"]), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=RUN_TIMEOUT_S,
                       env=dict(os.environ, NEF_WINEPREFIX=self.prefix),
                       check=True)


def windows_reader(work):
    """The eight-thread reader built for 64-bit Windows in `work`, or None
    (and why, told) when it cannot be: what wine allows any program on a
    store, its own one open at a time included."""
    compiler = shutil.which(WINDOWS_CXX)
    if compiler is None:
        print("The eight-thread reader is not timed under wine: no %s "
              "(g++-mingw-w64-x86-64-posix)." % WINDOWS_CXX)
        return None
    reader = os.path.join(work, "parallel_reader.exe")
    subprocess.run([compiler, "-O2", "-static", "-o", reader,
                    os.path.join(HERE, "parallel_reader.cpp")], check=True)
    return Wine(reader, check=False)


# The report ---------------------------------------------------------------

def ratio(a, b):
    return "%.2f" % (a / b)


def seconds(s):
    return "%.2f" % s


def print_cells(cells):
    print("| " + " | ".join(cells) + " |", flush=True)


def baseline_name(i):
    """The name of the (i + 1)th --baseline in the table."""
    return "baseline" if i == 0 else "baseline %d" % (i + 1)


def print_head(baselines):
    names = [baseline_name(i) for i in range(baselines)]
    head = ["store", "images", "program / eight-thread reader",
            "program / sequential reader"]
    for name in names:
        head += ["%s / eight-thread reader" % name, "program / %s" % name]
    head += ["program s", "eight-thread s", "sequential s"]
    head += ["%s s" % name for name in names]
    head += ["program peak KB"]
    head += ["%s peak KB" % name for name in names]
    head += ["opens at once", "eight-thread / store bound"]
    print_cells(head)
    print("|" + "---|" * len(head))


def print_row(title, workload, store, commands, baselines):
    names = [baseline_name(i) for i in range(baselines)]
    program = commands["program"].median()
    parallel = commands["eight-thread"].median()
    sequential = commands["sequential"].median()
    cells = [title, workload_name(workload), ratio(program, parallel),
             ratio(program, sequential)]
    for name in names:
        base = commands[name].median()
        cells += [ratio(base, parallel), ratio(program, base)]
    cells += [seconds(program), seconds(parallel), seconds(sequential)]
    cells += [seconds(commands[name].median()) for name in names]
    cells.append(str(commands["program"].peak_kb))
    cells += [str(commands[name].peak_kb) for name in names]
    if store is None:
        cells += ["-", "-"]
    else:
        cells.append(str(commands["program"].opens_at_once))
        bounds = [store.bound_s(log) for log in commands["eight-thread"].logs
                  if log]
        cells.append(ratio(parallel, statistics.median(bounds)) if bounds
                     else "no log")
    print_cells(cells)


def print_wine_head():
    print_cells(["Windows program", "store", "images",
                 "Windows program under wine s",
                 "the same, warm on the local disk s",
                 "eight-thread reader s",
                 "(store - warm) / eight-thread reader",
                 "store / eight-thread reader",
                 "(store - warm) / the same of the eight-thread reader "
                 "under wine"])
    print("|---|---|---|---|---|---|---|---|---|")


def print_wine_row(name, store, workload, on_store, warm, parallel,
                   reader=None):
    s, w, p = on_store.median(), warm.median(), parallel.median()
    cells = [name, store.title, workload_name(workload), seconds(s),
             seconds(w), seconds(p), ratio(s - w, p), ratio(s, p)]
    if reader:
        reader_on_store, reader_warm = reader
        cells.append(ratio(s - w, reader_on_store.median() -
                           reader_warm.median()))
    else:
        cells.append("-")
    print_cells(cells)


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True,
                        help="a build with -DNEF_BENCH=ON")
    parser.add_argument("--program",
                        help="the program timed (BUILD/newentryfinder)")
    parser.add_argument("--baseline", action="append", default=[],
                        help="a further program, timed beside (repeatable)")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds, without the 2,000-image workload")
    parser.add_argument("--stores", default="share,card,local")
    parser.add_argument("--workloads",
                        help="IMAGESxBYTES,... (500x32768,2000x32768,"
                        "200x524288)")
    parser.add_argument("--windows", metavar="PROGRAM.exe",
                        action="append", default=[],
                        help="the x64 Windows program, timed under wine64 "
                        "(repeatable)")
    parser.add_argument("--scale", action="store_true",
                        help="add the scale workload (200,000 records, "
                        "500,000 database lines)")
    parser.add_argument("--wine-workloads", default="500x32768")
    parser.add_argument("--drop-caches", action="store_true",
                        help="local store: drop the whole page cache")
    parser.add_argument("--workdir", help="where the workloads are made")
    args = parser.parse_args()
    if args.rounds is None:
        args.rounds = 3 if args.quick else 7
    if args.workloads is None:
        args.workloads = ("500x32768,200x524288" if args.quick
                          else "500x32768,2000x32768,200x524288")
    if args.scale:
        args.workloads += ",%dx%d/%d" % SCALE_WORKLOAD
    stores = args.stores.split(",")
    for key in stores:
        if key not in STORES:
            parser.error("--stores: %s is none of %s"
                         % (key, ",".join(STORES)))
    if not os.path.exists("/usr/bin/time"):
        parser.error("needs GNU time: apt-get install time")
    for program in args.windows:
        if not os.path.isfile(program):
            parser.error("--windows: no %s" % program)
    latency_fs = os.path.join(args.build, "bench", "latency_fs")
    if not os.access(latency_fs, os.X_OK):
        parser.error("%s is not built: install libfuse3-dev and build with "
                     "-DNEF_BENCH=ON" % latency_fs)
    if args.drop_caches:
        try:
            with open(DROP_CACHES, "w") as f:
                f.write("1\n")
        except OSError:
            parser.error("--drop-caches: cannot write %s" % DROP_CACHES)

    started = time.monotonic()
    print("Cold runs, a fresh mount for each; medians of %d alternating "
          "rounds; %d database lines unless the workload says otherwise, "
          "half the images known; peak memory budget 4 MB + 128 B a line "
          "(%d KB for %d lines)."
          % (args.rounds, DATABASE_LINES,
             4 * 1024 + 128 * DATABASE_LINES // 1024, DATABASE_LINES))
    print("program: %s" % os.path.abspath(args.program or os.path.join(
        args.build, "newentryfinder")))
    for i, baseline in enumerate(args.baseline):
        print("%s: %s" % (baseline_name(i), os.path.abspath(baseline)))
    print()
    if parse_workloads(args.workloads):
        print_head(len(args.baseline))
    differ = []
    with tempfile.TemporaryDirectory(prefix="nef-slow-store-",
                                     dir=args.workdir) as work:
        bench = Bench(args, work)
        try:
            for workload in parse_workloads(args.workloads):
                # The stores first: the local row evicts the pages they
                # serve from.
                for key in sorted(stores, key=lambda k: k == "local"):
                    store = STORES[key]
                    title = store.title if store else LOCAL_TITLE
                    commands = bench.measure(key, workload)
                    print_row(title, workload, store, commands,
                              len(args.baseline))
                    differ += ["%s, %s, %s" % (c.name, title,
                                               workload_name(workload))
                               for c in commands.values() if c.outputs_differ]
            if args.windows and not runs_32_bit_programs():
                for program in args.windows:
                    if is_32_bit_windows_program(program):
                        print("Left out: %s, a 32-bit program: this kernel "
                              "runs no 32-bit programs (through qemu-user "
                              "its times would be qemu's)." % program)
                args.windows = [p for p in args.windows
                                if not is_32_bit_windows_program(p)]
            if args.windows:
                wines = [Wine(program) for program in args.windows]
                reader = windows_reader(work)
                print()
                for i, program in enumerate(args.windows):
                    print("Windows program %d: %s"
                          % (i + 1, os.path.abspath(program)))
                print()
                print_wine_head()
                for workload in parse_workloads(args.wine_workloads):
                    for key in stores:
                        store = STORES[key]
                        if store is None:
                            continue
                        pairs, parallel = bench.measure_wine(
                            store, workload, wines, reader)
                        reader_pair = pairs[-1] if reader else None
                        for i, (on_store, warm) in enumerate(pairs):
                            name = (str(i + 1) if i < len(wines) else
                                    "eight-thread reader")
                            print_wine_row(name, store, workload, on_store,
                                           warm, parallel, reader_pair)
                            differ += ["%s, %s, %s" % (
                                c.name, store.title, workload_name(workload))
                                for c in (on_store, warm) if c.outputs_differ]
        finally:
            bench.unmount()
    print()
    for where in differ:
        print("OUTPUT DIFFERS from the warm run: %s" % where)
    if not differ:
        print("Every program run wrote the warm run's NEWDBENTRIES.TXT and "
              "ended with its exit status.")
    print("Took %.0f s." % (time.monotonic() - started))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
