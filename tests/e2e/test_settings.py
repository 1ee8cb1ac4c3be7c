#!/usr/bin/env python3
"""TEST_LOOPS and TEST_DELAY as the README's settings tables read them:
the number of lines, the bound of the pauses, the built-in values.

    tests/e2e/test_settings.py --binary build/randecho [Class.test ...]
"""

import random
import time

import harness
from harness import (shows, Case, encode, executable_path, needs_strace,
                     readme_model, run, traced_lines)


class SettingsTest(Case):
    @shows("0",
           "`TEST_LOOPS`",
           "unset, `?`",
           "`10`, ` 10`, `+10`, `10ms`",
           "`1.9`",
           "empty, `abc`, `??`, `0x20`, `0`",
           "`-5`")
    def test_loops_table(self):
        rows = [(None, 128), ("?", 128), ("", 0), ("10", 10), (" 10", 10),
                ("+10", 10), ("10ms", 10), ("1.9", 1), ("0x20", 0),
                ("abc", 0), ("??", 0), ("-5", 0)]
        for value, lines in rows:
            with self.subTest(TEST_LOOPS=value):
                code, out, err = run(["x"], loops=value, delay="0")
                self.assertEqual(0, code)
                self.assert_lines(out, err, ["x"], count=lines)

    @shows("`TEST_DELAY`")
    def test_small_delays_run_at_full_speed(self):
        # Within 10 s: 300 lines take a few seconds under the slowest
        # emulator; pauses below the built-in bound (125 ms on average)
        # would take 37 s.
        for value in ["0", "1", "", "abc", "-5"]:
            with self.subTest(TEST_DELAY=value):
                start = time.monotonic()
                code, out, err = run(["x"], loops="300", delay=value)
                self.assertEqual(0, code)
                self.assert_lines(out, err, ["x"], count=300)
                self.assertLess(time.monotonic() - start, 10)

    @shows("`TEST_DELAY`")
    def test_pauses_of_a_second_and_more_are_whole(self):
        # Harnesses set bounds above a second.  A run takes at least its
        # pauses: a seed drawn as harnesses draw them, among those whose
        # three pauses below 2 s hold one of a second or more and take at
        # most 3 s in all.
        streams = readme_model()
        draw = random.SystemRandom()
        while True:
            seed = str(draw.getrandbits(32))
            pauses = streams(seed, "3", "2000",
                             [executable_path()] + encode(["x"]))[2]
            if max(pauses) >= 1000 and sum(pauses) <= 3000:
                break
        start = time.monotonic()
        code, out, err = run(["x"], loops="3", delay="2000",
                             extra_env={"TEST_SEED": seed})
        took = time.monotonic() - start
        self.assertEqual(0, code)
        self.assertGreaterEqual(took, sum(pauses) / 1000,
                                "TEST_SEED=%s, pauses %s ms" % (seed, pauses))

    @shows("`TEST_LOOPS`", "empty, `abc`, `??`, `0x20`, `0`")
    def test_zero_loops_ends_at_once(self):
        for value in ["0", "-5"]:
            with self.subTest(TEST_LOOPS=value):
                code, out, err = run(["x"], loops=value, delay=None)
                self.assertEqual((0, b"", b""), (code, out, err))

    @shows("`TEST_DELAY`")
    @needs_strace
    def test_pause_after_every_line_below_the_built_in_bound(self):
        # A line is one write, text and CR LF; the call after it is its
        # pause.
        lines = traced_lines(["x"], {"TEST_LOOPS": "3"}, self)
        self.assertEqual(3, len(lines), lines)
        for write, ms in lines:
            self.assertRegex(write, r'^write\([12], ".*\\r\\n", \d+\)')
            self.assertLess(ms, 250, write)


if __name__ == "__main__":
    harness.main()
