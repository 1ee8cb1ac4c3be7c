#!/usr/bin/env python3
"""Stopping: a stop request (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows)
finishes the line being written, for as long as its stream moves; copies
of one request are one; the ways harnesses and tools (GNU timeout, a
forwarding wrapper) send requests; signals that the parent ignores or
blocks.

    tests/e2e/test_stop.py --binary build/randecho [Class.test ...]
"""

import fcntl
import os
import pty
import random
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import harness
from harness import (shows, BINARY, Case, EMULATED_POSIX, HARNESS, OPTIONS,
                     SHORT_TIMEOUT, STOP_TIMEOUT, WINDOWS, WINDOWS_I386,
                     encode, environment, executable_path, helper_program,
                     needs_strace, needs_tool, posix_only, split_lines,
                     started, unsanitized, windows_only)


class TerminationTest(Case):
    """A request to terminate never cuts a line."""

    ARGS = ["alpha", "é" * 3000, "😀 " * 2000, ""]

    def interrupt(self, sig):
        """Starts a long run, sends `sig` at a random moment once the first
        bytes are out, and returns (exit code, stdout, stderr)."""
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
            code = process.wait(timeout=SHORT_TIMEOUT)
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    @shows("signal n", "`SIGINT`, `SIGTERM` or `SIGHUP`")
    @posix_only("POSIX signals")
    def test_signals_end_on_a_line_boundary(self):
        # The process ends by the signal it was sent.
        signals = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
        for attempt in range(201):
            sig = signals[attempt % len(signals)]
            code, out, err = self.interrupt(sig)
            with self.subTest(attempt=attempt, signal=sig.name):
                self.assertEqual(-sig, code)
                self.assert_lines(out, err, self.ARGS)

    @shows("another signal whose default is to end a process")
    @posix_only("POSIX signals")
    def test_other_signals_end_at_once(self):
        # Their default action, as for any program (`alarm 5; exec ...`):
        # no handler waits for the line.
        for sig in OTHER_ENDING_SIGNALS:
            with self.subTest(signal=sig.name):
                env = tagged_environment(TEST_LOOPS="1000", TEST_DELAY="100")
                process = subprocess.Popen(
                    started() + ["x"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=env, preexec_fn=no_core)
                time.sleep(0.3)
                os.kill(program_pid(process, env), sig)
                self.assertEqual(-sig, process.wait(timeout=STOP_TIMEOUT))

    @shows("Ctrl+C, Ctrl+Break, the console closing (Windows)",
           "`0xC000013A` (Windows)")
    @windows_only
    def test_ctrl_c_ends_on_a_line_boundary(self):
        # Wine turns SIGINT into a Ctrl+C event; its default handling ends
        # the process with status 0 (Windows: STATUS_CONTROL_C_EXIT).
        # SIGTERM and SIGHUP end a Wine process at once, as TerminateProcess
        # does on Windows: nothing can wait for those.
        for attempt in range(20):
            code, out, err = self.interrupt(signal.SIGINT)
            with self.subTest(attempt=attempt):
                self.assertIn(code, stopped_by(signal.SIGINT))
                self.assert_lines(out, err, self.ARGS)


def no_core():
    """In the child: no core file for a signal that would write one."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


# Signals whose default ends a process, which randecho leaves alone.
OTHER_ENDING_SIGNALS = (signal.SIGALRM, signal.SIGUSR1, signal.SIGQUIT)


def pipe_bytes_waiting(fd):
    """Bytes in the pipe of read end `fd`, not yet read."""
    count = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


# Where a stop's wait can follow the reader: a Windows pipe does not tell
# its writer what the reader has taken.
reader_progress_seen = posix_only(
    "a Windows pipe does not tell the writer what its reader has taken: "
    "the wait is 0.5 s")
# Where a second request can come while the first waits.
second_ctrl_c_at_once = posix_only(
    "Wine runs one Ctrl+C handler at a time: a second Ctrl+C comes only "
    "once the first has returned")

# The signals that ask randecho to stop: on Windows Wine turns SIGINT
# into Ctrl+C (SIGTERM ends a Wine process at once, as TerminateProcess).
STOP_SIGNALS = [signal.SIGINT] if WINDOWS else \
    [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def stopped_by(sig):
    """The exit codes of a process ended by stop request `sig`: the signal
    on POSIX; under Wine, whose default Ctrl+C handling ends a process with
    status 0 (Windows' with STATUS_CONTROL_C_EXIT), 0."""
    return (0,) if WINDOWS else (-sig,)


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
    deadline = time.monotonic() + SHORT_TIMEOUT
    while time.monotonic() < deadline:
        tagged = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environ = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read()
            except OSError:
                continue
            if tag in environ and int(pid) != process.pid:
                tagged[int(pid)] = command.replace(b"\0", b" ")[:200]
                if b"randecho" in command and b"start.exe" not in command \
                        and b"pipe_harness" not in command:
                    return int(pid)
        if process.poll() is not None:
            raise AssertionError("ended with exit code %d before the program "
                                 "was found" % process.returncode)
        time.sleep(0.05)
    raise AssertionError("the program never started; processes of the run: "
                         "%r" % tagged)


def read_at_pace(read_end, chunk, every):
    """Everything read from pipe `read_end` until its end, `chunk` bytes
    every `every` seconds; closes it."""
    data = bytearray()
    with os.fdopen(read_end, "rb", buffering=0) as reader:
        while piece := reader.read(chunk):
            data += piece
            time.sleep(every)
    return bytes(data)


def process_ended(pid):
    """True when process `pid` has ended (gone, or a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def signal_until_ended(pid, sig, every):
    """Sends `sig` to process `pid` every `every` seconds until it ends."""
    while not process_ended(pid):
        os.kill(pid, sig)
        time.sleep(every)


def seed_with_a_long_first_pause(delay, at_least, candidates):
    """A random seed, as text, whose run with TEST_DELAY `delay` and
    `candidates` candidates pauses `at_least` ms or more after its first
    line; and that pause in ms (the README's model of a run)."""
    streams = harness.readme_model()
    while True:
        seed = str(random.getrandbits(32))
        pause = streams(seed, "1", str(delay), [b""] * candidates)[2][0]
        if pause >= at_least:
            return seed, pause


def read_until_then_stall(read_end, chunk, every, until, last_read):
    """Reads `chunk` bytes of pipe `read_end` every `every` seconds, at
    least once, until the time `until`, then nothing; appends the time of
    each read to `last_read`."""
    while True:
        if os.read(read_end, chunk):
            last_read.append(time.monotonic())
        if time.monotonic() >= until:
            return
        time.sleep(every)


def read_with_pauses(read_end, chunk, every, pauses, gaps):
    """Everything read from pipe `read_end` until its end, `chunk` bytes
    every `every` seconds, but nothing within each (start, end) of
    `pauses` (times); appends each gap between two reads to `gaps`."""
    data = bytearray()
    last = time.monotonic()
    while piece := os.read(read_end, chunk):
        data += piece
        now = time.monotonic()
        gaps.append(now - last)
        last = now
        time.sleep(every)
        for pause_start, pause_end in pauses:
            if pause_start <= time.monotonic() < pause_end:
                time.sleep(pause_end - time.monotonic())
    os.close(read_end)
    return bytes(data)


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
    # The arguments of the runs that are stopped in a pause.
    PAUSE_ARGS = ["a line"]

    def start_stalled(self, args=None, preexec_fn=None, stdout=None,
                      stderr=None, pipe_size=65536):
        """randecho writing both streams (or one alone, with `stdout` or
        `stderr` elsewhere) into a pipe of `pipe_size` bytes that nobody
        reads, once the pipe is full; returns (process, read end), the
        process with the pid of the program itself as `program`."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, pipe_size)
        env = tagged_environment(TEST_LOOPS="100", TEST_DELAY="1")
        if HARNESS:
            # Both streams into one Windows pipe, as with 2>&1: the harness
            # relays two pipes on two threads, in 4 KiB pieces, which a
            # full pipe of its own may interleave.
            env["PIPE_HARNESS_SHARED"] = "1"
        process = subprocess.Popen(
            started() + (args or self.ARGS),
            stdout=write_end if stdout is None else stdout,
            stderr=write_end if stderr is None else stderr, env=env,
            preexec_fn=preexec_fn)
        process.program = program_pid(process, env)
        os.close(write_end)
        # Full: half its size or more, and no byte more for 0.1 s (small
        # lines each fill a page of the pipe only in part).  A pipe of one
        # page is full once that page is taken, by however few bytes: a
        # line whose tail the page cannot take waits for a page of its own.
        least = 1 if pipe_size <= os.sysconf("SC_PAGE_SIZE") else pipe_size // 2
        deadline = time.monotonic() + SHORT_TIMEOUT
        waiting = -1
        while waiting < least or \
                waiting != pipe_bytes_waiting(read_end):
            self.assertLess(time.monotonic(), deadline, "the pipe never filled")
            waiting = pipe_bytes_waiting(read_end)
            time.sleep(0.1)
        return process, read_end

    def wait_from(self, process, start):
        """(exit code, seconds from `start` to the end of the program)."""
        deadline = start + STOP_TIMEOUT
        while not process_ended(process.program) and \
                time.monotonic() < deadline:
            time.sleep(0.002)
        took = time.monotonic() - start
        try:
            code = process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.fail("still running %g s after the request" % STOP_TIMEOUT)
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

    @shows("signal n",
           "`SIGINT`, `SIGTERM` or `SIGHUP`",
           "Ctrl+C, Ctrl+Break, the console closing (Windows)")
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

    @shows("a stop signal that the parent ignores")
    @posix_only("POSIX signal masks")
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

    @shows("a stop signal that the parent ignores")
    @posix_only("POSIX signal masks")
    def test_stop_signal_blocked_by_the_parent_never_comes(self):
        # Blocked from the start, and sent every 10 ms through a run of 200
        # lines, in pauses and lines larger than the pipe: the run goes to
        # its end, every line whole.
        args = ["x" * 100000, "y"]
        for sig in STOP_SIGNALS:
            with self.subTest(signal=sig.name):
                def block(sig=sig):
                    signal.pthread_sigmask(signal.SIG_BLOCK, {sig})
                env = tagged_environment(TEST_LOOPS="200", TEST_DELAY="5")
                process = subprocess.Popen(
                    started() + args, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=env, preexec_fn=block)
                program = program_pid(process, env)
                sender = threading.Thread(target=signal_until_ended,
                                          args=(program, sig, 0.01))
                sender.start()
                out, err = process.communicate(timeout=SHORT_TIMEOUT)
                sender.join()
                self.assertEqual(0, process.returncode)
                self.assert_lines(out, err, args, count=200)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @second_ctrl_c_at_once
    def test_second_request_ends_at_once(self):
        # The first request waits for the line while its reader moves (1 KiB
        # every 20 ms: some 3 s for what is left of it).  A second request
        # 0.25 s after the first, past the first tick, is no copy: it ends
        # randecho at once, within 0.3 s on a loaded machine.  A run in
        # which the machine moved the second request out of the interval
        # after the first tick (0.2 to 0.3 s) is run again.
        second = STOP_SIGNALS[-1]
        for attempt in range(5):
            process, read_end = self.start_stalled()
            reader = threading.Thread(target=read_at_pace,
                                      args=(read_end, 1024, 0.02))
            first = time.monotonic()
            os.kill(process.program, STOP_SIGNALS[0])
            reader.start()
            time.sleep(0.25)
            start = time.monotonic()
            os.kill(process.program, second)
            code, took = self.wait_from(process, start)
            reader.join()
            if 0.2 < start - first < 0.3:
                break
        else:
            self.skipTest("the machine moved every second request out of "
                          "0.2 to 0.3 s")
        self.assertIn(code, stopped_by(second),
                      "ended %.2f s after the second request, by another "
                      "signal: the second was taken for a copy" % took)
        self.assertLess(took, 0.3)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @second_ctrl_c_at_once
    def test_copies_of_one_request_are_one(self):
        # Two copies 20 ms apart, as GNU timeout or a forwarding wrapper
        # sends them: the stream is still given its two ticks.  A run in
        # which the machine held the second copy back to 90 ms or more
        # (not a copy any more) is run again.
        for attempt in range(5):
            process, read_end = self.start_stalled()
            start = time.monotonic()
            os.kill(process.program, STOP_SIGNALS[0])
            time.sleep(0.02)
            os.kill(process.program, STOP_SIGNALS[0])
            sent = time.monotonic()
            code, took = self.wait_from(process, start)
            os.close(read_end)
            if sent - start < 0.09:
                break
        else:
            self.skipTest("the machine held every second copy back 90 ms")
        self.assertIn(code, stopped_by(STOP_SIGNALS[0]))
        self.assertGreaterEqual(took, self.STALLED_END[0] - 0.01)

    def read_slowly(self, sig, chunk, every, args=None, **stalled):
        """Sends `sig` once the pipe is full, then reads `chunk` bytes every
        `every` seconds: checks that every line arrives whole."""
        process, read_end = self.start_stalled(args, **stalled)
        os.kill(process.program, sig)
        data = read_at_pace(read_end, chunk, every)
        self.assertIn(process.wait(timeout=SHORT_TIMEOUT), stopped_by(sig))
        self.assert_lines(data, b"", args or self.ARGS)

    @shows("a write interrupted by a signal, or cut short",
           "`SIGINT`, `SIGTERM` or `SIGHUP`",
           "Ctrl+C, Ctrl+Break, the console closing (Windows)")
    def test_slow_reader_receives_whole_lines(self):
        # The line in progress when the request comes goes on to its end,
        # however slowly the reader takes it, as long as it takes a byte
        # in every tick.  On Windows it must take the line within 0.5 s,
        # whatever its pace: behind the pipe harness the full pipes hold
        # some 100 KiB, which 4 KiB every 10 ms takes in 0.25 s on an idle
        # machine (32-bit build), too close to the bound for a loaded one;
        # a reader that keeps up takes 0.05 s.
        chunk, every = (65536, 0.0) if WINDOWS else (4096, 0.01)
        for sig in STOP_SIGNALS:
            with self.subTest(signal=sig.name,
                              reader="%d B every %g s" % (chunk, every)):
                self.read_slowly(sig, chunk, every)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @reader_progress_seen
    def test_very_slow_readers_receive_whole_lines(self):
        # A blocked write returns only when a page of the pipe frees; the
        # pipe's queue shows every read.  One line of 70,000 bytes (with
        # the path): it takes at most 14 s at 100 bytes every 10 ms.
        args = ["x" * 70000]
        for sig, chunk, every in ((STOP_SIGNALS[0], 100, 0.01),
                                  (STOP_SIGNALS[-1], 1024, 0.02)):
            with self.subTest(signal=sig.name, chunk=chunk, every=every):
                self.read_slowly(sig, chunk, every, args)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @reader_progress_seen
    def test_reader_of_one_stream_alone_receives_whole_lines(self):
        # The other stream into /dev/null, this one into a pipe of one page
        # whose reader takes 100 bytes every 25 ms: the blocked write takes
        # a page once a second, so only this stream's queue shows the
        # reader move within two ticks, whichever of the two it is.  A line
        # of 12,000 bytes takes at most 4 s.
        for alone in ("stdout", "stderr"):
            other = "stderr" if alone == "stdout" else "stdout"
            with self.subTest(alone=alone):
                self.read_slowly(STOP_SIGNALS[0], 100, 0.025, ["x" * 12000],
                                 pipe_size=4096,
                                 **{other: subprocess.DEVNULL})

    @shows("signal n", "`SIGINT`, `SIGTERM` or `SIGHUP`")
    @reader_progress_seen
    def test_reader_that_stops_later_holds_the_stop_up_no_longer(self):
        # A reader that takes 1 KiB every 20 ms for 0.3 s or 0.6 s after the
        # request, then nothing more: randecho ends by the request 0.4 to
        # 0.6 s after the last byte it took (the looks are 0.2 s apart; on
        # a loaded machine the median is held to that, each to 0.9 s).
        after_last = []
        for reading in (0.3, 0.6) * 3:
            with self.subTest(reading=reading):
                process, read_end = self.start_stalled()
                start = time.monotonic()
                last_read = []
                reader = threading.Thread(
                    target=read_until_then_stall,
                    args=(read_end, 1024, 0.02, start + reading, last_read))
                os.kill(process.program, STOP_SIGNALS[0])
                reader.start()
                code, took = self.wait_from(process, start)
                reader.join()
                os.close(read_end)
                self.assertIn(code, stopped_by(STOP_SIGNALS[0]))
                since = start + took - last_read[-1]
                self.assertGreaterEqual(since, 0.4 - 0.02)
                self.assertLess(since, 0.9)
                after_last.append(since)
        if after_last:
            self.assertLess(sorted(after_last)[len(after_last) // 2], 0.65,
                            after_last)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @reader_progress_seen
    def test_reader_pausing_below_the_bound_receives_whole_lines(self):
        # 512 bytes every 20 ms, and a pause of 0.3 s in each second from
        # the request, over one of randecho's looks (which are 0.2 s apart
        # from the request): each pause costs one look without a byte, and
        # never two in a row.  A run in which the machine stretched a pause
        # to 0.38 s is run again.
        for attempt in range(5):
            process, read_end = self.start_stalled()
            start = time.monotonic()
            os.kill(process.program, STOP_SIGNALS[0])
            gaps = []
            pauses = [(start + second + 0.15, start + second + 0.45)
                      for second in range(30)]
            data = read_with_pauses(read_end, 512, 0.02, pauses, gaps)
            code = process.wait(timeout=SHORT_TIMEOUT)
            if max(gaps) < 0.38:
                break
        else:
            self.skipTest("the machine stretched a pause of the reader to "
                          "0.38 s in 5 runs")
        self.assertIn(code, stopped_by(STOP_SIGNALS[0]))
        self.assertGreater(sorted(gaps)[-2], 0.25, "fewer than two pauses")
        self.assert_lines(data, b"", self.ARGS)

    @shows("another signal whose default is to end a process")
    @posix_only("POSIX signals")
    def test_other_signals_end_a_line_in_progress_at_once(self):
        # A line in progress whose reader takes 256 bytes every 20 ms for
        # 1 s, for which a stop request would wait 1.4 s or more (the pipe
        # alone holds 2.5 s of it): each of these ends randecho within
        # 0.6 s, by itself (QEMU takes 0.3 s to end by SIGQUIT).
        for sig in OTHER_ENDING_SIGNALS:
            with self.subTest(signal=sig.name):
                process, read_end = self.start_stalled(preexec_fn=no_core)
                start = time.monotonic()
                reader = threading.Thread(
                    target=read_until_then_stall,
                    args=(read_end, 256, 0.02, start + 1.0, []))
                reader.start()
                os.kill(process.program, sig)
                code, took = self.wait_from(process, start)
                reader.join()
                os.close(read_end)
                self.assertEqual(-sig, code)
                self.assertLess(took, 0.6)

    def start_in_a_long_pause(self, delay, at_least):
        """randecho with a seed whose first pause lasts `at_least` ms or
        more, once its first line is out: (process, the time that line
        came, the pause in ms, the seed, what each stream's pipe has given,
        by descriptor)."""
        seed, pause = seed_with_a_long_first_pause(
            delay, at_least, 1 + len(self.PAUSE_ARGS))
        env = tagged_environment(TEST_LOOPS="2", TEST_DELAY=str(delay),
                                 TEST_SEED=seed)
        process = subprocess.Popen(
            started() + self.PAUSE_ARGS, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env)
        process.program = program_pid(process, env)
        got = {process.stdout.fileno(): b"", process.stderr.fileno(): b""}
        came = self.next_bytes(got)
        return process, came, pause, seed, got

    def next_bytes(self, got):
        """Waits for bytes on the pipes of `got` and adds them there;
        returns the time they came."""
        ready, _, _ = select.select(list(got), [], [], 30)
        came = time.monotonic()
        self.assertTrue(ready, "no line within 30 s")
        for fd in ready:
            got[fd] += os.read(fd, 65536)
        return came

    @staticmethod
    def whole_streams(process, got):
        """(stdout, stderr) of `process`: what `got` holds of each, and the
        rest to their end."""
        out_fd, err_fd = process.stdout.fileno(), process.stderr.fileno()
        out, err = process.communicate(timeout=SHORT_TIMEOUT)
        return got[out_fd] + out, got[err_fd] + err

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`",
           "Ctrl+C, Ctrl+Break, the console closing (Windows)")
    def test_request_in_a_pause_ends_at_once(self):
        # 0.5 s into a pause of 2.5 s or more: randecho ends by the request
        # within 0.3 s, and writes no other line.
        for sig in STOP_SIGNALS:
            with self.subTest(signal=sig.name):
                process, came, _, _, got = self.start_in_a_long_pause(5000,
                                                                      2500)
                time.sleep(max(0.0, came + 0.5 - time.monotonic()))
                start = time.monotonic()
                os.kill(process.program, sig)
                code, took = self.wait_from(process, start)
                out, err = self.whole_streams(process, got)
                self.assertIn(code, stopped_by(sig))
                self.assertEqual(1, len(split_lines(out) + split_lines(err)),
                                 "lines written after the request")
                self.assertLess(took, 0.3)

    @shows("stopped (`SIGSTOP`) and continued")
    @posix_only("POSIX job control")
    def test_pause_interrupted_by_a_stop_is_finished(self):
        # Stopped 0.3 s into a pause of 2 s or more, for 0.8 s: the next
        # line comes as that pause ends, neither sooner nor later by the
        # time stopped, and both streams are the run's, byte for byte.
        # (Linux goes on with a pause that SIGSTOP interrupted by itself.)
        process, came, pause, seed, got = self.start_in_a_long_pause(3000,
                                                                     2000)
        time.sleep(max(0.0, came + 0.3 - time.monotonic()))
        os.kill(process.program, signal.SIGSTOP)
        time.sleep(0.8)
        os.kill(process.program, signal.SIGCONT)
        second = self.next_bytes(got)
        streams = self.whole_streams(process, got)
        self.assertEqual(0, process.returncode)
        self.assertGreater(second - came, pause / 1000 - 0.1)
        self.assertLess(second - came, pause / 1000 + 0.5)
        model = harness.readme_model()
        self.assertEqual(model(seed, "2", "3000", [executable_path()] +
                               encode(self.PAUSE_ARGS))[:2], streams)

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

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`",
           "Ctrl+C, Ctrl+Break, the console closing (Windows)")
    def test_request_with_a_live_reader_ends_as_the_line_is_written(self):
        # Lines larger than the pipe, no pauses, both streams read as they
        # come: the request ends randecho as the line in progress is
        # written, within 0.3 s, not at the end of a bound.  (Under Wine
        # about half the requests come between two lines: ten runs.)
        for sig in STOP_SIGNALS * (10 if WINDOWS else 3):
            with self.subTest(signal=sig.name):
                env = tagged_environment(TEST_LOOPS="1000000", TEST_DELAY="0")
                process = subprocess.Popen(
                    started() + self.ARGS, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=env)
                program = program_pid(process, env)
                select.select([process.stdout, process.stderr], [], [], 60)
                got = []
                reader = threading.Thread(
                    target=lambda: got.extend(live_readers(process)))
                reader.start()
                time.sleep(random.uniform(0.05, 0.2))
                start = time.monotonic()
                os.kill(program, sig)
                process.program = program
                code, took = self.wait_from(process, start)
                reader.join()
                self.assertIn(code, stopped_by(sig))
                self.assert_lines(got[0], got[1], self.ARGS)
                self.assertLess(took, 0.3)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @posix_only("POSIX job control")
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
                self.assertEqual(-signal.SIGTERM,
                                 process.wait(timeout=SHORT_TIMEOUT))
                self.assert_lines(bytes(data), b"", self.ARGS)


def run_on_a_terminal(args, env):
    """Starts randecho on a new pseudo-terminal as its session's
    foreground job, both streams on the terminal: NOFLSH set (else the
    terminal itself throws its queued output away on Ctrl+C), no echo, and
    no output processing, so that the bytes arrive as written.  Returns
    (pid, the terminal's master end)."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            attributes = termios.tcgetattr(1)
            attributes[1] &= ~termios.OPOST
            attributes[3] &= ~termios.ECHO
            attributes[3] |= termios.NOFLSH
            termios.tcsetattr(1, termios.TCSANOW, attributes)
            command = started() + encode(args)
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    return pid, master


def terminal_bytes_waiting(master):
    """Bytes that the terminal of `master` holds for its reader to take
    next."""
    count = bytearray(4)
    fcntl.ioctl(master, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


def read_terminal_at_pace(master, chunk, every, data, gaps):
    """Reads `chunk` bytes from terminal `master` every `every` seconds
    into `data`, until the terminal's other end is closed; appends each gap
    between two reads to `gaps`."""
    last = time.monotonic()
    while True:
        try:
            piece = os.read(master, chunk)
        except OSError:  # EIO: the other end is closed, all read
            return
        if not piece:
            return
        data += piece
        now = time.monotonic()
        gaps.append(now - last)
        last = now
        time.sleep(every)


@posix_only("POSIX terminals")
class TerminalStopTest(Case):
    """Ctrl+C as a terminal sends it, the interrupt character typed, to
    randecho writing lines larger than the terminal holds.  A
    pseudo-terminal tells its writer nothing of its reader's progress but
    what a write takes, and that only in steps of about 3.5 KiB: its
    queue reads 0, and a write of any size waits for the next step."""

    ARGS = ["x" * 100000, "y"]

    def interrupt(self, chunk, every=0.02):
        """Types Ctrl+C once the terminal is full, then reads `chunk` bytes
        every `every` seconds: (exit status, seconds from the Ctrl+C to the
        end, what was read, the longest gap between two reads)."""
        env = environment(TEST_LOOPS="1000", TEST_DELAY="1")
        pid, master = run_on_a_terminal(self.ARGS, env)
        deadline = time.monotonic() + 60
        while terminal_bytes_waiting(master) < 4000:
            self.assertLess(time.monotonic(), deadline,
                            "the terminal never filled")
            time.sleep(0.05)
        time.sleep(0.2)
        data = bytearray()
        gaps = [0.0]
        reader = threading.Thread(target=read_terminal_at_pace,
                                  args=(master, chunk, every, data, gaps))
        os.write(master, termios.tcgetattr(master)[6][termios.VINTR])
        start = time.monotonic()
        reader.start()
        status = os.waitpid(pid, 0)[1]
        took = time.monotonic() - start
        reader.join()
        os.close(master)
        return status, took, bytes(data), max(gaps)

    def assert_stopped_by_ctrl_c(self, status):
        self.assertTrue(os.WIFSIGNALED(status) and
                        os.WTERMSIG(status) == signal.SIGINT,
                        "ended with status %#x" % status)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    def test_reader_at_the_terminal_pace_receives_whole_lines(self):
        # 4 KiB every 20 ms: each read frees a step.  A run in which the
        # machine held the reader back 0.35 s (two looks may then see no
        # step) is run again.
        for attempt in range(3):
            status, _, data, longest_gap = self.interrupt(4096)
            if longest_gap < 0.35:
                break
        else:
            self.skipTest("the machine held the reader back 0.35 s in 3 "
                          "runs")
        self.assert_stopped_by_ctrl_c(status)
        self.assert_lines(data, b"", self.ARGS)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    def test_slow_reader_of_a_terminal_holds_the_stop_up_no_longer(self):
        # 40 bytes every 20 ms: the terminal shows a step about every 1.5 s,
        # so randecho ends 0.4 to 0.6 s after the last step it saw (within
        # 1.0 s of the Ctrl+C; 1.6 s on a loaded machine), and the lines
        # before the one it cut are whole.
        status, took, data, _ = self.interrupt(40)
        self.assert_stopped_by_ctrl_c(status)
        self.assertGreaterEqual(took, 0.4 - 0.02)
        self.assertLess(took, 1.6)
        *whole, cut = data.split(b"\r\n")
        pool = harness.candidates(self.ARGS)
        self.assertLessEqual(set(whole), pool)
        self.assertTrue(any(line.startswith(cut) for line in pool))


def live_readers(process):
    """Reads both streams of `process`, stderr slowly; returns (stdout,
    stderr) once both have ended."""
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


@posix_only("GNU timeout and the wrapper send POSIX signals; "
            "Wine makes a Ctrl+C of a SIGINT to its own process only")
class StopThroughToolsTest(Case):
    """The ways harnesses stop a child send a request more than once:
    GNU timeout signals the child and then its whole group; a wrapper
    forwards a Ctrl+C that the terminal sent to the child as well."""

    ARGS = ["L" * 100 * 1024, "M" * 100 * 1024, "short"]

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    @needs_tool("timeout", "(GNU)")
    def test_gnu_timeout_never_cuts_a_line(self):
        env = environment(TEST_LOOPS="1000000", TEST_DELAY="3")
        for sig in ("INT", "TERM", "HUP"):
            for preserve in ([], ["--preserve-status"]):
                for attempt in range(20):
                    process = subprocess.Popen(
                        ["timeout"] + preserve + ["-s", sig, "0.1"] +
                        started() + self.ARGS, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=env)
                    out, err = live_readers(process)
                    code = process.wait(timeout=SHORT_TIMEOUT)
                    with self.subTest(signal=sig, preserve=preserve,
                                      attempt=attempt):
                        number = getattr(signal, "SIG" + sig)
                        self.assertEqual(128 + number if preserve else 124,
                                         code)
                        self.assert_lines(out, err, self.ARGS)

    @shows("`SIGINT`, `SIGTERM` or `SIGHUP`")
    def test_request_forwarded_by_a_wrapper(self):
        # The wrapper and randecho share a process group, as in a
        # terminal's foreground job; the Ctrl+C reaches both, and the
        # wrapper passes its own on.
        # It says on the descriptor named first when its handler is in
        # place; the Ctrl+C comes once randecho has written, so that both
        # have theirs.
        env = environment(TEST_LOOPS="1000000", TEST_DELAY="3")
        for attempt in range(20):
            ready_read, ready_write = os.pipe()
            process = subprocess.Popen(
                helper_program("forward_sigint.py") + [str(ready_write)] +
                started() + self.ARGS, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=env, start_new_session=True,
                pass_fds=(ready_write,))
            os.close(ready_write)
            ready = os.read(ready_read, 5)
            os.close(ready_read)
            self.assertEqual(b"ready", ready, "the wrapper did not start")
            select.select([process.stdout, process.stderr], [], [],
                          SHORT_TIMEOUT)
            os.killpg(process.pid, signal.SIGINT)
            out, err = live_readers(process)
            code = process.wait(timeout=SHORT_TIMEOUT)
            with self.subTest(attempt=attempt):
                self.assertEqual(128 + signal.SIGINT, code)
                self.assert_lines(out, err, self.ARGS)


@posix_only("POSIX signal dispositions")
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
        return process.wait(timeout=SHORT_TIMEOUT), sent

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

    @shows("a stop signal that the parent ignores")
    def test_ignored_signal_sent_throughout_start_up(self):
        # For about 3 s, and at least 30 starts (hundreds where a start is
        # quick), each under a stream of the signal.
        deadline = time.monotonic() + 3
        runs = 0
        while time.monotonic() < deadline or runs < 30:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                self.assertEqual(0, self.run_under_fire(sig)[0], sig.name)
                runs += 1

    @shows("a stop signal that the parent ignores")
    @needs_strace
    @unsanitized("the sanitizers' runtime sets signal dispositions of its "
                 "own")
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


if __name__ == "__main__":
    harness.main()
