#!/usr/bin/env python3
"""End-to-end tests: the built randecho as a child process.

Both streams are captured separately; every check is on bytes, line counts
and the exit code.

    e2e_test.py --binary build/randecho
    e2e_test.py --binary build-win32/randecho.exe --runner scripts/wine.sh
    e2e_test.py --binary build-arm64/randecho \
        --runner "qemu-aarch64 -L /usr/aarch64-linux-gnu"
    e2e_test.py --list       # the test ids, one per line
"""

import argparse
import os
import random
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

_parser = argparse.ArgumentParser()
_parser.add_argument("--binary", default="")
_parser.add_argument("--runner", default="",
                     help="emulator command line that runs the binary")
_parser.add_argument("--list", action="store_true",
                     help="print the test ids and exit")
_parser.add_argument("--sanitized", action="store_true",
                     help="the binary carries sanitizers: no memory bounds")
_parser.add_argument("--failing-malloc", default="",
                     help="randecho built with an allocator that fails on "
                     "demand")
_parser.add_argument("--dynamic-binary", default="",
                     help="randecho linked dynamically, for the line-0 "
                     "tests")
_parser.add_argument("--launcher", default="",
                     help="program that starts another with no argv at all")
_parser.add_argument("--pipe-harness", default="",
                     help="Windows program that runs the binary on real "
                     "Windows pipes and relays its streams")
_parser.add_argument("--failing-argv", default="",
                     help="randecho for Windows built with a "
                     "CommandLineToArgvW that fails")
_parser.add_argument("--console-runs", default="",
                     help="Windows program that runs four copies of the "
                     "binary at once on its own console")
OPTIONS, UNITTEST_ARGS = _parser.parse_known_args()
BINARY = os.path.abspath(OPTIONS.binary)
RUNNER = shlex.split(OPTIONS.runner)
HARNESS = [os.path.abspath(OPTIONS.pipe_harness)] if OPTIONS.pipe_harness \
    else []
WINDOWS = BINARY.endswith(".exe")
# POSIX tools of the host (strace, time, preloading, resource limits) see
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

def started(binary=None):
    """The command that starts randecho: under the emulator, and on
    Windows through the pipe harness when there is one."""
    return RUNNER + HARNESS + [binary or BINARY]


MEM_FAIL = b"WriteFileW: Memory allocation failed !!!\n"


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
        timeout=120, wrapper=(), env_only_settings=False, direct=False,
        **popen):
    """Runs randecho, under `wrapper` if given; returns (exit code, stdout
    bytes, stderr bytes).  With env_only_settings the environment holds the
    two settings alone; `direct` leaves the pipe harness out."""
    env = environment(TEST_LOOPS=loops, TEST_DELAY=delay)
    if env_only_settings:
        env = {k: v for k, v in env.items() if k.startswith("TEST_")}
    env.update(extra_env or {})
    command = list(wrapper) + (RUNNER + [binary or BINARY] if direct else
                               started(binary)) + encode(args)
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams.update(popen)
    done = subprocess.run(command, env=env, timeout=timeout, **streams)
    return done.returncode, done.stdout, done.stderr


def split_lines(data):
    """The CR LF lines of one stream; fails on a cut last line."""
    if not data:
        return []
    assert data.endswith(b"\r\n"), "stream ends inside a line: %r" % data[-40:]
    return data[:-2].split(b"\r\n")


def executable_path(binary=None):
    path = os.path.realpath(binary or BINARY)
    if WINDOWS:
        return ("Z:" + path.replace("/", "\\")).encode("utf-8")
    return os.fsencode(path)


def candidates(args, binary=None):
    return {executable_path(binary)} | set(encode(args))


class Case(unittest.TestCase):
    def assert_lines(self, out, err, args, count=None, binary=None):
        """Every line of both streams is a candidate; returns both lists."""
        pool = candidates(args, binary)
        out_lines, err_lines = split_lines(out), split_lines(err)
        for line in out_lines + err_lines:
            self.assertIn(line, pool)
        if count is not None:
            self.assertEqual(count, len(out_lines) + len(err_lines))
        return out_lines, err_lines


class EmissionTest(Case):
    def test_sample_arguments(self):
        args = ["a", "é", "😀", ""]
        code, out, err = run(args, loops=None, delay="0")
        self.assertEqual(0, code)
        out_lines, err_lines = self.assert_lines(out, err, args, count=128)
        self.assertTrue(out_lines and err_lines, "both streams are used")
        seen = set(out_lines + err_lines)
        self.assertEqual(candidates(args), seen, "every candidate drawn")

    def test_utf8_bytes(self):
        args = ["é", "😀", "abc"]
        code, out, err = run(args, loops="200")
        self.assertEqual(0, code)
        data = out + err
        self.assertIn(b"\xc3\xa9\r\n", data)
        self.assertIn(b"\xf0\x9f\x98\x80\r\n", data)
        self.assertNotIn(b"\xef\xbb\xbf", data)  # no byte-order mark

    def test_no_arguments_gives_the_path(self):
        code, out, err = run([], loops="30")
        self.assertEqual(0, code)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual([executable_path()] * 30, lines)

    def test_empty_argument_gives_empty_line(self):
        code, out, err = run([""], loops="60")
        self.assertEqual(0, code)
        self.assertIn(b"", split_lines(out) + split_lines(err))

    def test_repeated_argument_is_two_candidates(self):
        code, out, err = run(["A", "B", "A"], loops="3000")
        lines = split_lines(out) + split_lines(err)
        self.assertEqual(0, code)
        a, b = lines.count(b"A"), lines.count(b"B")
        self.assertGreater(a, 1.6 * b)
        self.assertLess(a, 2.5 * b)

    def test_arguments_are_not_options(self):
        args = ["--help", "-h", "--version", "-"]
        code, out, err = run(args, loops="100")
        self.assertEqual(0, code)
        self.assert_lines(out, err, args, count=100)


SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


class SeedTest(Case):
    """TEST_SEED replays a run, and the README's model predicts it."""

    POOLS = {"one candidate": [],
             "two candidates": ["a"],
             "many candidates": ["a", "é", "😀 grin", "", "日本語",
                                 "x" * 300, "a", "--help"],
             "a b c": ["a", "b", "c"]}

    def seeded(self, seed, args, loops="200", delay="0"):
        return run(args, loops=loops, delay=delay,
                   extra_env=None if seed is None else {"TEST_SEED": seed})

    def test_same_seed_same_bytes(self):
        args = self.POOLS["many candidates"]
        first = self.seeded("424242", args)
        self.assertEqual(first, self.seeded("424242", args))
        self.assertNotEqual(first, self.seeded("424243", args))

    def test_settings(self):
        args = self.POOLS["many candidates"]
        streams = readme_model()
        for value in (None, "?"):
            with self.subTest(TEST_SEED=value):
                # Seeded from the clock: two runs differ.
                self.assertNotEqual(self.seeded(value, args),
                                    self.seeded(value, args))
        for value in ("0", "-1", "4294967296", " 12abc", "abc",
                      "3000000000", "-4294967297"):
            with self.subTest(TEST_SEED=value):
                code, out, err = self.seeded(value, args)
                expected = streams(value, "200", "0",
                                   [executable_path()] + encode(args))
                self.assertEqual((0, expected[0], expected[1]),
                                 (code, out, err))
        # Texts of one number modulo 2^32 are one seed.
        for same in (("-1", "4294967295"), ("4294967296", "0"),
                     ("-2147483648", "2147483648")):
            with self.subTest(TEST_SEED=same):
                self.assertEqual(*(self.seeded(value, args) for value in same))

    def test_seeds_drawn_as_harnesses_draw_them(self):
        """Harnesses draw seeds as random 32-bit numbers: each is a run of
        its own, the model's, and plays again."""
        draw = random.SystemRandom().getrandbits(32)
        rng = random.Random(draw)
        seeds = [str(rng.getrandbits(32)) for _ in range(24)]
        args = list("abcdefgh")
        streams = readme_model()
        runs = set()
        for seed in seeds:
            with self.subTest(TEST_SEED=seed, drawn_by=draw):
                done = self.seeded(seed, args, loops="40")
                expected = streams(seed, "40", "0",
                                   [executable_path()] + encode(args))
                self.assertEqual((0, expected[0], expected[1]), done)
                runs.add(done)
        self.assertEqual(len(seeds), len(runs),
                         "seeds %s drawn by %d share runs" % (seeds, draw))
        self.assertEqual(done, self.seeded(seeds[-1], args, loops="40"))

    def test_model_predicts_the_bytes_of_each_stream(self):
        streams = readme_model()
        runs = [("0", "one candidate", "1"), ("-1", "two candidates", "2"),
                ("2147483647", "many candidates", "3"),
                ("-2147483648", "many candidates", "7"),
                ("424242", "many candidates", "1"),
                ("424242", "two candidates", "3"),
                ("424242", "a b c", "3")]
        for seed, pool, delay in runs:
            args = self.POOLS[pool]
            with self.subTest(TEST_SEED=seed, pool=pool, TEST_DELAY=delay):
                code, out, err = self.seeded(seed, args, "150", delay)
                expected = streams(seed, "150", delay,
                                   [executable_path()] + encode(args))
                self.assertEqual(0, code)
                self.assertEqual(expected[0], out)
                self.assertEqual(expected[1], err)

    @unittest.skipIf(WINDOWS, "strace is for Linux programs")
    @unittest.skipIf(EMULATED_POSIX, "strace would trace the emulator")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_model_predicts_the_pauses(self):
        streams = readme_model()
        args = self.POOLS["many candidates"]
        for delay in ("2", "5"):
            with self.subTest(TEST_DELAY=delay):
                pauses = traced_pauses(args, {"TEST_SEED": "99",
                                              "TEST_LOOPS": "60",
                                              "TEST_DELAY": delay}, self)
                expected = streams("99", "60", delay,
                                   [executable_path()] + encode(args))[2]
                self.assertEqual(expected, pauses)


