#!/usr/bin/env python3
"""randecho-plan against randecho: for seeds drawn as harnesses draw them
and the settings' edge texts, each stream of a run is its plan byte for
byte and each pause the plan's; the plan is the README's model; a client
in another language than the suite's compares them as users do; a plan
that cannot be made or written says so and leaves no file that looks
complete.

    tests/e2e/test_plan.py --binary build/randecho --plan build/randecho-plan
"""

import json
import os
import resource
import shutil
import subprocess
import tempfile

import harness
from harness import (Case, LONG_TIMEOUT, OPTIONS, SHORT_TIMEOUT, SOURCE_DIR,
                     WINDOWS, encode, environment, executable_path, host_only,
                     native_path, needs_helper, needs_pause_trace, needs_tool,
                     plan_started, posix_only, readme_model, run,
                     seeds_drawn_as_harnesses_draw_them, traced_pauses)

# Arguments that every target carries: quotes and backslashes test the
# Windows split of the command line, an option's look that the plan takes
# them after "--".
ARGS = ["a", "é", "😀 grin", "", "日本語", "x" * 300, "a", "--help",
        'say "hi"', "back\\slash\\", 'a\\\\"b', "tab\there", " two  spaces "]
# Bytes that are not UTF-8 exist only in POSIX command lines.
POSIX_ARGS = [b"\xff\xfe", b"cut \xe2\x82", b"\xed\xa0\x80"]


def plan(args, settings, options=(), **popen):
    """Runs randecho-plan with the settings alone in the environment's
    TEST_ variables; returns the finished process."""
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams.update(popen)
    return subprocess.run(plan_started() + list(options) + ["--"] +
                          encode(args), env=environment(**settings),
                          timeout=SHORT_TIMEOUT, **streams)


def plan_lines(done):
    """The plan's lines as (number, stream, candidate, pause) tuples."""
    lines = done.stdout.decode("ascii").splitlines()
    return [(int(n), stream, int(k), int(ms)) for n, stream, k, ms in
            (line.split("\t") for line in lines)]


