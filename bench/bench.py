#!/usr/bin/env python3
"""Benchmark of randecho against the reference program (see run.sh).

Every figure of randecho stands beside the reference's on the same
candidates; every ratio comes with its 95 % confidence interval, from a
bootstrap over paired runs (randecho and reference one after the other,
in turns, so that drift of the machine hits both alike).
"""

import argparse
import os
import platform
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The ASCII-heavy pool: ASCII, 2-, 3- and 4-byte UTF-8, empty, a 1 KiB line.
ASCII_POOL = ["hello", "wörld", "€uro", "😀 grin", "", "k" * 1024]
# The mixed-script pool of a harness that tests Unicode: the same kinds of
# text and a line of Russian prose, 1 KiB of UTF-8 like the ASCII line.
CYRILLIC = ("Съешь же ещё этих мягких французских булок, да выпей чаю. "
            * 20).encode()[:1024].decode(errors="ignore")
MIXED_POOL = ["hello", "wörld", "日本語", "😀 grin", "", "k" * 1024, CYRILLIC]
# The same with 1 KiB of Japanese prose (kanji and kana: three bytes a
# unit), and with 1 KiB of emoji between spaces (surrogate pairs: four
# bytes a character).
JAPANESE = ("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
            "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶"
            "している。" * 20).encode()[:1024].decode(errors="ignore")
EMOJI = ("😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 " * 40).encode()[:1024].decode(
    errors="ignore")
POOLS = {"ASCII-heavy": ASCII_POOL, "mixed-script": MIXED_POOL,
         "CJK": MIXED_POOL[:-1] + [JAPANESE],
         "emoji": MIXED_POOL[:-1] + [EMOJI]}


