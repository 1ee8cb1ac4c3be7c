"""The harness of the end-to-end suites (tests/e2e/test_*.py): the one way
to start randecho, read its streams and trace it, shared by every suite,
and what the suites need of the machine, named once.

The built program is a child process, both streams captured apart, every
check on bytes, line counts and the exit code.  Each suite runs alone:

    tests/e2e/test_stop.py --binary build/randecho [Class.test ...]
    tests/e2e/test_stop.py --binary build-win32/randecho.exe --runner scripts/wine.sh
    tests/e2e/test_stop.py --binary build-arm64/randecho \
        --runner "qemu-aarch64 -L /usr/aarch64-linux-gnu"
    tests/e2e/test_stop.py --list      # its test ids, one per line

How a test starts randecho, on each target (`started()` gives the
command, `run()` runs it; a tool that starts the program itself, such as
GNU timeout, strace or unshare, goes in front of `started()`):

| target | a run: `started()` | the program alone: `started(relay=False)` | the pause after each line: `traced_pauses()` |
|---|---|---|---|
| Linux | the program | the same | `strace` of the program (`traced_lines`) |
| Linux under QEMU (`--runner`) | the emulator, then the program | the same | QEMU's own log of the system calls (`started(emulator_options=...)`) |
| Windows under Wine (`--runner scripts/wine.sh`) | Wine, the pipe harness (`--pipe-harness`: real Windows pipes, relayed to the host's), then the program | Wine, then the program, on the host's pipes or files: for several writers on one stream and for paths beyond MAX_PATH | Wine's log of the calls into its DLLs (`+relay`), of a run of the program alone |

randecho-plan (`--plan`) starts as the program alone: `plan_started()`,
which is `started(PLAN, relay=False)`.

What a test needs (capabilities: `posix_only`, `windows_only`,
`without_emulator`, `host_only`, `unsanitized`, `needs_strace`,
`needs_tool`, `needs_helper`) and how long it waits for what it waits for (time-outs:
`STOP_TIMEOUT`, `SHORT_TIMEOUT`, `LONG_TIMEOUT`) are named below, once.
On a machine more loaded than a busy 2-core one, set
RANDECHO_TIMEOUT_SCALE to a number that multiplies every time-out (2
doubles them); CTest's own limit of 600 s a test stays.

By hand, without the helper programs below (which CTest passes), the
tests that need --failing-malloc, --launcher, --failing-argv or
--console-runs skip, saying which; without --dynamic-binary the line-0
tests check the one binary, and without --pipe-harness a Windows build
writes to Wine's Linux pipes instead of Windows pipes.
"""

import argparse
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

PARSER = argparse.ArgumentParser()
PARSER.add_argument("--binary", default="")
PARSER.add_argument("--runner", default="",
                     help="emulator command line that runs the binary")
PARSER.add_argument("--list", action="store_true",
                     help="print the test ids and exit")
PARSER.add_argument("--sanitized", action="store_true",
                     help="the binary carries sanitizers: no memory bounds")
PARSER.add_argument("--failing-malloc", default="",
                     help="randecho built with an allocator that fails on "
                     "demand")
PARSER.add_argument("--dynamic-binary", default="",
                     help="randecho linked dynamically, for the line-0 "
                     "tests")
PARSER.add_argument("--launcher", default="",
                     help="program that starts another with no argv at all")
PARSER.add_argument("--argc-zero", default="",
                     help="randecho whose main is given argc 0")
PARSER.add_argument("--pipe-harness", default="",
                     help="Windows program that runs the binary on real "
                     "Windows pipes and relays its streams")
PARSER.add_argument("--failing-argv", default="",
                     help="randecho for Windows built with a "
                     "CommandLineToArgvW that fails")
PARSER.add_argument("--plan", default="",
                     help="randecho-plan, built beside the binary")
PARSER.add_argument("--console-runs", default="",
                     help="Windows program that runs four copies of the "
                     "binary at once on its own console")
