#!/usr/bin/env python3
"""Instructions per line of a cross-built randecho, counted under QEMU's
user-mode emulator: one guest instruction per translated block, and the
execution log on, so that each instruction executed leaves one "Trace"
line.  A run of LOOPS lines less a run of none, TEST_SEED=1 (fixed
draws, so that builds compare) and TEST_DELAY=0, for each pool of
bench.py.

    bench/qemu_count.py build-arm64/randecho [more builds...] \\
        [--emulator "qemu-aarch64 -L /usr/aarch64-linux-gnu"] [--loops 1000]
        [--by-part] [--output bench/results/aarch64.md]

With --by-part it also prints, for the first build, where each pool's
instructions go: by function, as the log names them.  Line 0 is each
program's own path, whose length the report gives.  bench/run-arm64.sh
writes bench/results/aarch64.md with it.
"""

import argparse
import collections
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import POOLS, Results  # noqa: E402


def executed(emulator, program, pool, loops):
    """Guest instructions of one run of `loops` lines, by function."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log")
        env = {"TEST_LOOPS": str(loops), "TEST_DELAY": "0", "TEST_SEED": "1"}
        subprocess.run(emulator + ["-one-insn-per-tb", "-d", "nochain,exec",
                                   "-D", log, program] + pool,
                       env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        parts = collections.Counter()
        with open(log, "rb") as f:
            for line in f:
                if line.startswith(b"Trace"):
                    parts[line.rsplit(b"] ", 1)[-1].strip().decode()] += 1
        return parts


def demangled(names):
    """C++ names as the source spells them, without their parameters."""
    if not shutil.which("c++filt"):
        return names
    return subprocess.run(["c++filt", "-p"], input="\n".join(names),
                          capture_output=True, text=True,
                          check=True).stdout.split("\n")[:len(names)]


def per_line(emulator, program, pool, loops):
    """Instructions per line, by function: `loops` lines less none."""
    lines = executed(emulator, program, pool, loops)
    lines.subtract(executed(emulator, program, pool, 0))
    return {part: n / loops for part, n in lines.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--emulator",
                        default="qemu-aarch64 -L /usr/aarch64-linux-gnu")
    parser.add_argument("--loops", type=int, default=1000)
    parser.add_argument("--by-part", action="store_true")
    parser.add_argument("--output", default="",
                        help="the results file to write, once done")
    options = parser.parse_args()
    emulator = shlex.split(options.emulator)
    results = Results(options.output,
                      "randecho on aarch64, counted under QEMU",
                      "bench/qemu_count.py " + shlex.join(sys.argv[1:]))
    out = results.print
    out(f"## Instructions a line: {options.loops:,} lines less none, "
        "TEST_SEED=1, TEST_DELAY=0\n")
    for program in options.programs:
        out(f"- {program}: line 0, its absolute path, is "
            f"{len(os.path.realpath(program))} characters long")
    out()
    out("| pool | " + " | ".join(options.programs) + " |")
    out("|---" * (len(options.programs) + 1) + "|")
    first = {}
    for name, pool in POOLS.items():
        cells = []
        for program in options.programs:
            parts = per_line(emulator, program, pool, options.loops)
            first.setdefault(name, parts)
            cells.append(f"{sum(parts.values()):,.0f}")
        out(f"| {name} | " + " | ".join(cells) + " |")
    if options.by_part:
        for name, parts in first.items():
            out(f"\n## Where {options.programs[0]}'s instructions go, "
                f"{name} pool, by function\n")
            out("| function | instructions a line |")
            out("|---|---|")
            top = sorted(parts.items(), key=lambda p: -p[1])[:8]
            names = demangled([part for part, _ in top])
            for name, (_, n) in zip(names, top):
                out(f"| {name} | {n:,.0f} |")
    results.save()


if __name__ == "__main__":
    main()
