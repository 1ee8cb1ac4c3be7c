#!/usr/bin/env python3
"""Benchmark of randecho against the reference programs (see run.sh)."""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

LOOPS = 1_000_000
# ASCII, 2-, 3- and 4-byte UTF-8, empty, a 1 KiB line.
POOL = ["hello", "wörld", "€uro", "😀 grin", "", "k" * 1024]


def env(loops):
    e = dict(os.environ, TEST_LOOPS=str(loops), TEST_DELAY="0")
    return e


def timed(command, sink):
    """Seconds for one run writing to /dev/null or through a pipe."""
    start = time.perf_counter()
    if sink == "/dev/null":
        with open(os.devnull, "wb") as null:
            subprocess.run(command, env=env(LOOPS), stdout=null, stderr=null,
                           check=True)
    else:
        # Both streams into one pipe, drained by cat.
        with open(os.devnull, "wb") as null:
            reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE,
                                      stdout=null)
            subprocess.run(command, env=env(LOOPS), stdout=reader.stdin,
                           stderr=reader.stdin, check=True)
            reader.stdin.close()
            reader.wait()
    return time.perf_counter() - start


def throughput(randecho, reference, runs):
    rows = []
    for sink in ["/dev/null", "pipe"]:
        times = {"randecho": [], "reference": []}
        for _ in range(runs):  # alternating, so drift hits both alike
            times["randecho"].append(timed([randecho] + POOL, sink))
            times["reference"].append(timed([reference] + POOL, sink))
        rate = {k: LOOPS / statistics.median(v) for k, v in times.items()}
        spread = {k: (max(v) - min(v)) / statistics.median(v) * 100
                  for k, v in times.items()}
        rows.append((sink, rate["randecho"], spread["randecho"],
                     rate["reference"], spread["reference"],
                     rate["randecho"] / rate["reference"]))
    print("| output | randecho lines/s | spread | reference lines/s | spread "
          "| randecho / reference |")
    print("|---|---|---|---|---|---|")
    for sink, r, rs, f, fs, ratio in rows:
        print(f"| {sink} | {r:,.0f} | {rs:.1f}% | {f:,.0f} | {fs:.1f}% "
              f"| {ratio:.3f} |")


def syscalls_per_line(program):
    if not shutil.which("strace"):
        return None
    counts = {}
    for loops in (0, 100_000):
        with tempfile.NamedTemporaryFile() as report:
            with open(os.devnull, "wb") as null:
                subprocess.run(["strace", "-f", "-c", "-o", report.name,
                                program] + POOL, env=env(loops), stdout=null,
                               stderr=null, check=True)
            lines = open(report.name).read().splitlines()
        total = [l for l in lines if l.strip().endswith("total")][0]
        counts[loops] = int(total.split()[-3 if len(total.split()) == 6 else -2])
    return (counts[100_000] - counts[0]) / 100_000


def startup(randecho, minimal, runs=200):
    times = {"randecho": [], "minimal": []}
    with open(os.devnull, "wb") as null:
        for _ in range(runs):
            for name, command in (("randecho", [randecho]),
                                  ("minimal", [minimal])):
                start = time.perf_counter()
                subprocess.run(command, env=env(0), stdout=null, stderr=null)
                times[name].append(time.perf_counter() - start)
    return {k: statistics.median(v) for k, v in times.items()}


def peak_rss(randecho, args):
    with tempfile.NamedTemporaryFile() as report:
        with open(os.devnull, "wb") as null:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name,
                            randecho] + args, env=env(1000), stdout=null,
                           stderr=null, check=True)
        return int(open(report.name).read().split()[-1]) * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--randecho", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--runs", type=int, default=5)
    o = parser.parse_args()

    print(f"## Throughput: {LOOPS:,} lines, TEST_DELAY=0, median of "
          f"{o.runs} alternating runs\n")
    throughput(o.randecho, o.reference, o.runs)

    print("\n## System calls per line after start-up (strace -c)\n")
    for name, program in (("randecho", o.randecho),
                          ("reference", o.reference)):
        print(f"- {name}: {syscalls_per_line(program)}")

    s = startup(o.randecho, o.minimal)
    print("\n## Start-up: TEST_LOOPS=0, median of 200 alternating runs\n")
    print(f"- randecho {s['randecho'] * 1e3:.2f} ms, minimal C program "
          f"{s['minimal'] * 1e3:.2f} ms: "
          f"{s['randecho'] / s['minimal']:.2f} x")

    print("\n## Peak RSS (GNU time)\n")
    print("| command line | size | peak RSS | limit 4 x size + 4 MiB |")
    print("|---|---|---|---|")
    for name, args in (("1 MiB in ten arguments",
                        [chr(97 + i) * 104857 for i in range(10)]),
                       ("20,000 arguments",
                        ["arg%05d" % i for i in range(20000)])):
        size = sum(len(a) + 1 for a in args)
        rss = peak_rss(o.randecho, args)
        print(f"| {name} | {size / 2**20:.2f} MiB | {rss / 2**20:.2f} MiB "
              f"| {(4 * size + 4 * 2**20) / 2**20:.2f} MiB |")


if __name__ == "__main__":
    main()
