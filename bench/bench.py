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
    """(wall seconds, CPU seconds of the writer) for one run writing to
    /dev/null or through a pipe that cat drains."""
    with open(os.devnull, "wb") as null:
        reader = None
        out = null
        if sink == "pipe":
            reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE,
                                      stdout=null)
            out = reader.stdin
        start = time.perf_counter()
        writer = subprocess.Popen(command, env=env(LOOPS), stdout=out,
                                  stderr=out)
        _, status, usage = os.wait4(writer.pid, 0)
        wall = time.perf_counter() - start
        if reader:
            reader.stdin.close()
            reader.wait()
    assert os.waitstatus_to_exitcode(status) == 0
    return wall, usage.ru_utime + usage.ru_stime


def throughput(randecho, reference, runs):
    print("| output | measure | randecho lines/s | spread "
          "| reference lines/s | spread | randecho / reference |")
    print("|---|---|---|---|---|---|---|")
    for sink in ["/dev/null", "pipe"]:
        runs_of = {"randecho": [], "reference": []}
        for _ in range(runs):  # alternating, so drift hits both alike
            runs_of["randecho"].append(timed([randecho] + POOL, sink))
            runs_of["reference"].append(timed([reference] + POOL, sink))
        for measure, index in (("wall clock", 0), ("CPU time", 1)):
            rate, spread = {}, {}
            for name, results in runs_of.items():
                seconds = [r[index] for r in results]
                median = statistics.median(seconds)
                rate[name] = LOOPS / median
                spread[name] = (max(seconds) - min(seconds)) / median * 100
            print(f"| {sink} | {measure} | {rate['randecho']:,.0f} "
                  f"| {spread['randecho']:.0f}% | {rate['reference']:,.0f} "
                  f"| {spread['reference']:.0f}% "
                  f"| {rate['randecho'] / rate['reference']:.3f} |")


def per_line(tool, program, read_total):
    """What `tool` counts per line after start-up: a run of 100,000 lines
    less a run of none.  `tool` is the command before the program, with
    {report} for its report file; read_total reads the count from it."""
    if not shutil.which(tool[0]):
        return None
    totals = {}
    for loops in (0, 100_000):
        with tempfile.NamedTemporaryFile() as report:
            command = [word.format(report=report.name) for word in tool]
            with open(os.devnull, "wb") as null:
                subprocess.run(command + [program] + POOL, env=env(loops),
                               stdout=null, stderr=null, check=True)
            with open(report.name) as f:
                totals[loops] = read_total(f.read().splitlines())
    return (totals[100_000] - totals[0]) / 100_000


def strace_total(lines):
    total = [l.split() for l in lines if l.strip().endswith("total")][0]
    return int(total[-3 if len(total) == 6 else -2])  # the calls column


def callgrind_total(lines):
    """User-space instructions: repeatable where timings are not."""
    return [int(l.split()[1]) for l in lines
            if l.startswith(("totals:", "summary:"))][0]


def syscalls_per_line(program):
    return per_line(["strace", "-f", "-c", "-o", "{report}"], program,
                    strace_total)


def instructions_per_line(program):
    return per_line(["valgrind", "--tool=callgrind",
                     "--callgrind-out-file={report}"], program,
                    callgrind_total)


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
    parser.add_argument("--runs", type=int, default=7)
    o = parser.parse_args()

    print(f"## Throughput: {LOOPS:,} lines, TEST_DELAY=0, median of "
          f"{o.runs} alternating runs\n")
    throughput(o.randecho, o.reference, o.runs)

    print("\n## Per line after start-up\n")
    print("| program | system calls (strace -c) "
          "| instructions (callgrind) |")
    print("|---|---|---|")
    for name, program in (("randecho", o.randecho),
                          ("reference", o.reference)):
        calls, instructions = (syscalls_per_line(program),
                               instructions_per_line(program))
        print(f"| {name} | {'n/a' if calls is None else f'{calls:.2f}'} "
              f"| {'n/a' if instructions is None else f'{instructions:,.0f}'}"
              " |")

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