@needs_helper("plan", "randecho-plan")
class PlanTest(Case):
    def planned_streams(self, args, settings, options=()):
        """The bytes the plan gives each stream, and its lines."""
        with tempfile.TemporaryDirectory() as folder:
            files = [os.path.join(folder, name) for name in ("out", "err")]
            done = plan(args, settings,
                        ["--stdout", native_path(files[0]),
                         "--stderr", native_path(files[1])] + list(options))
            self.assertEqual(0, done.returncode, done.stderr)
            streams = []
            for name in files:
                with open(name, "rb") as f:
                    streams.append(f.read())
        return streams[0], streams[1], plan_lines(done)

    def args(self):
        return ARGS + ([] if WINDOWS else POSIX_ARGS)

    def test_runs_are_their_plans(self):
        args = self.args()
        draw, seeds = seeds_drawn_as_harnesses_draw_them(8)
        for seed in seeds:
            settings = {"TEST_SEED": seed, "TEST_LOOPS": "80",
                        "TEST_DELAY": "0"}
            with self.subTest(TEST_SEED=seed, drawn_by=draw):
                out, err, lines = self.planned_streams(args, settings)
                self.assertEqual((0, out, err),
                                 run(args, loops="80", delay="0",
                                     extra_env={"TEST_SEED": seed}))
                self.assertEqual(list(range(1, 81)),
                                 [line[0] for line in lines])

    @needs_pause_trace
    def test_pauses_are_the_plans(self):
        draw, seeds = seeds_drawn_as_harnesses_draw_them(2)
        for seed, delay in zip(seeds, ("3", "1500")):
            settings = {"TEST_SEED": seed, "TEST_LOOPS": "6",
                        "TEST_DELAY": delay}
            with self.subTest(TEST_SEED=seed, TEST_DELAY=delay,
                              drawn_by=draw):
                _, _, lines = self.planned_streams(["a", "b"], settings)
                self.assertEqual([line[3] for line in lines],
                                 traced_pauses(["a", "b"], settings, self))

    def test_plans_are_the_readme_model(self):
        """The settings' edge texts, as randecho reads them."""
        streams = readme_model()
        args = self.args()
        path = executable_path()
        cases = [("0", "?", "0"), ("-1", "", "5"), ("4294967296", "7ms", "-3"),
                 (" 12abc", " +40", "1"), ("abc", "1.9", "99999999999"),
                 ("3000000000", "-5", "?"), ("-4294967297", "60", "0x20"),
                 ("2147483648", "99", "2147483647")]
        for seed, loops, delay in cases:
            settings = {"TEST_SEED": seed, "TEST_LOOPS": loops,
                        "TEST_DELAY": delay}
            with self.subTest(**settings):
                out, err, lines = self.planned_streams(args, settings)
                model = streams(seed, loops, delay,
                                [path] + encode(args))
                self.assertEqual(model, (out, err,
                                         [line[3] for line in lines]))

    def test_the_readme_example_is_a_plan(self):
        with open(os.path.join(SOURCE_DIR, "README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("### What a seeded run will write"):]
        block = section[section.index("```console\n") + 11:]
        command, *shown = block[:block.index("```")].splitlines()
        self.assertEqual(
            "$ TEST_SEED=7 TEST_LOOPS=5 randecho-plan hello wörld", command)
        done = plan(["hello", "wörld"], {"TEST_SEED": "7", "TEST_LOOPS": "5"})
        self.assertEqual((0, shown), (done.returncode,
                                      done.stdout.decode().splitlines()))

    def test_line_0_is_the_randecho_beside_it(self):
        settings = {"TEST_SEED": "11", "TEST_LOOPS": "30", "TEST_DELAY": "0"}
        out, err, lines = self.planned_streams([], settings)
        self.assertEqual(executable_path() + b"\r\n", (out + err)[:len(
            executable_path()) + 2])
        self.assertEqual((0, out, err),
                         run([], loops="30", delay="0",
                             extra_env={"TEST_SEED": "11"}))
        out, err, _ = self.planned_streams([], settings, ["--path", "é\\x"])
        self.assertEqual({"é\\x\r\n".encode()},
                         set((out + err).splitlines(keepends=True)))

    @posix_only("symbolic links are for Linux here")
    def test_line_0_through_a_link_to_the_plan(self):
        with tempfile.TemporaryDirectory() as folder:
            link = os.path.join(folder, "randecho-plan")
            os.symlink(os.path.abspath(OPTIONS.plan), link)
            done = subprocess.run(
                harness.started(link, relay=False)
                + ["--stdout", "/dev/stdout"],
                env=environment(TEST_SEED="11", TEST_LOOPS="30",
                                TEST_DELAY="0"),
                capture_output=True, timeout=SHORT_TIMEOUT)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertIn(executable_path() + b"\r\n", done.stdout)

    def test_no_randecho_beside_it(self):
        suffix = ".exe" if WINDOWS else ""
        with tempfile.TemporaryDirectory() as folder:
            alone = os.path.join(folder, "randecho-plan" + suffix)
            shutil.copy(OPTIONS.plan, alone)
            settings = environment(TEST_SEED="1", TEST_LOOPS="3")
            command = harness.started(alone, relay=False)
            asked = subprocess.run(
                command + ["--stdout", native_path(folder + "/out")],
                env=settings, capture_output=True, timeout=SHORT_TIMEOUT)
            self.assertEqual(2, asked.returncode)
            self.assertIn(b"--path", asked.stderr)
            self.assertFalse(os.path.exists(folder + "/out"))
            # Without bytes to write, line 0 is only an index.
            text = subprocess.run(command, env=settings, capture_output=True,
                                  timeout=SHORT_TIMEOUT)
            self.assertEqual(0, text.returncode, text.stderr)
            self.assertEqual(3, len(text.stdout.splitlines()))

    def test_no_seed_no_plan(self):
        for seed in (None, "?"):
            with self.subTest(TEST_SEED=seed):
                done = plan(["a"], {"TEST_SEED": seed})
                self.assertEqual((2, b""), (done.returncode, done.stdout))
                self.assertEqual(1, len(done.stderr.splitlines()))
                self.assertIn(b"TEST_SEED", done.stderr)

    def test_bad_options_give_the_usage(self):
        for options in (["--bogus"], ["--stdout"], ["--stderr="],
                        ["--stdout", "f", "--stderr", "f"], ["-x"]):
            with self.subTest(options=options):
                done = subprocess.run(
                    plan_started() + options, capture_output=True,
                    env=environment(TEST_SEED="1"), timeout=SHORT_TIMEOUT)
                self.assertEqual((2, b""), (done.returncode, done.stdout))
                self.assertTrue(done.stderr.splitlines()[-1].startswith(
                    b"usage: randecho-plan "), done.stderr)
        done = subprocess.run(plan_started() + ["--help"],
                              capture_output=True, timeout=SHORT_TIMEOUT)
        self.assertEqual(0, done.returncode)
        self.assertTrue(done.stdout.startswith(b"usage: randecho-plan "))

    def test_a_closed_stdout_fails_the_plan(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = plan(["a"], {"TEST_SEED": "5", "TEST_LOOPS": "100000"},
                        stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(1, done.returncode)
        self.assertIn(b"standard output", done.stderr)

    @host_only("a closed descriptor would be the emulator's")
    def test_a_closed_stdout_does_not_become_a_file(self):
        """With stdout closed, the file opened next would take its
        number, and the plan's text would go into it."""
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out")
            done = plan(["a"], {"TEST_SEED": "5"}, ["--stdout", out],
                        stdout=None, preexec_fn=lambda: os.close(1))
            self.assertEqual(1, done.returncode)
            self.assertIn(b"standard output", done.stderr)
            self.assertEqual([], os.listdir(folder))

    def test_two_names_of_one_file(self):
        with tempfile.TemporaryDirectory() as folder:
            names = [native_path(os.path.join(folder, "out")),
                     native_path(os.path.join(folder, ".", "out"))]
            done = plan(["a", "b"], {"TEST_SEED": "5"},
                        ["--stdout", names[0], "--stderr", names[1]])
            self.assertEqual(2, done.returncode)
            self.assertIn(b"one file", done.stderr)
            self.assertEqual([], os.listdir(folder))

    def test_a_file_that_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = native_path(os.path.join(folder, "no", "out"))
            done = plan(["a"], {"TEST_SEED": "5"}, ["--stdout", missing])
        self.assertEqual(1, done.returncode)
        self.assertIn(missing.encode(), done.stderr)

    @host_only("resource limits are for programs of the host")
    def test_a_file_cut_short_is_removed(self):
        """A file-size limit stops the stdout file half-way: the plan
        fails and neither file is left."""
        limit = 100000

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        with tempfile.TemporaryDirectory() as folder:
            files = [os.path.join(folder, name) for name in ("out", "err")]
            done = plan(["x" * 1000], {"TEST_SEED": "5", "TEST_LOOPS": "1000"},
                        ["--stdout", files[0], "--stderr", files[1]],
                        preexec_fn=limited)
            self.assertEqual(1, done.returncode)
            self.assertIn(files[0].encode() + b": ", done.stderr)
            self.assertEqual([], os.listdir(folder))

    @needs_tool("node", "(Node.js)")
    def test_a_client_in_node(self):
        node = shutil.which("node")
        draw, seeds = seeds_drawn_as_harnesses_draw_them(2)
        for seed in seeds:
            with self.subTest(TEST_SEED=seed, drawn_by=draw), \
                    tempfile.TemporaryDirectory() as folder:
                files = [os.path.join(folder, name) for name in ("out", "err")]
                job = {"plan": plan_started(),
                       "randecho": harness.started(), "args": ARGS,
                       "seed": seed, "files": files,
                       "planFiles": [native_path(f) for f in files]}
                done = subprocess.run(
                    [node, os.path.join(SOURCE_DIR, "tests", "e2e",
                                        "plan_client.js"), json.dumps(job)],
                    env=environment(), capture_output=True,
                    timeout=LONG_TIMEOUT)
                self.assertEqual(0, done.returncode, done.stderr)


if __name__ == "__main__":
    harness.main()
