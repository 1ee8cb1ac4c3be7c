#!/usr/bin/env python3
"""The draws: TEST_SEED replays a run, the README's model of the generator
predicts each stream's bytes and every pause, seeds drawn as harnesses
draw them are runs of their own, and runs seeded by the system share
streams, candidates and pauses as the draws say.

    tests/e2e/test_seeds.py --binary build/randecho [Class.test ...]
"""

import subprocess
import tempfile

import harness
from harness import (shows, Case, candidates, encode, executable_path,
                     needs_pause_trace, needs_strace, readme_model, run,
                     seeds_drawn_as_harnesses_draw_them, split_lines, started,
                     traced_environment, traced_pauses)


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

    @shows("`TEST_SEED`")
    def test_same_seed_same_bytes(self):
        args = self.POOLS["many candidates"]
        first = self.seeded("424242", args)
        self.assertEqual(first, self.seeded("424242", args))
        self.assertNotEqual(first, self.seeded("424243", args))

    @shows("`TEST_SEED`")
    def test_settings(self):
        args = self.POOLS["many candidates"]
        streams = readme_model()
        for value in (None, "?"):
            with self.subTest(TEST_SEED=value):
                # Seeded by the system (RunSeed): two runs differ.
                self.assertNotEqual(self.seeded(value, args),
                                    self.seeded(value, args))
            with self.assertRaises(ValueError):  # nothing to predict
                streams(value, "200", "0", [executable_path()])
        def predicted(value):
            return streams(value, "200", "0",
                           [executable_path()] + encode(args))[:2]
        # Texts of one number modulo 2^32 are one seed: each run is the
        # model's, and the model gives both texts of a pair one run.
        for same in (("-1", "4294967295"), ("4294967296", "0"),
                     ("-2147483648", "2147483648")):
            self.assertEqual(*(predicted(value) for value in same))
        for value in ("0", "-1", "4294967295", "4294967296", "-2147483648",
                      "2147483648", "3000000000", "-4294967297", " 12abc",
                      "abc"):
            with self.subTest(TEST_SEED=value):
                code, out, err = self.seeded(value, args)
                self.assertEqual((0, *predicted(value)), (code, out, err))

    @shows("`TEST_SEED`")
    def test_seeds_drawn_as_harnesses_draw_them(self):
        """Harnesses draw seeds as random 32-bit numbers: each is a run of
        its own, the model's, and plays again."""
        # Half of such seeds are above 2^31 - 1: 12 of them leave none
        # there once in 4,096 draws.
        draw, seeds = seeds_drawn_as_harnesses_draw_them(12)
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

    @needs_pause_trace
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


@needs_strace
class SeedSourceTest(Case):
    """The system is asked for a seed only by a run without one."""

    def getrandom_calls(self, seed):
        with tempfile.NamedTemporaryFile() as trace:
            done = subprocess.run(
                ["strace", "-qq", "-o", trace.name, "-e", "trace=getrandom"]
                + started() + ["a"], capture_output=True,
                timeout=harness.SHORT_TIMEOUT,
                env=traced_environment(TEST_LOOPS="1", TEST_DELAY="0",
                                       TEST_SEED=seed))
            if done.returncode != 0 and not done.stdout + done.stderr:
                self.skipTest("ptrace is not allowed here")
            with open(trace.name) as f:
                return f.read().count("getrandom(")

    def test_a_seeded_run_asks_for_no_seed(self):
        # The C library may ask for random bytes of its own at start: the
        # seed is the one call more of a run without TEST_SEED.
        unseeded = self.getrandom_calls(None)
        for seed in ("7", "?"):
            with self.subTest(TEST_SEED=seed):
                self.assertEqual(unseeded - (seed != "?"),
                                 self.getrandom_calls(seed))


class DrawTest(Case):
    """The draws as the program uses them, over runs seeded by the system."""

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

    @shows("`TEST_DELAY`")
    @needs_strace
    def test_pauses_cover_the_range_below_the_bound(self):
        pauses = traced_pauses(["x"], {"TEST_LOOPS": "300",
                                       "TEST_DELAY": "3"}, self)
        self.assertEqual(300, len(pauses))
        self.assertEqual({0, 1, 2}, set(pauses))


if __name__ == "__main__":
    harness.main()