OPTIONS, UNITTEST_ARGS = PARSER.parse_known_args()
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BINARY = os.path.abspath(OPTIONS.binary)
RUNNER = shlex.split(OPTIONS.runner)
HARNESS = [os.path.abspath(OPTIONS.pipe_harness)] if OPTIONS.pipe_harness \
    else []
WINDOWS = BINARY.endswith(".exe")
# POSIX tools of the host (strace, time, resource limits) see
# the emulator, not the program, when there is one.
EMULATED_POSIX = bool(RUNNER) and not WINDOWS


def pe_machine(path):
    """The machine field of a PE file's header: 0x14c i386, 0x8664 x86-64."""
    with open(path, "rb") as f:
        data = f.read(4096)
    header = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[header + 4:header + 6], "little")


WINDOWS_I386 = WINDOWS and os.path.exists(BINARY) and \
    pe_machine(BINARY) == 0x14C

# Time-outs, in seconds: how long a test waits for what it waits for
# before it fails, on a busy 2-core machine; RANDECHO_TIMEOUT_SCALE
# multiplies each.  None is a bound that a test holds randecho to.
TIMEOUT_SCALE = float(os.environ.get("RANDECHO_TIMEOUT_SCALE", "1"))
# A process that was told to end (a stop request, a signal whose default
# ends it) and has nothing left to wait for.
STOP_TIMEOUT = 10 * TIMEOUT_SCALE
# Something that takes well under a second on an idle machine: the
# program starting, a pipe filling, a run of a few hundred lines, a run
# ending once its reader has read all.
SHORT_TIMEOUT = 60 * TIMEOUT_SCALE
# A run of megabytes, a run under an emulator's log, a build, a terminal
# of Wine's console.
LONG_TIMEOUT = 300 * TIMEOUT_SCALE


# Capabilities: decorators that skip a test, saying why, where the target
# or this machine lacks what it needs.
def posix_only(why="POSIX only"):
    return unittest.skipIf(WINDOWS, why)


windows_only = unittest.skipUnless(WINDOWS, "Windows build only")


def without_emulator(why):
    """For what a POSIX target's emulator would change: the program runs
    inside it, so the host's tools and limits act on the emulator."""
    return unittest.skipIf(EMULATED_POSIX, why)


def host_only(why):
    """For a test that starts the program as a program of this host: no
    Windows build, no emulator."""
    return unittest.skipIf(WINDOWS or EMULATED_POSIX, why)


def unsanitized(why):
    return unittest.skipIf(OPTIONS.sanitized, why)


def needs_tool(name, what_for=""):
    """A program of this host, found on PATH."""
    return unittest.skipUnless(shutil.which(name), " ".join(
        filter(None, ["needs", name, what_for])))


def needs_helper(option, what=""):
    """A helper program that CTest passes as --OPTION (OPTIONS.option)."""
    return unittest.skipUnless(
        getattr(OPTIONS, option.replace("-", "_")),
        "needs --" + option + (": " + what if what else ""))


def needs_strace(test):
    """strace, tracing a Linux program that runs on this host."""
    for skip in (needs_tool("strace"),
                 without_emulator("strace would trace the emulator"),
                 posix_only("strace is for Linux programs")):
        test = skip(test)
    return test


def started(binary=None, relay=True, emulator_options=()):
    """The command that starts randecho on the target (the table above):
    under the emulator, with `emulator_options` after its name, and on
    Windows through the pipe harness, when there is one, unless `relay` is
    False."""
    emulator = RUNNER[:1] + list(emulator_options) + RUNNER[1:]
    return emulator + (HARNESS if relay else []) + [binary or BINARY]


def helper_program(name):
    """The command that runs `name`, a program of the suites' own beside
    this file (forward_sigint.py, ...)."""
    return [sys.executable, os.path.join(os.path.dirname(
        os.path.abspath(__file__)), name)]


