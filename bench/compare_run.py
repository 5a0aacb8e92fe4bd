#!/usr/bin/env python3
"""Times the whole program against the minimal reader on one workload.

Both run in the same working directory, in turn, several times, beside the
parallel reader (eight threads reading images and doing nothing else: how
far reads in parallel could go on this drive), after one warm-up run each
(so the images are in the file cache). With --cold the page cache is
dropped before every run instead (as root on Linux: the images then come
from the drive, as from a card just plugged in); the script says so and
stops when it cannot drop it. Prints the median wall time of each, their
ratio, and the program's peak memory (measured with GNU time) beside the
budget of 4 MB plus 128 bytes per database record.

    compare_run.py --build BUILD_DIR [--runs 11] [--images 2000]
                   [--size 32768] [--lines 20000] [--records 2000]
                   [--other PROGRAM] [--cold]

BUILD_DIR is a build with -DNEF_BENCH=ON (it holds newentryfinder,
bench/make_workload, bench/min_reader and bench/parallel_reader). --other
times a second build of the program in the same rotation (an earlier
version, say): on a shared machine the times drift from one sitting to the
next, so two versions are compared within one sitting.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time


DROP_CACHES = "/proc/sys/vm/drop_caches"


def drop_page_cache():
    """Writes back and drops the page cache; False when that is not
    allowed here."""
    os.sync()
    try:
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def timed_run(program, cwd, cold=False):
    """Runs `program` in `cwd`; returns its wall time in seconds."""
    if cold:
        drop_page_cache()
    start = time.perf_counter()
    subprocess.run([program], cwd=cwd, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_memory_kb(program, cwd):
    """The peak resident memory of one run of `program`, by GNU time (a
    child forked from Python would count Python's own memory), or None."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, program],
                       cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return int(report.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--images", type=int, default=2000)
    parser.add_argument("--size", type=int, default=32768)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--records", type=int, default=2000)
    parser.add_argument("--other")
    parser.add_argument("--cold", action="store_true",
                        help="drop the page cache before every run")
    args = parser.parse_args()
    if args.cold and not drop_page_cache():
        raise SystemExit("--cold: cannot drop the page cache (%s needs root "
                         "on Linux); no cold figures" % DROP_CACHES)
    build = os.path.abspath(args.build)
    program = os.path.join(build, "newentryfinder")
    reader = os.path.join(build, "bench", "min_reader")
    parallel = os.path.join(build, "bench", "parallel_reader")

    with tempfile.TemporaryDirectory(prefix="nef-bench-") as work:
        subprocess.run([os.path.join(build, "bench", "make_workload"), work,
                        str(args.images), str(args.size), str(args.lines),
                        str(args.records), "50"], check=True)
        # The workload was just written: its pages are still dirty, and
        # writing them back during the timed runs would slow whichever run
        # it meets.
        os.sync()
        other = os.path.abspath(args.other) if args.other else None
        timed_run(program, work)
        timed_run(reader, work)
        timed_run(parallel, work)
        program_times, reader_times, parallel_times, other_times = \
            [], [], [], []
        for _ in range(args.runs):
            program_times.append(timed_run(program, work, args.cold))
            reader_times.append(timed_run(reader, work, args.cold))
            parallel_times.append(timed_run(parallel, work, args.cold))
            if other:
                other_times.append(timed_run(other, work, args.cold))
        peak_kb = peak_memory_kb(program, work)
        with open(os.path.join(work, "NEWDBENTRIES.TXT"), "rb") as f:
            new_lines = f.read().count(b"\n")

    program_median = statistics.median(program_times)
    reader_median = statistics.median(reader_times)
    budget_kb = 4 * 1024 + 128 * args.lines / 1024
    print("workload: %d images of %d bytes, %d database lines, %d menu records"
          % (args.images, args.size, args.lines, args.records))
    print("page cache: %s" % ("dropped before every run" if args.cold
                              else "warm (one warm-up run each)"))
    print("new entries written: %d" % new_lines)
    print("newentryfinder: median %.1f ms over %d runs"
          % (program_median * 1e3, args.runs))
    print("minimal reader: median %.1f ms over %d runs"
          % (reader_median * 1e3, args.runs))
    print("ratio: %.2f" % (program_median / reader_median))
    parallel_median = statistics.median(parallel_times)
    print("parallel reader (8 threads): median %.1f ms, ratio %.2f"
          % (parallel_median * 1e3, parallel_median / reader_median))
    if other_times:
        other_median = statistics.median(other_times)
        print("other program: median %.1f ms, ratio %.2f"
              % (other_median * 1e3, other_median / reader_median))
    if peak_kb is None:
        print("peak memory: not measured (install GNU time: apt-get install time)")
    else:
        print("peak memory: %d KB (budget %d KB)" % (peak_kb, budget_kb))


if __name__ == "__main__":
    main()
