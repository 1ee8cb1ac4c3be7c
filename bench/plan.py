#!/usr/bin/env python3
"""randecho-plan's speed against randecho's (bench/run-plan.sh): the time
to plan a run of LINES lines (the text plan to /dev/null, both streams'
bytes to files) and the time randecho takes to write them with
TEST_DELAY=0 (to /dev/null), in paired runs.

    bench/plan.py --randecho build/randecho --plan build/randecho-plan \\
        [--lines 2000000] [--runs 7] [--output bench/results/plan.md]

Prints each program's median wall and CPU seconds per million lines, and
the ratio plan / run with its 95 % bootstrap interval (bench.py's).
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

from bench import POOLS, Results, interval

SEED = "2718281828"


def timed(command, lines):
    """(wall s, CPU s) of one run, its output to /dev/null."""
    env = dict(os.environ, TEST_SEED=SEED, TEST_LOOPS=str(lines),
               TEST_DELAY="0")
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, command
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--randecho", required=True)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--lines", type=int, default=2_000_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--output", default="",
                        help="the results file to write, once done")
    options = parser.parse_args()
    results = Results(options.output,
                      "randecho-plan against randecho: bench/run-plan.sh",
                      "bench/plan.py " + shlex.join(sys.argv[1:]))
    pool = POOLS["mixed-script"]
    with tempfile.TemporaryDirectory() as folder:
        plan = [options.plan, "--stdout", os.path.join(folder, "out"),
                "--stderr", os.path.join(folder, "err"), "--", *pool]
        run = [options.randecho, *pool]
        planned, ran = [], []
        for _ in range(options.runs):
            planned.append(timed(plan, options.lines))
            ran.append(timed(run, options.lines))
    per_million = 1e6 / options.lines
    out = results.print
    out(f"## {options.lines:,} lines of the mixed-script pool, "
        f"{options.runs} paired runs\n")
    out("| program | wall s per million lines | CPU s per million lines |")
    out("|---|---|---|")
    for name, times in (("randecho-plan", planned), ("randecho", ran)):
        wall = statistics.median(t[0] for t in times) * per_million
        cpu = statistics.median(t[1] for t in times) * per_million
        out(f"| {name} | {wall:.3f} | {cpu:.3f} |")
    median, low, high = interval([p[0] / r[0] for p, r in zip(planned, ran)])
    out(f"\nwall time, plan / run: {median:.3f} [{low:.3f}, {high:.3f}] "
        "(median of the paired ratios [95 % bootstrap interval])")
    results.save()


if __name__ == "__main__":
    main()