def traced_environment(**settings):
    """The environment of a run under strace: LeakSanitizer cannot work
    under ptrace, and would report that it cannot."""
    return dict(environment(**settings), ASAN_OPTIONS="detect_leaks=0")


def traced_lines(args, settings, test):
    """Each line's write of a run as strace shows it, and the pause after
    it in ms: the call that follows the write (which must be one), a yield
    for 0 ms, nanosleep otherwise."""
    with tempfile.NamedTemporaryFile() as trace:
        # -s: each write's text whole, not cut at strace's 32 bytes.
        command = ["strace", "-qq", "-s", "65536", "-o", trace.name, "-e",
                   "trace=write,nanosleep,clock_nanosleep,sched_yield",
                   BINARY] + encode(args)
        done = subprocess.run(command, env=traced_environment(**settings),
                              capture_output=True, timeout=60)
        if done.returncode != 0 and not done.stdout + done.stderr:
            test.skipTest("ptrace is not allowed here")
        with open(trace.name) as f:
            calls = f.read().splitlines()
    lines = []
    for write, call in zip(calls, calls[1:] + [""]):
        if not write.startswith(("write(1, ", "write(2, ")):
            continue
        test.assertRegex(call, r"^(sched_yield|(clock_)?nanosleep)\(")
        m = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", call)
        lines.append((write, 0 if m is None else
                      int(m[1]) * 1000 + int(m[2]) // 10**6))
    return lines


def traced_pauses(args, settings, test):
    """The pause after each line of a run, in ms (traced_lines)."""
    return [pause for _, pause in traced_lines(args, settings, test)]


class DrawTest(Case):
    """The draws as the program uses them, over runs seeded by the clock."""

    def test_stream_share_is_even(self):
        code, out, err = run(["x"], loops="4000")
        self.assertEqual(0, code)
        share = len(split_lines(out)) / 4000
        self.assertGreaterEqual(share, 0.45)
        self.assertLessEqual(share, 0.55)

    def test_candidates_are_drawn_evenly(self):
        args = ["a", "b", "c"]
        code, out, err = run(args, loops="4000")
        lines = split_lines(out) + split_lines(err)
        for candidate in candidates(args):
            self.assertAlmostEqual(1000, lines.count(candidate), delta=150)

    @unittest.skipIf(WINDOWS, "strace is for Linux programs")
    @unittest.skipIf(EMULATED_POSIX, "strace would trace the emulator")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_pauses_cover_the_range_below_the_bound(self):
        pauses = traced_pauses(["x"], {"TEST_LOOPS": "300",
                                       "TEST_DELAY": "3"}, self)
        self.assertEqual(300, len(pauses))
        self.assertEqual({0, 1, 2}, set(pauses))


class ExecutablePathTest(Case):
    def test_executable_path_lengths(self):
        root = tempfile.mkdtemp()
        try:
            # Around the first capacity (256 units) and far beyond it;
            # on Windows beyond MAX_PATH (260), except for a 32-bit program,
            # which Wine's 64-bit loader cannot hand to its 32-bit one from
            # such a path ("File not found").  Wine's CreateProcessW finds
            # no program beyond MAX_PATH: the pipe harness is left out.
            lengths = [255, 256, 257] + ([] if WINDOWS_I386 else [1000])
            for length in lengths:
                with self.subTest(length=length):
                    # Windows reports the path as Z: + the Linux path.
                    path = self.path_of_length(root, length - 2 * WINDOWS)
                    shutil.copy(BINARY, path)
                    code, out, err = run([], loops="4", binary=path,
                                         direct=True)
                    self.assertEqual(0, code)
                    self.assertEqual([executable_path(path)] * 4,
                                     split_lines(out) + split_lines(err))
                    os.remove(path)
        finally:
            shutil.rmtree(root)

    @unittest.skipIf(WINDOWS or not os.path.exists("/proc/self/fd"),
                     "Linux's /proc only")
    @unittest.skipIf(EMULATED_POSIX, "the kernel would start the emulator, "
                     "not the deleted file")
    def test_file_deleted_before_start(self):
        # Started through a descriptor of a file that is gone: Linux names
        # the running file "PATH (deleted)", and so does line 0.
        for binary in StartTest.builds():
            folder = tempfile.mkdtemp()
            try:
                path = os.path.join(os.path.realpath(folder), "randecho")
                shutil.copy(binary, path)
                fd = os.open(path, os.O_RDONLY)
                os.remove(path)
                code, out, err = run([], loops="4",
                                     binary="/proc/self/fd/%d" % fd,
                                     pass_fds=(fd,))
                os.close(fd)
            finally:
                shutil.rmtree(folder)
            with self.subTest(binary=binary):
                self.assertEqual(0, code)
                self.assertEqual([os.fsencode(path) + b" (deleted)"] * 4,
                                 split_lines(out) + split_lines(err))

    @staticmethod
    def path_of_length(root, length):
        root = os.path.realpath(root)
        left = length - len(root) - 1
        parts = []
        while left > 200:  # a directory of up to 150 characters and a '/'
            parts.append("d" * 150)
            left -= 151
        os.makedirs(os.path.join(root, *parts), exist_ok=True)
        name = "r" * (left - 4) + ".exe" if WINDOWS else "r" * left
        path = os.path.join(root, *parts, name)
        assert len(path) == length
        return path


class SettingsTest(Case):
    def test_loops_table(self):
        rows = [(None, 128), ("?", 128), ("", 0), ("10", 10), (" 10", 10),
                ("+10", 10), ("10ms", 10), ("1.9", 1), ("0x20", 0),
                ("abc", 0), ("??", 0), ("-5", 0)]
        for value, lines in rows:
            with self.subTest(TEST_LOOPS=value):
                code, out, err = run(["x"], loops=value, delay="0")
                self.assertEqual(0, code)
                self.assert_lines(out, err, ["x"], count=lines)

    def test_small_delays_run_at_full_speed(self):
        for value in ["0", "1", "", "abc", "-5"]:
            with self.subTest(TEST_DELAY=value):
                start = time.monotonic()
                code, out, err = run(["x"], loops="300", delay=value)
                self.assertEqual(0, code)
                self.assert_lines(out, err, ["x"], count=300)
                self.assertLess(time.monotonic() - start, 10)

    def test_zero_loops_ends_at_once(self):
        for value in ["0", "-5"]:
            with self.subTest(TEST_LOOPS=value):
                code, out, err = run(["x"], loops=value, delay=None)
                self.assertEqual((0, b"", b""), (code, out, err))

    @unittest.skipIf(WINDOWS, "strace is for Linux programs")
    @unittest.skipIf(EMULATED_POSIX, "strace would trace the emulator")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_pause_after_every_line_below_the_built_in_bound(self):
        # A line is one write, text and CR LF; the call after it is its
        # pause.
        lines = traced_lines(["x"], {"TEST_LOOPS": "3"}, self)
        self.assertEqual(3, len(lines), lines)
        for write, ms in lines:
            self.assertRegex(write, r'^write\([12], ".*\\r\\n", \d+\)')
            self.assertLess(ms, 250, write)


class WindowsCommandLineTest(Case):
    """The real CommandLineToArgvW, through Wine."""

    @unittest.skipUnless(WINDOWS, "Windows build only")
    def test_arguments_come_back_as_passed(self):
        args = ["abc", "é", "😀", "", 'say "hi" there', "back\\slash\\",
                'a\\\\"b', "tab\there", "two  spaces"]
        code, out, err = run(args, loops="80")
        self.assertEqual(0, code)
        self.assert_lines(out, err, args, count=80)

    @unittest.skipUnless(WINDOWS, "Windows build only")
    @unittest.skipUnless(OPTIONS.failing_argv, "needs --failing-argv")
    def test_command_line_that_cannot_be_parsed(self):
        # No candidate at all, not even the path: every line is empty.
        code, out, err = run(["a", "b"], loops="20",
                             binary=os.path.abspath(OPTIONS.failing_argv))
        self.assertEqual(0, code)
        self.assertEqual([b""] * 20, split_lines(out) + split_lines(err))

    @unittest.skipUnless(WINDOWS, "Windows build only")
    def test_relative_start_still_gives_full_path(self):
        directory, name = os.path.split(os.path.realpath(BINARY))
        code, out, err = run([], loops="5", binary=name, cwd=directory)
        self.assertEqual(0, code)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual([executable_path()] * 5, lines)
        self.assertRegex(lines[0].decode(), r"^[A-Z]:\\.*\\randecho\.exe$")


@unittest.skipUnless(WINDOWS, "Windows build only")
@unittest.skipUnless(shutil.which("tmux"), "needs tmux for a terminal")
class WindowsConsoleTest(Case):
    """A real console: Wine's, on the pseudo-terminal of a tmux session."""

    def console_screen(self, inner, pages):
        """Runs cmd /c `inner` in Wine's console on a tmux terminal, with
        TEST_LOOPS=30 and TEST_DELAY=0; returns the screen and the code
        pages that chcp reported, once it has reported `pages` of them."""
        command = " ".join(shlex.quote(word) for word in
                           RUNNER + ["cmd", "/c", inner])
        session = "randecho-%d" % os.getpid()
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x",
                        "160", "-y", "50",
                        "TEST_LOOPS=30 TEST_DELAY=0 %s; sleep 600" % command],
                       check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        try:
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                screen = subprocess.run(
                    ["tmux", "capture-pane", "-p", "-S", "-", "-t", session],
                    capture_output=True, check=True).stdout.decode()
                found = re.findall(r"code page: (\d+)", screen)
                if len(found) >= pages:
                    break
                time.sleep(0.5)
        finally:
            subprocess.run(["tmux", "kill-session", "-t", session])
        return screen, found

    def exe(self):
        return "Z:" + os.path.realpath(BINARY).replace("/", "\\")

    def test_text_shows_and_code_page_comes_back(self):
        # chcp reports the console's output code page before and after.
        args = ["é", "Привет", "日本語"]
        screen, pages = self.console_screen(
            "chcp & %s %s & chcp" % (self.exe(), " ".join(args)), 2)
        self.assertEqual(2, len(pages), screen)
        self.assertEqual(pages[0], pages[1], "code page not restored")
        lines = [line.strip() for line in screen.splitlines()]
        for text in args:
            self.assertIn(text, lines)

    def test_runs_into_files_leave_the_console_alone(self):
        # Two runs at once in one console, both writing to NUL: neither
        # has a console to switch, so the code page set before stays.
        exe = self.exe()
        screen, pages = self.console_screen(
            "chcp 437 & set TEST_LOOPS=200 & set TEST_DELAY=2 & "
            "start /b %s a >NUL 2>NUL & set TEST_LOOPS=400 & "
            "%s b >NUL 2>NUL & chcp" % (exe, exe), 2)
        self.assertEqual(["437", "437"], pages[:2], screen)

    @unittest.skipUnless(OPTIONS.console_runs, "needs --console-runs")
    def test_overlapping_runs_leave_the_console_as_found(self):
        # Four runs at once on a console at 437, each writing to it: the
        # console ends at 437.
        runner = "Z:" + os.path.realpath(OPTIONS.console_runs).replace(
            "/", "\\")
        screen, pages = self.console_screen(
            "set TEST_LOOPS=100 & set TEST_DELAY=1 & %s %s a" %
            (runner, self.exe()), 2)
        self.assertEqual(["437", "437"], pages[:2], screen)


@unittest.skipIf(WINDOWS, "POSIX only")
class PosixTest(Case):
    def test_non_utf8_bytes_come_back_exactly(self):
        args = [b"\xff\xfe", b"cut\xe2\x82", b"\xed\xa0\x80", b"ok\xc3\xa9"]
        code, out, err = run(args, loops="400")
        self.assertEqual(0, code)
        out_lines, err_lines = self.assert_lines(out, err, args, count=400)
        self.assertEqual(candidates(args), set(out_lines + err_lines))

    def test_relative_start_still_gives_full_path(self):
        directory, name = os.path.split(os.path.realpath(BINARY))
        code, out, err = run([], loops="5", binary="./" + name, cwd=directory)
        self.assertEqual(0, code)
        self.assertEqual([executable_path()] * 5,
                         split_lines(out) + split_lines(err))

def launch(args, loops, delay="0", stdout=None, preexec_fn=None,
           extra_env=None, while_running=None):
    """Runs randecho with stderr into a file and stdout as given; calls
    while_running(process) before waiting.  Returns (exit code, stderr
    bytes)."""
    env = environment(TEST_LOOPS=loops, TEST_DELAY=delay)
    env.update(extra_env or {})
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(
            started() + encode(args),
            env=env, stdout=stdout, stderr=err, preexec_fn=preexec_fn)
        if while_running:
            while_running(process)
        process.wait(timeout=300)
        err.seek(0)
        return process.returncode, err.read()


def peak_rss(args, preexec_fn=None):
    """Peak RSS in bytes of a run with TEST_LOOPS=50, from GNU time (which
    forks a small process, so the figure is randecho's own); None without
    it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name,
                        BINARY] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True,
                       env=environment(TEST_LOOPS="50", TEST_DELAY="0"),
                       preexec_fn=preexec_fn)
        return int(open(report.name).read().split()[-1]) * 1024


def memory_bound(args):
    """The README's bound on peak memory: 4 MiB, 5 bytes per byte of the
    command line and 64 bytes per argument."""
    size = sum(len(os.fsencode(a)) + 1 for a in args)
    return 4 * 2**20 + 5 * size + 64 * len(args)


def raised_stack():
    """A stack limit of 256 MiB, under which the kernel takes its most
    arguments: 6 MiB of them with their pointers, against 2 MiB under the
    usual 8 MiB."""
    import resource
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    want = 256 * 2**20
    resource.setrlimit(resource.RLIMIT_STACK, (
        want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def most_arguments(texts, preexec_fn=None):
    """`texts` repeated into the longest list of arguments that the kernel
    lets a program start with here (the stack limit bounds it)."""
    count = 1000000
    while count > 1000:
        args = [texts[i % len(texts)] for i in range(count)]
        try:
            subprocess.run(["true"] + args, check=True,
                           preexec_fn=preexec_fn)
            return args
        except OSError:  # E2BIG
            count = count * 19 // 20
    raise AssertionError("the kernel takes hardly any arguments")


class FaultTest(Case):
    """Closed, full and broken streams, odd input, signals: exit 0, every
    line that arrives is whole, the loop makes all its passes."""

    ARGS = ["alpha", "é", "😀", ""]

    def assert_half_on_stderr(self, err, loops):
        _, err_lines = self.assert_lines(b"", err, self.ARGS)
        self.assertGreater(len(err_lines), loops // 4)
        self.assertLess(len(err_lines), loops * 3 // 4)

    def test_stdout_closed_before_start(self):
        code, err = launch(self.ARGS, "400",
                              preexec_fn=lambda: os.close(1))
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    def test_stdout_reader_goes_away(self):
        def read_a_little_and_leave(process):
            process.stdout.read(10)
            process.stdout.close()
        code, err = launch(self.ARGS, "400", delay="2",
                              stdout=subprocess.PIPE,
                              while_running=read_a_little_and_leave)
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    def test_stdout_is_dev_full(self):
        with open("/dev/full", "wb") as full:
            code, err = launch(self.ARGS, "400", stdout=full)
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    def test_shared_non_blocking_pipe_and_slow_reader(self):
        # Windows takes at most 32,767 units of command line.
        size = 12000 if WINDOWS else 100000
        args = ["a" * size, "b" * (size * 13 // 10), "short"]
        read_end, write_end = os.pipe()
        env = environment(TEST_LOOPS="30", TEST_DELAY="0")
        if HARNESS:  # the same on one Windows pipe in PIPE_NOWAIT mode
            env.update(PIPE_HARNESS_SHARED="1", PIPE_HARNESS_NOWAIT="1")
        else:
            os.set_blocking(write_end, False)
        process = subprocess.Popen(started() + args, env=env,
                                   stdout=write_end, stderr=write_end)
        os.close(write_end)
        data = bytearray()
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while chunk := reader.read(8192):
                data += chunk
                time.sleep(0.0005)
        self.assertEqual(0, process.wait())
        self.assert_lines(bytes(data), b"", args, count=30)

    def test_huge_command_lines(self):
        if WINDOWS:  # the most a Windows command line holds: 32,767 units
            cases = {"30,000 units in ten arguments":
                     [chr(ord("a") + i) * 2999 for i in range(10)],
                     "3,000 arguments": ["arg%05d" % i for i in range(3000)]}
        else:  # Linux takes at most 128 KiB in one argument
            cases = {"1 MiB in ten arguments":
                     [chr(ord("a") + i) * 100000 for i in range(10)],
                     "20,000 arguments": ["arg%05d" % i for i in range(20000)],
                     "as many one-byte and empty arguments as the kernel "
                     "takes": most_arguments(["a", ""])}
            # The costliest shapes per byte, at the most the kernel takes.
            for size in (8, 15):
                cases["as many %d-byte arguments as a 256 MiB stack limit "
                      "lets the kernel take" % size] = \
                    (most_arguments(["x" * size], raised_stack), raised_stack)
        for name, args in cases.items():
            args, limit = args if isinstance(args, tuple) else (args, None)
            with self.subTest(name), tempfile.TemporaryFile() as out:
                code, err = launch(args, "500", stdout=out, preexec_fn=limit)
                out.seek(0)
                self.assertEqual(0, code)
                self.assert_lines(out.read(), err, args, count=500)
                peak = None if WINDOWS or EMULATED_POSIX else \
                    peak_rss(args, limit)
                if peak is not None and not OPTIONS.sanitized:
                    self.assertLessEqual(peak, memory_bound(args))

    def test_stopped_and_continued_during_pauses(self):
        def stop_and_continue(process):
            for _ in range(6):
                time.sleep(0.05)
                process.send_signal(signal.SIGSTOP)
                time.sleep(0.02)
                process.send_signal(signal.SIGCONT)
        with tempfile.TemporaryFile() as out:
            code, err = launch(self.ARGS, "40", delay="20", stdout=out,
                                  while_running=stop_and_continue)
            out.seek(0)
            self.assertEqual(0, code)
            self.assert_lines(out.read(), err, self.ARGS, count=40)


OUT_OF_MEMORY = b"randecho: out of memory\r\n"


class OutcomeCheck(Case):
    """What every run under a fault must show, whatever failed."""

    def assert_sound_outcome(self, code, out, err, args, loops, binary=None):
        """Ends by exit, 0 or 1; exit 1 exactly when the out-of-memory
        report closes stderr; every line is a candidate, the path lost
        (empty) or MemFailMessage; the loop count is its value or 0 (the
        value unreadable), never the built-in one.  Returns the set of
        outcomes seen."""
        self.assertGreaterEqual(code, 0, "ended by a signal")
        self.assertIn(code, (0, 1))
        reported = err.endswith(OUT_OF_MEMORY)
        self.assertEqual(code == 1, reported, err[-80:])
        if reported:
            err = err[:-len(OUT_OF_MEMORY)]
        self.assertNotIn(b"out of memory\r\n", err)
        pool = candidates(args, binary) | {b"", MEM_FAIL}
        lines = split_lines(out) + split_lines(err)
        for line in lines:
            self.assertIn(line, pool)
        if code == 0:
            self.assertIn(len(lines), (0, loops))
        else:
            self.assertLessEqual(len(lines), loops)
        seen = {"exit %d" % code}
        if MEM_FAIL in lines:
            seen.add("MemFailMessage")
        if b"" in lines:
            seen.add("path lost")
        if code == 0 and not lines:
            seen.add("TEST_LOOPS unreadable")
        return seen


@unittest.skipUnless(OPTIONS.failing_malloc,
                     "needs --failing-malloc: randecho with a failing "
                     "allocator, built for Linux hosts without sanitizers")
class AllocationSweepTest(OutcomeCheck):
    """The N-th allocation of a run fails, for every N of a clean run; once,
    and then with every allocation after it failing too."""

    ARGS = ["alpha", "a candidate longer than the short-text buffer"]
    LOOPS = 7

    BINARY = os.path.abspath(OPTIONS.failing_malloc)

    def run_failing(self, extra_env):
        with tempfile.NamedTemporaryFile() as report:
            env = {"FAIL_ALLOC_REPORT": report.name}
            env.update(extra_env)
            # TEST_DELAY=1: every pause is 0 ms, which needs no nanosleep.
            code, out, err = run(self.ARGS, loops=str(self.LOOPS), delay="1",
                                 extra_env=env, binary=self.BINARY)
            counts = report.read().split()
        allocations, sleeps = map(int, counts) if counts else (None, None)
        return code, out, err, allocations, sleeps

    def test_every_allocation_fails(self):
        code, out, err, total, sleeps = self.run_failing({})
        self.assertEqual(0, code)
        self.assert_lines(out, err, self.ARGS, count=self.LOOPS,
                          binary=self.BINARY)
        self.assertEqual(0, sleeps)
        self.assertGreater(total, self.LOOPS)
        seen = set()
        for mode in ("once", "all after"):
            for n in range(1, total + 2):
                env = {"FAIL_ALLOC_AT": str(n)}
                if mode == "all after":
                    env["FAIL_ALLOC_ALL_AFTER"] = "1"
                with self.subTest(allocation=n, mode=mode):
                    code, out, err, _, sleeps = self.run_failing(env)
                    seen |= self.assert_sound_outcome(code, out, err,
                                                      self.ARGS, self.LOOPS,
                                                      self.BINARY)
                    self.assertIn(sleeps, (None, 0),
                                  "TEST_DELAY read as its built-in value")
        self.assertEqual({"exit 0", "exit 1", "MemFailMessage", "path lost",
                          "TEST_LOOPS unreadable"}, seen)


def limited(resource_id, limit):
    """A preexec_fn that sets one resource limit of the child."""
    import resource

    def set_limit():
        resource.setrlimit(resource_id, (limit, limit))
    return set_limit


@unittest.skipIf(WINDOWS, "POSIX resource limits")
class ResourceLimitTest(OutcomeCheck):
    ARGS = ["alpha", "é", "😀"]

    # Large enough that randecho's own allocations, not only the C
    # library's, meet the limit.
    LARGE_ARGS = ["alpha", "x" * 100000, "é" * 50000]

    def run_limited(self, resource_id, limit, loops="5", args=None):
        return run(args or self.ARGS, loops=loops, delay="0",
                   preexec_fn=limited(resource_id, limit))

    # What the dynamic loader, or a static program's C library, says when
    # it cannot set the process up, before the program's first
    # instruction.
    LOADER_FAILURES = (b"error while loading shared libraries",
                       b"cannot allocate TLS data structures",
                       b"Fatal glibc error: Cannot allocate TLS block")

    def loader_failed(self, code, out, err):
        """True when the process never reached randecho's code: the
        dynamic loader's report, or in a static program the C library's
        own set-up failing (its report needs memory too, so the process
        dies of SIGSEGV having written nothing)."""
        if code == 127 and any(m in err for m in self.LOADER_FAILURES):
            return True
        return code == -signal.SIGSEGV and not out and not err

    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers reserve terabytes")
    @unittest.skipIf(EMULATED_POSIX, "the limit would bind the emulator's "
                     "memory, not the program's")
    def test_address_space_limits_across_start_up(self):
        import resource
        as_limit = resource.RLIMIT_AS

        def first(predicate, low, high):  # smallest limit, KiB steps
            while high - low > 4:
                middle = (low + high) // 2
                if predicate(*self.run_limited(as_limit, middle * 1024,
                                               args=self.LARGE_ARGS)):
                    high = middle
                else:
                    low = middle
            return high
        starts = first(lambda code, out, err:
                       not self.loader_failed(code, out, err),
                       512, 256 * 1024)
        runs_whole = first(lambda code, out, err: code == 0 and
                           len(split_lines(out) + split_lines(err)) == 5,
                           starts - 8, 256 * 1024)
        seen = set()
        for kib in range(starts - 16, runs_whole + 64, 4):
            with self.subTest(limit_kib=kib):
                code, out, err = self.run_limited(as_limit, kib * 1024,
                                                  args=self.LARGE_ARGS)
                if kib < starts and self.loader_failed(code, out, err):
                    continue  # the program never started
                seen |= self.assert_sound_outcome(code, out, err,
                                                  self.LARGE_ARGS, 5)
        self.assertIn("exit 1", seen)
        self.assertIn("exit 0", seen)

    def test_file_size_limit(self):
        import resource
        with tempfile.TemporaryFile() as out:
            code, _, err = run(self.ARGS, loops="2000", delay="0", stdout=out,
                               stderr=subprocess.PIPE,
                               preexec_fn=limited(resource.RLIMIT_FSIZE, 1000))
            out.seek(0)
            data = out.read()
        self.assertEqual(0, code)
        self.assertEqual(1000, len(data))
        whole = data[:data.rindex(b"\r\n") + 2]
        self.assert_lines(whole, b"", self.ARGS)
        _, err_lines = self.assert_lines(b"", err, self.ARGS)
        self.assertGreater(len(err_lines), 500)

    @unittest.skipIf(EMULATED_POSIX, "the limit would bind the emulator's "
                     "stack, not the program's")
    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers' runtime needs more "
                     "stack")
    def test_small_stack(self):
        # Where the stack starts inside its limit varies from run to run: a
        # program that returns at once always starts at 16 KiB with this
        # environment (a fixed 1 KiB of it), one that takes a 4 KiB buffer
        # on the stack fails about one run in six.
        import resource
        for attempt in range(40):
            with self.subTest(attempt=attempt):
                code, out, err = run(
                    self.ARGS, loops="20", delay="0", env_only_settings=True,
                    extra_env={"PADDING": "x" * 1000},
                    preexec_fn=limited(resource.RLIMIT_STACK, 16384))
                self.assertEqual(0, code, err)
                self.assert_lines(out, err, self.ARGS, count=20)


@unittest.skipIf(WINDOWS, "POSIX only")
class StartTest(Case):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "hiding /proc needs root and unshare")
    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers' runtime reads /proc")
    def test_path_without_proc(self):
        script = 'mount -t tmpfs none /proc && exec "$@"'
        code, out, err = run(["a"], loops="20", binary=None,
                             wrapper=["unshare", "--mount", "sh", "-c",
                                      script, "sh"])
        if code != 0 and b"unshare" in err:
            self.skipTest("unshare is not allowed here: %r" % err[:80])
        self.assertEqual(0, code, err)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual({executable_path(), b"a"}, set(lines))

    def without_proc(self):
        """A wrapper that runs a command with an empty /proc, or skips."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("hiding /proc needs root and unshare")
        return ["unshare", "--mount", "sh", "-c",
                'mount -t tmpfs none /proc && exec "$@"', "sh"]

    def assert_drawn(self, wrapper, command, pool):
        """Runs `command` (under `wrapper`): exit 0, and its lines are the
        candidates of `pool`, every one of them drawn."""
        env = environment(TEST_LOOPS="60", TEST_DELAY="0")
        done = subprocess.run(wrapper + command, env=env, capture_output=True,
                              timeout=60)
        if done.returncode != 0 and b"unshare" in done.stderr:
            self.skipTest("unshare is not allowed here: %r" %
                          done.stderr[:80])
        self.assertEqual(0, done.returncode, done.stderr[-200:])
        lines = split_lines(done.stdout) + split_lines(done.stderr)
        self.assertEqual(set(pool), set(lines))

    @staticmethod
    def builds():
        """The binaries whose line 0 the tests check: the one under test,
        and randecho linked dynamically when there is one (the loader
        and the kernel start it by other paths than a static one)."""
        return [BINARY] + ([os.path.abspath(OPTIONS.dynamic_binary)]
                           if OPTIONS.dynamic_binary else [])

    @unittest.skipIf(EMULATED_POSIX, "the loader would be the emulator's")
    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers' runtime reads /proc")
    def test_started_through_the_dynamic_loader(self):
        # A dynamic binary names its loader, which then loads it as the
        # kernel would; a static one names none, and the system's loader
        # re-executes it as a program of its own.
        for binary in self.builds():
            found = [re.search(r"program interpreter: (.*)\]", subprocess.run(
                ["readelf", "-l", path], capture_output=True,
                text=True).stdout) for path in (binary, "/bin/sh")]
            loader = (found[0] or found[1])[1]
            command = [loader, binary, "A"]
            pool = [executable_path(binary), b"A"]
            with self.subTest(binary=binary, proc=True):
                self.assert_drawn([], command, pool)
            with self.subTest(binary=binary, proc=False):
                self.assert_drawn(self.without_proc(), command, pool)

    @unittest.skipIf(EMULATED_POSIX, "the kernel would start the emulator")
    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers' runtime reads /proc")
    def test_interpreter_of_a_script(self):
        # The kernel starts randecho with the script's path as its first
        # argument; line 0 is randecho, not the script.  The kernel allows
        # blanks between "#!" and the interpreter.
        for binary in self.builds():
            for line in ("#!%s\n", "#! %s\n", "#!\t %s -x\n"):
                with tempfile.TemporaryDirectory() as folder:
                    script = os.path.join(os.path.realpath(folder), "script")
                    with open(script, "w") as f:
                        f.write(line % os.path.realpath(binary))
                    os.chmod(script, 0o755)
                    args = ["-x"] if "-x" in line else []
                    pool = [executable_path(binary), os.fsencode(script),
                            b"a"] + encode(args)
                    with self.subTest(binary=binary, line=line, proc=True):
                        self.assert_drawn([], [script, "a"], pool)
                    with self.subTest(binary=binary, line=line, proc=False):
                        self.assert_drawn(self.without_proc(),
                                          [script, "a"], pool)

    @unittest.skipIf(EMULATED_POSIX, "the launcher is a program of the "
                     "target, which this host cannot start without the "
                     "emulator")
    @unittest.skipUnless(OPTIONS.launcher, "needs --launcher")
    def test_started_without_argv(self):
        code, out, err = run([], loops="10",
                             wrapper=[os.path.abspath(OPTIONS.launcher)])
        self.assertEqual(0, code, err)
        self.assertEqual([executable_path()] * 10,
                         split_lines(out) + split_lines(err))


class TerminationTest(Case):
    """A request to terminate never cuts a line."""

    ARGS = ["alpha", "é" * 3000, "😀 " * 2000, ""]

    def interrupt(self, sig):
        """Starts a long run, sends `sig` at a random moment once the first
        bytes are out, and returns (exit code, stdout, stderr)."""
        import random
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            env = tagged_environment(TEST_LOOPS="1000000", TEST_DELAY="0")
            process = subprocess.Popen(
                started() + encode(self.ARGS), stdout=out, stderr=err,
                env=env)
            program = program_pid(process, env)
            while (os.fstat(out.fileno()).st_size == 0 and
                   process.poll() is None):
                time.sleep(0.002)
            time.sleep(random.uniform(0.0, 0.03))
            os.kill(program, sig)
            code = process.wait(timeout=60)
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_signals_end_on_a_line_boundary(self):
        # The process ends by the signal it was sent.
        signals = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
        for attempt in range(201):
            sig = signals[attempt % len(signals)]
            code, out, err = self.interrupt(sig)
            with self.subTest(attempt=attempt, signal=sig.name):
                self.assertEqual(-sig, code)
                self.assert_lines(out, err, self.ARGS)

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_other_signals_end_at_once(self):
        # Their default action, as for any program (`alarm 5; exec ...`):
        # no handler waits for the line.
        import resource

        def no_core():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for sig in (signal.SIGALRM, signal.SIGUSR1, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                env = tagged_environment(TEST_LOOPS="1000", TEST_DELAY="100")
                process = subprocess.Popen(
                    started() + ["x"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=env, preexec_fn=no_core)
                time.sleep(0.3)
                os.kill(program_pid(process, env), sig)
                self.assertEqual(-sig, process.wait(timeout=10))

    @unittest.skipUnless(WINDOWS, "Windows build only")
    def test_ctrl_c_ends_on_a_line_boundary(self):
        # Wine turns SIGINT into a Ctrl+C event; its default handling ends
        # the process with status 0 (Windows: STATUS_CONTROL_C_EXIT).
        # SIGTERM and SIGHUP end a Wine process at once, as TerminateProcess
        # does on Windows: nothing can wait for those.
        for attempt in range(20):
            code, out, err = self.interrupt(signal.SIGINT)
            with self.subTest(attempt=attempt):
                self.assertIn(code, (0, 0xC000013A & 0xFF))
                self.assert_lines(out, err, self.ARGS)


def pipe_bytes_waiting(fd):
    """Bytes in the pipe of read end `fd`, not yet read."""
    import fcntl
    import termios
    count = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


# The signals that ask randecho to stop: on Windows Wine turns SIGINT
# into Ctrl+C (SIGTERM ends a Wine process at once, as TerminateProcess).
STOP_SIGNALS = [signal.SIGINT] if WINDOWS else \
    [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def stopped_by(sig):
    """The exit codes of a process ended by stop request `sig`: the signal
    on POSIX; Windows' default Ctrl+C handling (STATUS_CONTROL_C_EXIT, of
    which Wine passes on the low byte, or 0)."""
    return (0, 0xC000013A & 0xFF) if WINDOWS else (-sig,)


def tagged_environment(**settings):
    """The environment of run(), marked so that program_pid() can find the
    process it starts."""
    env = environment(**settings)
    env["RANDECHO_E2E_TAG"] = "%d-%d" % (os.getpid(), time.monotonic_ns())
    return env


def program_pid(process, env):
    """The process that runs randecho itself.  Wine starts a 32-bit program
    through its 64-bit start.exe, which does not pass a Ctrl+C on, and the
    pipe harness starts it as a process of its own: the program is then
    the process with the environment's tag that is neither of those."""
    if not WINDOWS_I386 and not HARNESS:
        return process.pid
    tag = ("RANDECHO_E2E_TAG=" + env["RANDECHO_E2E_TAG"]).encode()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read()
            except OSError:
                continue
            if tag in environ and int(pid) != process.pid and \
                    b"randecho" in command and b"start.exe" not in command \
                    and b"pipe_harness" not in command:
                return int(pid)
        time.sleep(0.05)
    raise AssertionError("the 32-bit program never started")


def process_ended(pid):
    """True when process `pid` has ended (gone, or a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class StopTest(Case):
    """A stop request waits for the line in progress while its stream
    moves: a reader that takes bytes, however slowly, gets the line whole;
    a stream that takes nothing for two ticks of 0.2 s holds it up no
    longer (on Windows, the wait is 0.5 s whatever the reader does)."""

    # Lines larger than the pipe (64 KiB), so one is always in progress
    # once the pipe is full.  Windows takes at most 32,767 units of
    # command line.
    ARGS = ["x" * 30000, "y" * 2000] if WINDOWS else ["x" * 100000, "y"]
    # Seconds from the request to the end for a stream that takes nothing:
    # two ticks of 0.2 s, and a margin for a loaded machine.
    STALLED_END = (0.5, 1.0) if WINDOWS else (0.4, 0.55)

    def start_stalled(self, args=None, preexec_fn=None):
        """randecho writing both streams into a pipe that nobody reads, once
        the pipe is full; returns (process, read end), the process with the
        pid of the program itself as `program`."""
        read_end, write_end = os.pipe()
        env = tagged_environment(TEST_LOOPS="100", TEST_DELAY="1")
        process = subprocess.Popen(
            started() + (args or self.ARGS), stdout=write_end,
            stderr=write_end, env=env, preexec_fn=preexec_fn)
        process.program = program_pid(process, env)
        os.close(write_end)
        # Full: half its size or more, and no byte more for 0.1 s (small
        # lines each fill a page of the pipe only in part).
        deadline = time.monotonic() + 60
        waiting = -1
        while waiting < 32768 or waiting != pipe_bytes_waiting(read_end):
            self.assertLess(time.monotonic(), deadline, "the pipe never filled")
            waiting = pipe_bytes_waiting(read_end)
            time.sleep(0.1)
        return process, read_end

    def wait_from(self, process, start):
        """(exit code, seconds from `start` to the end of the program)."""
        deadline = start + 10
        while not process_ended(process.program) and \
                time.monotonic() < deadline:
            time.sleep(0.002)
        took = time.monotonic() - start
        try:
            code = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.fail("still running 10 s after the request")
        return code, took

    def stalled_stop(self, sig, preexec_fn=None):
        """Stops a run whose reader stalls with `sig`: (exit code, seconds
        from the request to the end)."""
        process, read_end = self.start_stalled(preexec_fn=preexec_fn)
        start = time.monotonic()
        os.kill(process.program, sig)
        code, took = self.wait_from(process, start)
        os.close(read_end)
        return code, took

    def test_stalled_reader_does_not_hold_a_stop_up(self):
        # The time from request to end is the documented one: neither
        # shorter nor a tick longer.
        low, high = self.STALLED_END
        times = []
        for sig in STOP_SIGNALS * 3:
            with self.subTest(signal=sig.name):
                code, took = self.stalled_stop(sig)
                self.assertIn(code, stopped_by(sig))
                self.assertGreaterEqual(took, low - 0.01)
                times.append(took)
        self.assertLess(sorted(times)[len(times) // 2], high, times)

    @unittest.skipIf(WINDOWS, "POSIX signal masks")
    def test_parent_blocking_every_other_signal(self):
        # The mask of blocked signals is inherited: randecho's own ticks
        # must not depend on it.
        for sig in STOP_SIGNALS:
            with self.subTest(signal=sig.name):
                def block_all_but_the_stop():
                    signal.pthread_sigmask(signal.SIG_SETMASK,
                                           set(signal.valid_signals()) - {sig})
                code, took = self.stalled_stop(sig, block_all_but_the_stop)
                self.assertIn(code, stopped_by(sig))
                self.assertLess(took, self.STALLED_END[1] + 0.5)

    @unittest.skipIf(WINDOWS, "Wine runs one Ctrl+C handler at a time: "
                     "a second Ctrl+C comes only once the first has returned")
    def test_second_request_ends_at_once(self):
        second = STOP_SIGNALS[-1]
        process, read_end = self.start_stalled()
        os.kill(process.program, STOP_SIGNALS[0])
        time.sleep(0.15)
        start = time.monotonic()
        os.kill(process.program, second)
        code, took = self.wait_from(process, start)
        os.close(read_end)
        self.assertIn(code, stopped_by(second))
        self.assertLess(took, 0.2)

    @unittest.skipIf(WINDOWS, "Wine runs one Ctrl+C handler at a time: "
                     "a second Ctrl+C comes only once the first has returned")
    def test_copies_of_one_request_are_one(self):
        # Two copies 20 ms apart, as GNU timeout or a forwarding wrapper
        # sends them: the stream is still given its two ticks.
        process, read_end = self.start_stalled()
        start = time.monotonic()
        os.kill(process.program, STOP_SIGNALS[0])
        time.sleep(0.02)
        os.kill(process.program, STOP_SIGNALS[0])
        code, took = self.wait_from(process, start)
        os.close(read_end)
        self.assertIn(code, stopped_by(STOP_SIGNALS[0]))
        self.assertGreaterEqual(took, self.STALLED_END[0] - 0.01)

    def read_slowly(self, sig, chunk, every, args=None):
        """Sends `sig` once the pipe is full, then reads `chunk` bytes every
        `every` seconds: checks that every line arrives whole."""
        process, read_end = self.start_stalled(args)
        os.kill(process.program, sig)
        data = bytearray()
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while piece := reader.read(chunk):
                data += piece
                time.sleep(every)
        self.assertIn(process.wait(timeout=60), stopped_by(sig))
        self.assert_lines(bytes(data), b"", args or self.ARGS)

    def test_slow_reader_receives_whole_lines(self):
        # The line in progress when the request comes goes on to its end,
        # however slowly the reader takes it, as long as it takes a byte
        # in every tick.
        for sig in STOP_SIGNALS:
            with self.subTest(signal=sig.name, reader="4 KiB every 10 ms"):
                self.read_slowly(sig, 4096, 0.01)

    @unittest.skipIf(WINDOWS, "a Windows pipe does not tell the writer what "
                     "its reader has taken: the wait is 0.5 s")
    def test_very_slow_readers_receive_whole_lines(self):
        # A blocked write returns only when a page of the pipe frees; the
        # pipe's queue shows every read.  One line of 70,000 bytes (with
        # the path): it takes at most 14 s at 100 bytes every 10 ms.
        args = ["x" * 70000]
        for sig, chunk, every in ((STOP_SIGNALS[0], 100, 0.01),
                                  (STOP_SIGNALS[-1], 1024, 0.02)):
            with self.subTest(signal=sig.name, chunk=chunk, every=every):
                self.read_slowly(sig, chunk, every, args)

    def drain(self, read_end):
        """What the pipe holds now."""
        data = bytearray()
        os.set_blocking(read_end, False)
        try:
            while piece := os.read(read_end, 65536):
                data += piece
        except BlockingIOError:
            pass
        os.set_blocking(read_end, True)
        return data

    @unittest.skipIf(WINDOWS, "POSIX job control")
    def test_stopped_and_continued_during_a_stop(self):
        # A stalled tick, then stopped for longer than the bound, then
        # continued: the time stopped is not the reader's.  The reader
        # empties the pipe while randecho is stopped, or once it goes on.
        for while_stopped in (True, False):
            with self.subTest(reader_reads_while_stopped=while_stopped):
                for attempt in range(3):
                    process, read_end = self.start_stalled()
                    os.kill(process.program, signal.SIGTERM)
                    time.sleep(0.3)
                    os.kill(process.program, signal.SIGSTOP)
                    if not process_ended(process.program):
                        break
                    os.close(read_end)  # too slow to stop it in time
                    process.wait()
                else:
                    self.skipTest("randecho ended before SIGSTOP in 3 runs")
                data = self.drain(read_end) if while_stopped else bytearray()
                time.sleep(0.6)
                os.kill(process.program, signal.SIGCONT)
                while piece := os.read(read_end, 65536):
                    data += piece
                os.close(read_end)
                self.assertEqual(-signal.SIGTERM, process.wait(timeout=30))
                self.assert_lines(bytes(data), b"", self.ARGS)


def live_readers(process):
    """Reads both streams of `process`, stderr slowly; returns (stdout,
    stderr) once both have ended."""
    import threading
    got = {}

    def read(name, stream, pause):
        chunks = []
        while chunk := stream.read1(16384):
            chunks.append(chunk)
            time.sleep(pause)
        got[name] = b"".join(chunks)
    threads = [threading.Thread(target=read, args=("out", process.stdout, 0)),
               threading.Thread(target=read,
                                args=("err", process.stderr, 0.001))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    process.stdout.close()
    process.stderr.close()
    return got["out"], got["err"]


@unittest.skipIf(WINDOWS, "GNU timeout and the wrapper send POSIX signals; "
                 "Wine makes a Ctrl+C of a SIGINT to its own process only")
class StopThroughToolsTest(Case):
    """The ways harnesses stop a child send a request more than once:
    GNU timeout signals the child and then its whole group; a wrapper
    forwards a Ctrl+C that the terminal sent to the child as well."""

    ARGS = ["L" * 100 * 1024, "M" * 100 * 1024, "short"]

    def test_gnu_timeout_never_cuts_a_line(self):
        if not shutil.which("timeout"):
            self.skipTest("needs GNU timeout")
        env = environment(TEST_LOOPS="1000000", TEST_DELAY="3")
        for sig in ("INT", "TERM", "HUP"):
            for preserve in ([], ["--preserve-status"]):
                for attempt in range(20):
                    process = subprocess.Popen(
                        ["timeout"] + preserve + ["-s", sig, "0.1"] +
                        started() + self.ARGS, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=env)
                    out, err = live_readers(process)
                    code = process.wait(timeout=60)
                    with self.subTest(signal=sig, preserve=preserve,
                                      attempt=attempt):
                        number = getattr(signal, "SIG" + sig)
                        self.assertEqual(128 + number if preserve else 124,
                                         code)
                        self.assert_lines(out, err, self.ARGS)

    def test_request_forwarded_by_a_wrapper(self):
        # The wrapper and randecho share a process group, as in a
        # terminal's foreground job; the Ctrl+C reaches both, and the
        # wrapper passes its own on.
        # It says on the descriptor named first when its handler is in
        # place; the Ctrl+C comes once randecho has written, so that both
        # have theirs.
        wrapper = ("import os, signal, subprocess, sys\n"
                   "child = subprocess.Popen(sys.argv[2:])\n"
                   "signal.signal(signal.SIGINT, lambda *_: "
                   "child.send_signal(signal.SIGINT))\n"
                   "os.write(int(sys.argv[1]), b'ready')\n"
                   "code = child.wait()\n"
                   "sys.exit(128 - code if code < 0 else code)\n")
        env = environment(TEST_LOOPS="1000000", TEST_DELAY="3")
        for attempt in range(20):
            ready_read, ready_write = os.pipe()
            process = subprocess.Popen(
                [sys.executable, "-c", wrapper, str(ready_write)] +
                started() + self.ARGS, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=env, start_new_session=True,
                pass_fds=(ready_write,))
            os.close(ready_write)
            ready = os.read(ready_read, 5)
            os.close(ready_read)
            self.assertEqual(b"ready", ready, "the wrapper did not start")
            select.select([process.stdout, process.stderr], [], [], 60)
            os.killpg(process.pid, signal.SIGINT)
            out, err = live_readers(process)
            code = process.wait(timeout=60)
            with self.subTest(attempt=attempt):
                self.assertEqual(128 + signal.SIGINT, code)
                self.assert_lines(out, err, self.ARGS)


@unittest.skipIf(WINDOWS, "POSIX signal dispositions")
class IgnoredSignalTest(Case):
    """A stop signal that the parent ignores stays ignored from the first
    instruction on (nohup, trap '' TERM, background jobs)."""

    def run_under_fire(self, sig, tracer=(), interval=0.0005):
        """Starts randecho with `sig` ignored, under `tracer` if given, and
        sends randecho `sig` until it ends; returns its exit code as the
        tracer or the wait sees it, and how many signals reached it."""
        env = tagged_environment(TEST_LOOPS="1", TEST_DELAY="0")
        process = subprocess.Popen(
            list(tracer) + started() + ["x"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
            preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))
        # Under a tracer, randecho is the process that runs the program
        # with the run's tag (the tracer forks probes of its own first).
        target = process.pid if not tracer else \
            self.traced_program(process, env)
        sent = 0
        while process.poll() is None and target:
            try:
                os.kill(target, sig)
                sent += 1
            except ProcessLookupError:
                break
            time.sleep(interval)
        return process.wait(timeout=30), sent

    @staticmethod
    def traced_program(tracer, env):
        """The pid of the process with `env`'s tag that runs the program
        itself, or 0 when the tracer ended first."""
        tag = ("RANDECHO_E2E_TAG=" + env["RANDECHO_E2E_TAG"]).encode()
        program = os.path.realpath(BINARY)
        while tracer.poll() is None:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        environ = f.read().split(b"\0")
                    running = os.readlink("/proc/%s/exe" % pid)
                except OSError:
                    continue
                if tag in environ and running == program:
                    return int(pid)
            time.sleep(0.001)
        return 0

    def test_ignored_signal_sent_throughout_start_up(self):
        # For about 3 s, and at least 30 starts (hundreds where a start is
        # quick), each under a stream of the signal.
        deadline = time.monotonic() + 3
        runs = 0
        while time.monotonic() < deadline or runs < 30:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                self.assertEqual(0, self.run_under_fire(sig)[0], sig.name)
                runs += 1

    @unittest.skipIf(EMULATED_POSIX, "strace would trace the emulator")
    @unittest.skipIf(OPTIONS.sanitized, "the sanitizers' runtime sets "
                     "signal dispositions of its own")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_ignored_signal_between_signal_calls(self):
        # Every call that reads or sets a disposition is held up by 0.2 s,
        # and the signal comes every 50 ms: one comes between any two.
        # strace ends with the status of the program it traced.
        strace = ["strace", "-qq", "-o", "/dev/null", "-e",
                  "inject=rt_sigaction:delay_exit=200000"]
        if subprocess.run(strace + ["true"], capture_output=True).returncode:
            self.skipTest("ptrace is not allowed here")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                code, sent = self.run_under_fire(sig, strace, 0.05)
                self.assertEqual(0, code)
                self.assertGreater(sent, 4, "the signal never reached "
                                   "randecho")


class SharedStreamTest(Case):
    """Several processes write to one stream: each line is one write, so
    no other writer comes between a line's text and its line end."""

    PROCESSES = 4
    LOOPS = 400

    def args_of(self, n):
        # Up to 2 KiB: within PIPE_BUF (4 KiB) as UTF-8.
        return ["p%d" % n, "p%d-é" % n, "p%d-" % n + "z" * (400 * n + 200),
                ""]

    def start_all(self, stream_of):
        """The processes, each with its streams on stream_of(its number);
        straight, not through the pipe harness, whose relaying would cut
        the lines."""
        processes = []
        for n in range(self.PROCESSES):
            stream = stream_of(n)
            processes.append(subprocess.Popen(
                RUNNER + [BINARY] + self.args_of(n), stdout=stream,
                stderr=stream,
                env=environment(TEST_LOOPS=str(self.LOOPS), TEST_DELAY="0")))
        return processes

    def assert_all_lines(self, data, processes):
        for process in processes:
            self.assertEqual(0, process.wait(timeout=120))
        args = [a for n in range(self.PROCESSES) for a in self.args_of(n)]
        self.assert_lines(data, b"", args, count=self.PROCESSES * self.LOOPS)

    def test_one_pipe(self):
        if HARNESS:
            # Windows processes on one Windows pipe: the harness starts
            # them all and reads the pipe alone.
            args = self.args_of(1)
            code, out, err = run(args, loops=str(self.LOOPS), extra_env={
                "PIPE_HARNESS_SHARED": str(self.PROCESSES)})
            self.assertEqual((0, b""), (code, err))
            self.assert_lines(out, b"", args,
                              count=self.PROCESSES * self.LOOPS)
            return
        read_end, write_end = os.pipe()
        processes = self.start_all(lambda n: write_end)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            data = reader.read()
        self.assert_all_lines(data, processes)

    def test_one_file_appended_to(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log")
            files = [open(path, "ab") for _ in range(self.PROCESSES)]
            try:
                processes = self.start_all(lambda n: files[n])
                for process in processes:
                    process.wait(timeout=120)
            finally:
                for f in files:
                    f.close()
            with open(path, "rb") as f:
                self.assert_all_lines(f.read(), processes)

    @unittest.skipIf(WINDOWS, "a POSIX socket")
    def test_empty_line_on_a_packet_socket_is_a_record(self):
        # Each write is one record; a record of no bytes would read as the
        # end of the stream.
        import socket
        ours, theirs = socket.socketpair(socket.AF_UNIX,
                                         socket.SOCK_SEQPACKET)
        process = subprocess.Popen(
            started() + [""], stdout=theirs, stderr=subprocess.DEVNULL,
            env=environment(TEST_LOOPS="200", TEST_DELAY="0"))
        theirs.close()
        records = []
        while record := ours.recv(65536):
            records.append(record)
        ours.close()
        self.assertEqual(0, process.wait(timeout=60))
        self.assertGreater(len(records), 50)
        for record in records:
            self.assertIn(record, {b"\r\n", executable_path() + b"\r\n"})


@unittest.skipIf(WINDOWS or EMULATED_POSIX,
                 "the examples start randecho as a program of this host")
class DocumentationTest(Case):
    """The Python examples of the README and of the manual page run as they
    stand, from a folder of their own, against the built program."""

    def run_example(self, code, extra_env, status=0):
        """Runs `code` in a folder of its own; `extra_env` may name that
        folder as {folder}.  Returns its stderr."""
        with tempfile.TemporaryDirectory() as folder:
            env = dict(environment(), **{k: v.format(folder=folder)
                                         for k, v in extra_env.items()})
            done = subprocess.run([sys.executable, "-c", code], cwd=folder,
                                  env=env, capture_output=True, timeout=120)
        self.assertEqual(status, done.returncode, done.stderr.decode())
        return done.stderr

    def readme_harness(self):
        with open(os.path.join(SOURCE_DIR, "README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("### In a test harness"):]
        return re.search(r"```python\n(.*?)```", section, re.S).group(1)

    def test_readme_harness(self):
        code = self.readme_harness()
        self.run_example(code, {"RANDECHO": BINARY})
        with self.subTest("RANDECHO relative to the working folder"):
            relative = os.path.relpath(BINARY, tempfile.gettempdir() + "/x")
            self.run_example(code, {"RANDECHO": relative})
        with self.subTest("randecho nowhere"):
            err = self.run_example(code, {"RANDECHO": "no-such-randecho"}, 1)
            self.assertIn(b"randecho not found", err)

    def test_readme_cmake_project(self):
        build = os.path.dirname(BINARY)
        if not os.path.exists(os.path.join(build, "cmake_install.cmake")):
            self.skipTest("the binary's build tree has no install rules")
        with open(os.path.join(SOURCE_DIR, "README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("### In a CMake project"):]
        project = re.search(r"```cmake\n(.*?)```", section, re.S).group(1)
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "prefix")
            with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
                f.write(project)
            steps = [["cmake", "--install", build, "--prefix", prefix],
                     ["cmake", "-S", folder, "-B", folder + "/build",
                      "-DCMAKE_PREFIX_PATH=" + prefix],
                     ["cmake", "--build", folder + "/build"],
                     ["ctest", "--test-dir", folder + "/build",
                      "--output-on-failure"]]
            for step in steps:
                done = subprocess.run(step, capture_output=True, timeout=300)
                self.assertEqual(0, done.returncode,
                                 (step, done.stdout[-2000:], done.stderr))

    def test_manual_page_harness(self):
        page = os.path.join(os.path.dirname(BINARY), "randecho.1")
        if not os.path.exists(page):
            self.skipTest("no manual page beside the binary")
        with open(page, encoding="ascii") as f:
            text = f.read()
        section = text[text.index("A test harness in Python"):]
        code = re.search(r"^\.EX\n(.*?)^\.EE", section, re.S | re.M).group(1)
        code = re.sub(r"\\\[u([0-9A-F]+)\]", lambda m: chr(int(m[1], 16)),
                      code)
        for roff, plain in (("\\[rs]", "\\"), ("\\-", "-"),
                            ("\\(aq", "'")):
            code = code.replace(roff, plain)
        path = os.path.dirname(BINARY) + os.pathsep + os.environ["PATH"]
        self.run_example(code, {"PATH": path})


def source_text(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def table_rows(text, header):
    """The rows of the Markdown table that starts with `header`, as lists
    of cells."""
    table = text[text.index(header):]
    table = table[:table.index("\n\n")]
    return [line[2:-2].split(" | ") for line in table.split("\n")[2:]]


def unit_test_names():
    """Suite.Name of every GoogleTest test in the sources."""
    names = set()
    for folder, _, files in os.walk(SOURCE_DIR):
        if "/build" in folder or "/.git" in folder:
            continue
        for name in files:
            if name.endswith("_test.cc"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    names.update(".".join(m) for m in re.findall(
                        r"^TEST(?:_F|_P)?\((\w+), (\w+)\)", f.read(), re.M))
    return names


class ReadmeTest(unittest.TestCase):
    """The README against the sources it describes."""

    def test_every_promise_has_its_tests(self):
        readme = source_text("README.md")
        promised = set()
        for section, header in (("### Exit status", "| code |"),
                                ("## Settings", "| variable |"),
                                ("## Settings", "| value |"),
                                ("## Behaviour under faults",
                                 "| situation |")):
            promised.update(row[0] for row in table_rows(
                readme[readme.index(section):], header))
        shown = {row[0]: row[1] for row in table_rows(
            source_text("doc/HACKING.md"), "| README row | shown by |")}
        self.assertEqual(sorted(promised), sorted(shown),
                         "README rows and doc/HACKING.md's rows differ")
        known = set(test_ids()) | unit_test_names()
        for row, tests in shown.items():
            with self.subTest(row=row[:60]):
                names = re.findall(r"`([\w.]+)`", tests)
                if not names:
                    self.assertTrue(tests.startswith("none: "), tests)
                for name in names:
                    self.assertTrue(name in known, "no test is named " + name)

    def test_stage_needs_are_what_setup_installs(self):
        for stage, what, needs in table_rows(
                source_text("README.md"),
                "| stage | what | Debian packages it needs"):
            with self.subTest(stage=stage):
                listed = subprocess.run(
                    ["sh", os.path.join(SOURCE_DIR, "scripts", "setup.sh"),
                     "--needs", stage], capture_output=True, text=True,
                    check=True).stdout.split("\n")
                packages = {line.split()[0] for line in listed if line}
                self.assertEqual(packages,
                                 set(re.findall(r"`([^`]+)`", needs)))


def test_ids():
    """Every test of this file as Class.method."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(
        sys.modules[__name__])
    ids = []

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            else:
                ids.append(test.id().split(".", 1)[1])
    walk(suite)
    return ids


if __name__ == "__main__":
    if OPTIONS.list:
        print("\n".join(test_ids()))
        sys.exit(0)
    if not OPTIONS.binary:
        _parser.error("--binary is required")
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
