#!/usr/bin/env python3
"""The time of the test command as a new clone meets it
(bench/run-test-command.sh): RUNS clones of the checkout's HEAD, each
made afresh and running `.ci/run` with CI=true, one after another; for
each, the time, the verdict, the tests run, each stage's time and how
busy the processors were.

    bench/test_command.py [--runs 3] [--output bench/results/test-command.md]

Each run's output and build-results/ are kept in build-test-command/run-N/.

The machine should be ready (scripts/setup.sh done, ccache filled by an
earlier run) and otherwise idle: the figure is the one a maintainer
meets after a change.
"""

import argparse
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

from bench import Results

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK_DIR = os.path.join(SOURCE_DIR, "build-test-command")


def busy_and_total_ticks():
    """The processors' ticks spent busy, and in all, since boot."""
    with open("/proc/stat") as f:
        ticks = [int(n) for n in f.readline().split()[1:]]
    idle = ticks[3] + ticks[4]  # idle, iowait
    return sum(ticks) - idle, sum(ticks)


def one_run(folder, kept):
    """Clones HEAD into `folder`, runs its test command, keeps its output
    and build-results/ in `kept` and removes the clone: (seconds, exit
    status, tests run, {stage: seconds}, share of processor time busy)."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(kept, ignore_errors=True)
    subprocess.run(["git", "clone", "-q", SOURCE_DIR, folder], check=True)
    busy0, total0 = busy_and_total_ticks()
    start = time.monotonic()
    with open(os.path.join(folder, "ci.log"), "wb") as log:
        status = subprocess.run(["bash", ".ci/run"], cwd=folder, stdout=log,
                                stderr=subprocess.STDOUT,
                                env=dict(os.environ, CI="true")).returncode
    seconds = time.monotonic() - start
    busy1, total1 = busy_and_total_ticks()
    with open(os.path.join(folder, "ci.log"), encoding="utf-8",
              errors="replace") as f:
        found = re.search(r"^total +(\d+) run", f.read(), re.M)
    results = os.path.join(folder, "build-results")
    if os.path.isdir(results):
        shutil.copytree(results, kept)
    os.makedirs(kept, exist_ok=True)
    shutil.copy(os.path.join(folder, "ci.log"), kept)
    shutil.rmtree(folder)
    stages = {}  # none when the command failed before any stage ended
    if os.path.exists(os.path.join(kept, "stages")):
        with open(os.path.join(kept, "stages")) as f:
            for line in f:
                name, _, _, took = line.split()[:4]
                stages[name] = int(took)
    return (seconds, status, int(found.group(1)) if found else 0, stages,
            (busy1 - busy0) / max(1, total1 - total0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--output", default="",
                        help="the results file to write, once done")
    options = parser.parse_args()
    results = Results(options.output,
                      "The test command, a new clone each run: "
                      "bench/run-test-command.sh",
                      "bench/test_command.py " + shlex.join(sys.argv[1:]))
    out = results.print
    out(f"## {options.runs} runs, one after another\n")
    out("| run | seconds | exit status | tests run | processors busy "
        "| each stage, s |")
    out("|---|---|---|---|---|---|")
    times = []
    for run in range(1, options.runs + 1):
        seconds, status, tests, stages, busy = one_run(
            os.path.join(WORK_DIR, "randecho"),
            os.path.join(WORK_DIR, "run-%d" % run))
        times.append(seconds)
        out(f"| {run} | {seconds:.0f} | {status} | {tests} "
            f"| {100 * busy:.0f} % | "
            + ", ".join(f"{name} {took}" for name, took in stages.items())
            + " |")
    out(f"\nseconds: median {statistics.median(times):.0f}, "
        f"{min(times):.0f} to {max(times):.0f}")
    results.save()


if __name__ == "__main__":
    main()