def plan_started():
    """The command that starts randecho-plan: as the program alone, never
    through the pipe harness (its output is a harness's input)."""
    return started(os.path.abspath(OPTIONS.plan), relay=False)


def native_path(path):
    """`path` as the program under test names it: under Wine, the drive
    Z: holds the host's root."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def environment(**settings):
    """The caller's environment without any of randecho's settings (a
    TEST_SEED left set would fix every draw), and then `settings`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TEST_")}
    for name, value in settings.items():
        if value is not None:
            env[name] = value
    return env


def encode(args):
    """Arguments as bytes: text as UTF-8 (the file-system encoding), bytes
    as they are."""
    return [os.fsencode(a) if isinstance(a, str) else a for a in args]


def run(args=(), loops="40", delay="0", extra_env=None, binary=None,
        timeout=LONG_TIMEOUT, wrapper=(), env_only_settings=False,
        relay=True, **popen):
    """Runs randecho, under `wrapper` if given; returns (exit code, stdout
    bytes, stderr bytes).  With env_only_settings the environment holds the
    two settings alone; `relay` as for started()."""
    env = environment(TEST_LOOPS=loops, TEST_DELAY=delay)
    if env_only_settings:
        env = {k: v for k, v in env.items() if k.startswith("TEST_")}
    env.update(extra_env or {})
    command = list(wrapper) + started(binary, relay) + encode(args)
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams.update(popen)
    done = subprocess.run(command, env=env, timeout=timeout, **streams)
    return done.returncode, done.stdout, done.stderr


def split_lines(data):
    """The CR LF lines of one stream; fails on a cut last line."""
    if not data:
        return []
    assert data.endswith(b"\r\n"), "stream ends inside a line: %r" % data[-40:]
    lines = data.split(b"\r\n")
    del lines[-1]  # the nothing after the last CR LF (no copy of the data)
    return lines


def executable_path(binary=None):
    return os.fsencode(native_path(os.path.realpath(binary or BINARY)))


def candidates(args, binary=None):
    return {executable_path(binary)} | set(encode(args))


class Case(unittest.TestCase):
    def assert_lines(self, out, err, args, count=None, binary=None):
        """Every line of both streams is a candidate; returns both lists."""
        pool = candidates(args, binary)
        out_lines, err_lines = split_lines(out), split_lines(err)
        for line in out_lines + err_lines:
            if line not in pool:  # both shortened: a line may be 1 MiB
                self.fail("a line of %d bytes, %r...%r, is none of the "
                          "candidates %s" % (len(line), line[:40], line[-40:],
                                             sorted(c[:40] for c in pool)))
        if count is not None:
            self.assertEqual(count, len(out_lines) + len(err_lines))
        return out_lines, err_lines


def seeds_drawn_as_harnesses_draw_them(count):
    """`count` random 32-bit seeds as a harness draws them, and the draw
    that made them, to log: a failing run is played again from it."""
    draw = random.SystemRandom().getrandbits(32)
    rng = random.Random(draw)
    return draw, [str(rng.getrandbits(32)) for _ in range(count)]


def readme_model():
    """The README's model of a run: streams(seed, loops, delay, candidates)
    -> (stdout bytes, stderr bytes, pauses)."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("## Reproducible runs"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    names = {}
    exec(code, names)
    return names["streams"]


def traced_environment(**settings):
    """The environment of a run under strace: LeakSanitizer cannot work
    under ptrace, and would report that it cannot."""
    return dict(environment(**settings), ASAN_OPTIONS="detect_leaks=0")


def after_each_write(calls, writes):
    """(write, the call after it) for each call in `calls` that starts with
    one of `writes`: a line's write and its pause."""
    return [(write, call) for write, call in zip(calls, calls[1:] + [""])
            if write.startswith(writes)]


