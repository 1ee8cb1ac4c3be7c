#!/usr/bin/env python3
"""summarize.py against what CTest really writes: a small project whose
tests fail in every way a test can (an assertion, a crash, a time-out, a
program that does not exist), run by CTest as scripts/test.sh runs it.

    scripts/summarize_test.py
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))

PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.21)
    project(failures NONE)
    enable_testing()
    add_test(NAME fails COMMAND sh -c "echo the assertion; exit 1")
    add_test(NAME crashes COMMAND sh -c "echo before the crash; kill -SEGV $$")
    add_test(NAME hangs COMMAND sh -c "echo before the hang; exec sleep 60")
    set_tests_properties(hangs PROPERTIES TIMEOUT 1)
    add_test(NAME missing COMMAND /no/such/program)
    add_test(NAME skips COMMAND sh -c "echo \\"... skipped 'no reason here'\\"")
    set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
    add_test(NAME passes COMMAND true)
    """)


class SummaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        root = cls.folder.name
        source, build = os.path.join(root, "source"), os.path.join(root, "b")
        results = os.path.join(root, "results")
        os.makedirs(source)
        os.makedirs(results)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", build],
                       capture_output=True, check=True)
        with open(os.path.join(results, "native.log"), "w") as log:
            subprocess.run(["ctest", "--test-dir", build, "-j", "2",
                            "--output-junit",
                            os.path.join(results, "native.xml")],
                           stdout=log, stderr=subprocess.STDOUT)
        with open(os.path.join(results, "stages"), "w") as f:
            f.write("native ctest_stage FAILED 3 2\n"
                    "valgrind command_stage FAILED 1 1\n")
        with open(os.path.join(results, "valgrind.log"), "w") as f:
            f.write("the memcheck report\n")
        cls.done = subprocess.run(
            [sys.executable, os.path.join(SCRIPTS, "summarize.py"), results,
             "native", "valgrind", "win64"],
            capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_failure_shows_its_name_ending_and_output(self):
        out = self.done.stdout
        for name, ending, output in (
                ("fails", "Failed", "the assertion"),
                ("crashes", "Exception: SegFault", "before the crash"),
                ("hangs", "Timeout", "before the hang"),
                ("missing", "Not Run", "Unable to find executable")):
            with self.subTest(name):
                self.assertRegex(out, r"--- native: %s \(%s[^)]*\)\n%s"
                                 % (name, ending, output))

    def test_a_stage_without_tests_shows_its_log(self):
        self.assertIn("--- valgrind: ", self.done.stdout)
        self.assertIn("the memcheck report", self.done.stdout)

    def test_counts_and_status(self):
        self.assertEqual(1, self.done.returncode)
        self.assertIn("native        5 run,    1 passed,   4 failed,   1 "
                      "skipped  (3 s, processor 2 s)  FAILED", self.done.stdout)
        self.assertIn("skipped skips: no reason here", self.done.stdout)
        self.assertTrue(self.done.stdout.rstrip().endswith(
            "=== FAILED: native, valgrind"), self.done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
