#!/usr/bin/env python3
"""Peak memory and time of `tiber-host run` on long scripts.

    python3 bench/host_run.py [--build DIR] [COUNT ...]

For each COUNT (default 100000 1000000 8000000) it writes, once, a script of
COUNT posts for examples/host.xml with bench/make_steps.py into DIR/perf/
(8 million posts make about 1.07 GB), runs

    /usr/bin/time -v DIR/tools/tiber-host run examples/host.xml SCRIPT

with standard output read as it comes and then thrown away, and prints one
row: the script's size, the peak resident set size, the wall time, when the
first line of output came (the "started" line, before the check pass) and
when the first step was played (after it), both from the start of the
process. DIR defaults to build/release. Run from the repository's root.
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def script(directory, count):
    path = os.path.join(directory, "steps-%d.jsonl" % count)
    if not os.path.exists(path):
        with open(path + ".part", "w") as out:
            subprocess.run([sys.executable, os.path.join(HERE, "make_steps.py"), str(count)], stdout=out, check=True)
        os.rename(path + ".part", path)
    return path


def measure(host, path):
    start = time.monotonic()
    process = subprocess.Popen(["/usr/bin/time", "-v", host, "run", "examples/host.xml", path],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ROOT)
    first_output = first_step = None
    tail = b""
    while True:
        chunk = process.stdout.read1(1 << 20)
        if not chunk:
            break
        now = time.monotonic() - start
        if first_output is None:
            first_output = now
        if first_step is None and (b"\nline " in tail[-16:] + chunk or chunk.startswith(b"line ")):
            first_step = now
        tail = chunk[-4096:]
    errors = process.stderr.read().decode()
    process.wait()
    summary = tail.decode(errors="replace").strip().splitlines()[-1] if tail else ""
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", errors).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", errors).group(1)
    return rss, wall, first_output, first_step, process.returncode, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("counts", nargs="*", type=int, default=[100000, 1000000, 8000000])
    options = parser.parse_args()
    host = os.path.join(ROOT, options.build, "tools", "tiber-host")
    directory = os.path.join(ROOT, options.build, "perf")
    os.makedirs(directory, exist_ok=True)
    print("| posts | script | peak RSS | wall time | first output | first step played | exit |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for count in options.counts:
        path = script(directory, count)
        rss, wall, first_output, first_step, code, summary = measure(host, path)
        print("| %d | %.0f MB | %.1f MB | %s | %.2f s | %.2f s | %d |" % (
            count, os.path.getsize(path) / 1e6, rss / 1024, wall, first_output or -1, first_step or -1, code))
        print("<!-- %s -->" % summary, file=sys.stderr)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