def traced_lines(args, settings, test):
    """Each line's write of a run as strace shows it, and the pause after
    it in ms: the call that follows the write (which must be one), a yield
    for 0 ms, nanosleep otherwise."""
    with tempfile.NamedTemporaryFile() as trace:
        # -s: each write's text whole, not cut at strace's 32 bytes.
        command = ["strace", "-qq", "-s", "65536", "-o", trace.name, "-e",
                   "trace=write,nanosleep,clock_nanosleep,sched_yield"] + \
            started() + encode(args)
        done = subprocess.run(command, env=traced_environment(**settings),
                              capture_output=True, timeout=SHORT_TIMEOUT)
        if done.returncode != 0 and not done.stdout + done.stderr:
            test.skipTest("ptrace is not allowed here")
        with open(trace.name) as f:
            calls = f.read().splitlines()
    lines = []
    for write, call in after_each_write(calls, ("write(1, ", "write(2, ")):
        test.assertRegex(call, r"^(sched_yield|(clock_)?nanosleep)\(")
        m = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", call)
        lines.append((write, 0 if m is None else
                      int(m[1]) * 1000 + int(m[2]) // 10**6))
    return lines


def emulated_pauses(args, settings):
    """The pause after each line of a run under QEMU, in ms, from QEMU's
    own log of the system calls: the call after each write."""
    with tempfile.NamedTemporaryFile() as trace:
        command = started(emulator_options=["-D", trace.name, "-d",
                                            "strace"]) + encode(args)
        subprocess.run(command, env=environment(**settings),
                       capture_output=True, timeout=LONG_TIMEOUT, check=True)
        with open(trace.name) as f:
            calls = [line.split(" ", 1)[1] for line in f.read().splitlines()
                     if " " in line]
    pauses = []
    for _, call in after_each_write(calls, ("write(1,", "write(2,")):
        m = re.search(r"tv_sec = (\d+),tv_nsec = (\d+)", call)
        pauses.append(0 if call.startswith("sched_yield(") else
                      None if m is None else
                      int(m[1]) * 1000 + int(m[2]) // 10**6)
    return pauses


def windows_pauses(args, settings):
    """The pause after each line of a run under Wine, in ms: the argument
    of each Sleep call, from Wine's log of the calls into its DLLs (to
    stderr, beside the lines)."""
    env = dict(environment(**settings), WINEDEBUG="+relay")
    done = subprocess.run(started(relay=False) + encode(args), env=env,
                          capture_output=True, timeout=LONG_TIMEOUT,
                          check=True)
    return [int(ms, 16) for ms in re.findall(
        rb"Call KERNEL32\.Sleep\(([0-9a-f]+)\)", done.stderr)]


# What traced_pauses() needs: strace natively; an emulator logs by itself.
needs_pause_trace = unittest.skipUnless(
    WINDOWS or EMULATED_POSIX or shutil.which("strace"), "needs strace")


def traced_pauses(args, settings, test):
    """The pause after each line of a run, in ms, on any target: strace
    natively, QEMU's log of the system calls, or Wine's of the Sleep
    calls."""
    if WINDOWS:
        return windows_pauses(args, settings)
    if EMULATED_POSIX:
        return emulated_pauses(args, settings)
    return [pause for _, pause in traced_lines(args, settings, test)]


def shows(*rows):
    """Marks a test as showing the README's rows, each named by its first
    cell or the start of it: tests/e2e/promises.py reads the marks."""
    return lambda test: test


def test_ids(module):
    """Every test of `module` as Class.method."""
    ids = []

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            else:
                ids.append(test.id().split(".", 1)[1])
    walk(unittest.defaultTestLoader.loadTestsFromModule(module))
    return ids


def main():
    """Runs the suite that was started as a script, or lists its tests."""
    suite = sys.modules["__main__"]
    if OPTIONS.list:
        print("\n".join(test_ids(suite)))
        sys.exit(0)
    if not OPTIONS.binary:
        PARSER.error("--binary is required")
    unittest.main(module=suite, argv=[sys.argv[0]] + UNITTEST_ARGS,
                  verbosity=2)