# Every figure the docs quote comes from a file here, written whole by the
# script that measured it, with the date, the commit and the machine.
RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def commit():
    """The commit measured, and whether the tree differed from it."""
    def git(*args):
        return subprocess.run(["git", "-C", SOURCE_DIR, *args],
                              capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short=12", "HEAD") or "unknown"
    changed = git("diff", "--name-only", "HEAD", "--", ".",
                  ":!bench/results").split()
    if not changed:
        return head
    return (head + " with local changes to " + ", ".join(changed[:5])
            + (", ..." if len(changed) > 5 else ""))


def machine():
    """What the figures were measured on, and how busy it was."""
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    return (f"{platform.machine()}, {os.cpu_count()} processors"
            f"{', ' + model if model else ''}, {platform.system()} "
            f"{platform.release()}, load average {os.getloadavg()[0]:.1f} "
            "at the start")


class Results:
    """A report printed as it is made and written whole, with when, where
    and how it was measured, to `path` (if any) once it is done."""

    def __init__(self, path, title, command):
        self.path, self.start = path, time.monotonic()
        self.head = [f"# {title}", "",
                     f"- date: {time.strftime('%Y-%m-%d', time.gmtime())}",
                     f"- commit: {commit()}", f"- machine: {machine()}",
                     f"- command: {command}"]
        self.lines = []
        print("\n".join(self.head))

    def print(self, text=""):
        print(text, flush=True)
        self.lines.append(text)

    def save(self):
        if not self.path:
            return
        took = (time.monotonic() - self.start) / 60
        text = "\n".join(self.head + [f"- took: {took:.1f} minutes", ""]
                         + self.lines) + "\n"
        with open(self.path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(self.path + ".new", self.path)


def env(loops, **extra):
    return dict(os.environ, TEST_LOOPS=str(loops), TEST_DELAY="0", **extra)


# With two processors or more, the writer runs on the last one and the
# reader on the first: the scheduler moving them around was most of the
# spread between runs on a shared machine.
CPUS = sorted(os.sched_getaffinity(0))
WRITER_CPUS = {CPUS[-1]} if len(CPUS) > 1 else set(CPUS)
READER_CPUS = {CPUS[0]} if len(CPUS) > 1 else set(CPUS)


def started_on(cpus, *args, **kwargs):
    """Popen(*args, **kwargs) on `cpus`, which the child inherits from
    this process (a preexec_fn would run Python in the child, on its
    clock)."""
    os.sched_setaffinity(0, cpus)
    try:
        return subprocess.Popen(*args, **kwargs)
    finally:
        os.sched_setaffinity(0, CPUS)


def timed(command, sink, loops):
    """(wall s, writer CPU s, reader CPU s) of one run writing to /dev/null
    or through a pipe that cat drains."""
    with open(os.devnull, "wb") as null:
        reader = None
        out = null
        if sink == "pipe":
            reader = started_on(READER_CPUS, ["cat"], stdin=subprocess.PIPE,
                                stdout=null)
            out = reader.stdin
        start = time.perf_counter()
        writer = started_on(WRITER_CPUS, command,
                            env=env(loops),
                            stdout=out, stderr=out)
        _, status, usage = os.wait4(writer.pid, 0)
        wall = time.perf_counter() - start
        reader_cpu = 0.0
        if reader:
            reader.stdin.close()
            _, _, reader_usage = os.wait4(reader.pid, 0)
            reader_cpu = reader_usage.ru_utime + reader_usage.ru_stime
    assert os.waitstatus_to_exitcode(status) == 0
    return wall, usage.ru_utime + usage.ru_stime, reader_cpu


def interval(ratios, rounds=2000):
    """Median of the paired ratios and its 95 % bootstrap interval."""
    medians = sorted(statistics.median(random.choices(ratios, k=len(ratios)))
                     for _ in range(rounds))
    return (statistics.median(ratios), medians[int(0.025 * rounds)],
            medians[int(0.975 * rounds) - 1])


def ratio_cell(ratios):
    median, low, high = interval(ratios)
    return f"{median:.2f} [{low:.2f}, {high:.2f}]"


def throughput(programs, runs, loops, sinks):
    """Rows of lines/s, randecho against the reference, per pool and
    sink; the ratio is randecho's rate over the reference's (above 1:
    randecho is faster), or for the reader's CPU, reference over randecho
    (above 1: reading randecho costs less)."""
    rows = []
    for pool_name, pool in POOLS.items():
        for sink in sinks:
            pairs = []
            for _ in range(runs):
                order = list(programs.items())
                random.shuffle(order)  # rotate who goes first
                result = {name: timed([program] + pool, sink, loops)
                          for name, program in order}
                pairs.append((result["randecho"], result["reference"]))
            measures = [("wall clock", 0), ("writer CPU", 1)]
            if sink == "pipe":
                measures.append(("reader CPU", 2))
            for measure, k in measures:
                mine = [loops / p[0][k] for p in pairs]
                theirs = [loops / p[1][k] for p in pairs]
                ratios = [a / b for a, b in zip(mine, theirs)]
                rows.append(f"| {pool_name} | {sink} | {measure} "
                            f"| {statistics.median(mine):,.0f} "
                            f"| {statistics.median(theirs):,.0f} "
                            f"| {ratio_cell(ratios)} |")
    return rows


def per_line(tool, program, pool, read_total, loops=100_000):
    """What `tool` counts per line after start-up: a run of `loops` lines
    less a run of none.  `tool` is the command before the program, with
    {report} for its report file; read_total reads the count from it."""
    if not shutil.which(tool[0]):
        return None
    totals = {}
    for n in (0, loops):
        with tempfile.NamedTemporaryFile() as report:
            command = [word.format(report=report.name) for word in tool]
            with open(os.devnull, "wb") as null:
                subprocess.run(command + [program] + pool, env=env(n),
                               stdout=null, stderr=null, check=True)
            with open(report.name) as f:
                totals[n] = read_total(f.read().splitlines())
    return (totals[loops] - totals[0]) / loops


def callgrind_by_part(program, pool, loops=100_000):
    """Instructions per line after start-up (callgrind: repeatable where
    timings are not) by the part of the code they run in: source files
    where the binary carries debug information, the C library's functions
    by name.  None without valgrind."""
    if not shutil.which("callgrind_annotate"):
        return None
    totals = {}
    for n in (0, loops):
        with tempfile.NamedTemporaryFile() as report:
            with open(os.devnull, "wb") as null:
                subprocess.run(["valgrind", "--tool=callgrind",
                                "--callgrind-out-file=" + report.name,
                                program] + pool, env=env(n), stdout=null,
                               stderr=null, check=True)
            lines = subprocess.run(
                ["callgrind_annotate", "--auto=no", "--threshold=100",
                 "--inclusive=no", report.name],
                capture_output=True, text=True, check=True).stdout
        parts = {}
        for line in lines.splitlines():
            m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(\S+?):(.*?)(?: \[.*\])?$",
                         line)
            if m is None:
                continue
            where, function = m[2], m[3]
            part = (os.path.basename(where) if where != "???" else
                    "C library: " + function.split("(")[0])
            parts[part] = parts.get(part, 0) + int(m[1].replace(",", ""))
        totals[n] = parts
    per_line = {part: (totals[loops].get(part, 0) - totals[0].get(part, 0))
                / loops for part in totals[loops]}
    return sorted(per_line.items(), key=lambda item: -item[1])


def strace_startup(program):
    """System calls of a run with TEST_LOOPS=0, exec included."""
    if not shutil.which("strace"):
        return "n/a"
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["strace", "-c", "-o", report.name, program, "a", "b"],
                       env=env(0), stdout=subprocess.DEVNULL, check=True)
        with open(report.name) as f:
            return strace_total(f.read().splitlines())


def strace_total(lines):
    total = [line.split() for line in lines if line.strip().endswith("total")][0]
    return int(total[-3 if len(total) == 6 else -2])  # the calls column


