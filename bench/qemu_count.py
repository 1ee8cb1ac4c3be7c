#!/usr/bin/env python3
"""Instructions per line of a cross-built randecho, counted under QEMU's
user-mode emulator: one guest instruction per translated block, and the
execution log on, so that each instruction executed leaves one "Trace"
line.  A run of LOOPS lines less a run of none, TEST_SEED=1 (fixed
draws, so that builds compare) and TEST_DELAY=0, for each pool of
bench.py.

    bench/qemu_count.py build-arm64/randecho [more builds...] \\
        [--emulator "qemu-aarch64 -L /usr/aarch64-linux-gnu"] [--loops 1000]
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import POOLS  # noqa: E402


def executed(emulator, program, pool, loops):
    """Guest instructions of one run of `loops` lines."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log")
        env = {"TEST_LOOPS": str(loops), "TEST_DELAY": "0", "TEST_SEED": "1"}
        subprocess.run(emulator + ["-one-insn-per-tb", "-d", "nochain,exec",
                                   "-D", log, program] + pool,
                       env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        with open(log, "rb") as f:
            return sum(line.startswith(b"Trace") for line in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--emulator",
                        default="qemu-aarch64 -L /usr/aarch64-linux-gnu")
    parser.add_argument("--loops", type=int, default=1000)
    options = parser.parse_args()
    emulator = shlex.split(options.emulator)
    print("| pool | " + " | ".join(options.programs) + " |")
    print("|---" * (len(options.programs) + 1) + "|")
    for name, pool in POOLS.items():
        cells = []
        for program in options.programs:
            lines = executed(emulator, program, pool, options.loops)
            none = executed(emulator, program, pool, 0)
            cells.append(f"{(lines - none) / options.loops:,.0f}")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
