#!/usr/bin/env python3
"""Faults of the streams and of the machine: closed, full and broken
streams, slow and non-blocking readers, huge command lines, every
allocation failing in turn, resource limits.  Each ends as the README's
fault table says.

    tests/e2e/test_faults.py --binary build/randecho [Class.test ...]
"""

import os
import resource
import signal
import subprocess
import tempfile
import time

import harness
from harness import (shows, Case, EMULATED_POSIX, HARNESS, LONG_TIMEOUT, OPTIONS,
                     WINDOWS, candidates, encode, environment, needs_helper,
                     posix_only, run, split_lines, started, unsanitized,
                     without_emulator)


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
        process.wait(timeout=LONG_TIMEOUT)
        err.seek(0)
        return process.returncode, err.read()


def peak_rss(args, preexec_fn=None):
    """Peak RSS in bytes of a run with TEST_LOOPS=50, from GNU time (which
    forks a small process, so the figure is randecho's own); None without
    it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile() as report:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] +
                       started() + args, stdout=subprocess.DEVNULL,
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
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    want = 256 * 2**20
    resource.setrlimit(resource.RLIMIT_STACK, (
        want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def most_arguments(texts, preexec_fn=None):
    """`texts` repeated into the longest list of arguments that the kernel
    lets a program start with here (the stack limit bounds it), within 1 %:
    a bisection between counts that it takes and counts that it refuses."""
    def arguments(count):
        return [texts[i % len(texts)] for i in range(count)]

    def taken(count):
        try:
            subprocess.run(["true"] + arguments(count), check=True,
                           preexec_fn=preexec_fn)
            return True
        except OSError:  # E2BIG
            return False
    low, high = 1000, 2000000
    if not taken(low):
        raise AssertionError("the kernel takes hardly any arguments")
    while high > low * 1.01:
        middle = int((low * high) ** 0.5)
        low, high = (middle, high) if taken(middle) else (low, middle)
    return arguments(low)


class FaultTest(Case):
    """Closed, full and broken streams, odd input, signals: exit 0, every
    line that arrives is whole, the loop makes all its passes."""

    ARGS = ["alpha", "é", "😀", ""]

    def assert_half_on_stderr(self, err, loops):
        _, err_lines = self.assert_lines(b"", err, self.ARGS)
        self.assertGreater(len(err_lines), loops // 4)
        self.assertLess(len(err_lines), loops * 3 // 4)

    @shows("stdout closed before start (fd 1 closed)")
    def test_stdout_closed_before_start(self):
        code, err = launch(self.ARGS, "400",
                              preexec_fn=lambda: os.close(1))
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    @shows("0", "the reader of stdout goes away mid-run")
    def test_stdout_reader_goes_away(self):
        def read_a_little_and_leave(process):
            process.stdout.read(10)
            process.stdout.close()
        code, err = launch(self.ARGS, "400", delay="2",
                              stdout=subprocess.PIPE,
                              while_running=read_a_little_and_leave)
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    @shows("stdout is `/dev/full`")
    def test_stdout_is_dev_full(self):
        with open("/dev/full", "wb") as full:
            code, err = launch(self.ARGS, "400", stdout=full)
        self.assertEqual(0, code)
        self.assert_half_on_stderr(err, 400)

    @shows("a non-blocking output that is full",
           "a write interrupted by a signal, or cut short")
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

    @shows("1 MiB of arguments, or as many arguments as the kernel takes")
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

    @shows("stopped (`SIGSTOP`) and continued")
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


MEM_FAIL = b"WriteFileW: Memory allocation failed !!!\n"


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


@needs_helper("failing-malloc", "randecho with a failing allocator, built "
              "for Linux hosts without sanitizers")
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

    @shows("1",
           "no memory for the text of one line",
           "no memory for the executable path",
           "no memory for a setting's value",
           "no memory for the command line")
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

    def set_limit():
        resource.setrlimit(resource_id, (limit, limit))
    return set_limit


@posix_only("POSIX resource limits")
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

    @shows("1", "no memory for the command line")
    @unsanitized("the sanitizers reserve terabytes")
    @without_emulator("the limit would bind the emulator's memory, not the "
                      "program's")
    def test_address_space_limits_across_start_up(self):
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

    @shows("a file-size limit (`RLIMIT_FSIZE`) on an output file")
    def test_file_size_limit(self):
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

    @shows("a 16 KiB stack limit")
    @without_emulator("the limit would bind the emulator's stack, not the "
                      "program's")
    @unsanitized("the sanitizers' runtime needs more stack")
    def test_small_stack(self):
        # Where the stack starts inside its limit varies from run to run: a
        # program that returns at once always starts at 16 KiB with this
        # environment (a fixed 1 KiB of it), one that takes a 4 KiB buffer
        # on the stack fails about one run in six.
        for attempt in range(40):
            with self.subTest(attempt=attempt):
                code, out, err = run(
                    self.ARGS, loops="20", delay="0", env_only_settings=True,
                    extra_env={"PADDING": "x" * 1000},
                    preexec_fn=limited(resource.RLIMIT_STACK, 16384))
                self.assertEqual(0, code, err)
                self.assert_lines(out, err, self.ARGS, count=20)


if __name__ == "__main__":
    harness.main()