def startup_cost(command):
    """(CPU s, minor page faults) of one run of `command` with TEST_LOOPS=0:
    what the kernel charges the child from its exec to its exit, the
    exec's own work included.  posix_spawn, so that no fork of this
    process is charged to the child."""
    with open(os.devnull, "wb") as null:
        pid = os.posix_spawn(command[0], command, env(0), file_actions=[
            (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
            (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
    _, status, usage = os.wait4(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt


def startup(randecho, yardstick, pairs=400):
    """Start-up CPU of randecho over a static C program that does nothing,
    in alternating pairs: the median ratio and its interval, and the page
    faults of each."""
    ratios, faults = [], {"randecho": [], "yardstick": []}
    for _ in range(pairs):
        order = [("randecho", [randecho, "a", "b"]),
                 ("yardstick", [yardstick, "a", "b"])]
        random.shuffle(order)
        cost = {name: startup_cost(command) for name, command in order}
        ratios.append(cost["randecho"][0] / cost["yardstick"][0])
        for name in cost:
            faults[name].append(cost[name][1])
    return ratios, {k: statistics.median(v) for k, v in faults.items()}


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
    parser.add_argument("--minimal", required=True,
                        help="a static C program that does nothing")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--loops", type=int, default=200_000)
    parser.add_argument("--output", default="",
                        help="the results file to write, once done")
    o = parser.parse_args()
    programs = {"randecho": o.randecho, "reference": o.reference}
    results = Results(o.output, "randecho on x86-64: bench/run.sh",
                      "bench/bench.py " + shlex.join(sys.argv[1:]))
    out = results.print

    pinning = (f"writer on processor {min(WRITER_CPUS)}, reader on "
               f"{min(READER_CPUS)}" if len(CPUS) > 1 else "one processor")
    out(f"## Throughput: {o.loops:,} lines a run, TEST_DELAY=0, "
        f"{o.runs} paired runs, {pinning}; "
        "ratio: median [95 % bootstrap interval]\n")
    out("| pool | output | measure | randecho lines/s | reference lines/s "
        "| randecho / reference |")
    out("|---|---|---|---|---|---|")
    rows = throughput(programs, o.runs, o.loops, ["/dev/null", "pipe"])
    out("\n".join(rows))

    out("\n## Per line after start-up\n")
    out("| pool | program | system calls (strace -c) "
        "| instructions (callgrind) |")
    out("|---|---|---|---|")
    parts = {}  # randecho's, by pool
    for pool_name, pool in POOLS.items():
        for name, program in programs.items():
            calls = per_line(["strace", "-f", "-c", "-o", "{report}"],
                             program, pool, strace_total)
            by_part = callgrind_by_part(program, pool)
            if name == "randecho":
                parts[pool_name] = by_part
            instructions = (None if by_part is None else
                            sum(count for _, count in by_part))
            out(f"| {pool_name} | {name} "
                f"| {'n/a' if calls is None else f'{calls:.2f}'} "
                f"| {'n/a' if instructions is None else f'{instructions:,.0f}'}"
                " |")

    for pool_name, by_part in parts.items():
        if by_part is None:
            break
        out(f"\n## Where randecho's instructions go, {pool_name} pool "
            "(callgrind, per line after start-up)\n")
        out("| part | instructions per line |")
        out("|---|---|")
        for part, count in by_part:
            if count >= 1:
                out(f"| {part} | {count:,.0f} |")

    ratios, faults = startup(o.randecho, o.minimal)
    calls = {name: strace_startup(program) for name, program in
             (("randecho", o.randecho), ("yardstick", o.minimal))}
    out("\n## Start-up: TEST_LOOPS=0, CPU time of the child (wait4), "
        f"{len(ratios)} alternating pairs against a static C program "
        "that does nothing\n")
    out(f"- randecho / yardstick: {ratio_cell(ratios)}")
    out(f"- minor page faults: randecho {faults['randecho']:.0f}, "
        f"yardstick {faults['yardstick']:.0f}")
    out(f"- system calls: randecho {calls['randecho']}, "
        f"yardstick {calls['yardstick']}")

    out("\n## Peak RSS (GNU time)\n")
    out("| command line | size | peak RSS "
        "| README's bound: 4 MiB + 5 x size + 64 B per argument |")
    out("|---|---|---|---|")
    for name, args in (("1 MiB in ten arguments",
                        [chr(97 + i) * 104857 for i in range(10)]),
                       ("20,000 arguments",
                        ["arg%05d" % i for i in range(20000)]),
                       ("65,536 arguments of 15 digits",
                        ["%015d" % i for i in range(65536)])):
        size = sum(len(a) + 1 for a in args)
        limit = 4 * 2**20 + 5 * size + 64 * len(args)
        rss = peak_rss(o.randecho, args)
        out(f"| {name} | {size / 2**20:.2f} MiB | {rss / 2**20:.2f} MiB "
            f"| {limit / 2**20:.2f} MiB |")
    results.save()


if __name__ == "__main__":
    main()
