#!/usr/bin/env python3
"""scripts/test.sh, run as its users run it, on stand-in stages: a copy of
test.sh, summarize.py and promises.py in a small tree whose stage commands
are stand-ins.  The CTest stages build a small CTest project; `valgrind`
on PATH reports a memcheck error; win64 ends only once the host lane has
ended (test.sh says it waits for the emulated lane, or prints its summary
without it) and fails; every test of arm64 skips; the README promises a
row whose only test skips on every stage; scripts/setup.sh stands in for
the setup, failing for the stages named in STANDIN_UNREADY.

    scripts/test_sh_test.py
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COPIED = ["scripts/test.sh", "scripts/summarize.py", "tests/e2e/promises.py"]
# Waits of the stand-ins for a condition, in seconds.
BOUND = 120

STANDINS = {
    "scripts/configure.sh": """\
        #!/bin/sh
        exec cmake -S . -B "$1"
        """,
    "scripts/setup.sh": """\
        #!/bin/sh
        for stage; do
          case " $STANDIN_UNREADY " in
            *" $stage "*)
              echo "wine-setup.sh: the step 'create the Wine prefix' failed," \\
                   "exit status 7"
              echo "wineboot: the stand-in's own words"
              exit 7 ;;
          esac
        done
        """,
    "scripts/fuzz.sh": """\
        #!/bin/sh
        echo "the fuzzers found nothing"
        """,
    "tests/packaging/package_test.sh": """\
        #!/bin/sh
        echo "the packages are sound"
        """,
    "bin/valgrind": """\
        #!/bin/sh
        for arg; do
          case $arg in --log-file=*) log=${arg#--log-file=} ;; esac
        done
        echo "==1== Invalid read of size 1, the stand-in's finding" >"$log"
        exit 99
        """,
    # The test of a late stage: waits until test.sh waits for its lane or
    # has summed up without it, then fails.
    "late.sh": """\
        #!/bin/sh
        i=0
        until grep -q '^=== \\(waiting for the emulated lane\\|summary\\)' \\
                "$STANDIN_OUTPUT"; do
          i=$((i + 1))
          [ $i -lt %d ] || { echo "the host lane never ended"; exit 2; }
          sleep 0.1
        done
        echo "the late failure"
        exit 1
        """ % (BOUND * 10),
    "CMakeLists.txt": """\
        cmake_minimum_required(VERSION 3.21)
        project(standins NONE)
        enable_testing()
        add_custom_target(randecho)
        get_filename_component(tree "${CMAKE_BINARY_DIR}" NAME)
        set(skip sh -c "echo \\"... skipped 'not on this stage'\\"")
        if(" $ENV{STANDIN_ALL_SKIP} " MATCHES " ${tree} ")
          add_test(NAME e2e.PromiseTest.test_shown COMMAND ${skip})
        else()
          add_test(NAME e2e.PromiseTest.test_shown COMMAND true)
        endif()
        add_test(NAME e2e.PromiseTest.test_skipped COMMAND ${skip})
        set_tests_properties(e2e.PromiseTest.test_shown
                             e2e.PromiseTest.test_skipped
                             PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
        if(" $ENV{STANDIN_LATE} " MATCHES " ${tree} ")
          add_test(NAME late COMMAND sh ${CMAKE_SOURCE_DIR}/late.sh)
        endif()
        """,
    "tests/e2e/test_promises.py": """\
        class PromiseTest:
            @shows("0")
            def test_shown(self):
                pass

            @shows("1")
            def test_skipped(self):
                pass
        """,
    "README.md": """\
        ### Exit status

        | code | meaning |
        |---|---|
        | 0 | shown |
        | 1 | skipped everywhere |

        ## Settings

        | variable | meaning |
        |---|---|

        | value | meaning |
        |---|---|

        ## Behaviour under faults

        | situation | behaviour |
        |---|---|

        """,
}


def make_tree(root):
    for path in COPIED:
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        shutil.copy(os.path.join(SOURCE_DIR, path), os.path.join(root, path))
    for path, text in STANDINS.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(textwrap.dedent(text))
        os.chmod(full, os.stat(full).st_mode | stat.S_IXUSR)


def run_test_sh(root, stages=(), **environment):
    """test.sh's output, and its exit status, in the tree `root`."""
    output = os.path.join(root, "output")
    env = dict(os.environ, STANDIN_OUTPUT=output,
               PATH=os.path.join(root, "bin") + os.pathsep +
               os.environ["PATH"], **environment)
    with open(output, "w") as f:
        status = subprocess.run(
            ["sh", os.path.join(root, "scripts", "test.sh"), *stages],
            stdout=f, stderr=subprocess.STDOUT, env=env,
            timeout=BOUND * 3).returncode
    with open(output) as f:
        return f.read(), status


def summary(output):
    return output[output.index("\n=== summary\n"):]


class EveryStageTest(unittest.TestCase):
    """All stages: valgrind reports an error, win64 fails late, every test
    of arm64 skips, and row 1's test skips everywhere."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        make_tree(cls.folder.name)
        cls.output, cls.status = run_test_sh(
            cls.folder.name, STANDIN_LATE="build-win64",
            STANDIN_ALL_SKIP="build-arm64")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_fails_naming_each_failure(self):
        self.assertEqual(1, self.status, self.output)
        self.assertTrue(self.output.endswith(
            "=== FAILED: valgrind, win64, arm64, promises\n"), self.output)

    def test_a_command_stage_fails_on_its_status(self):
        self.assertRegex(summary(self.output),
                         r"\nvalgrind +1 run, +0 passed, +1 failed.*FAILED\n")
        self.assertIn("the stand-in's finding", self.output)

    def test_the_summary_comes_after_both_lanes(self):
        self.assertRegex(summary(self.output),
                         r"\nwin64 +2 run, +1 passed, +1 failed.*FAILED\n")
        self.assertIn("the late failure", self.output)
        for stage in ("native", "sanitizers", "valgrind", "fuzzers", "win64",
                      "win32", "arm64", "packages"):
            with self.subTest(stage):
                self.assertEqual(1, self.output.count("=== %s started"
                                                      % stage))
                self.assertLess(self.output.index("=== %s started" % stage),
                                self.output.index("\n=== summary\n"))

    def test_a_stage_that_ran_no_test_fails(self):
        self.assertRegex(summary(self.output),
                         r"\narm64 +0 run, +0 passed, +0 failed, +2 skipped"
                         r".*FAILED\n")
        self.assertIn("--- arm64: no test ran", self.output)
        self.assertIn("skipped e2e.PromiseTest.test_shown: not on this stage",
                      summary(self.output))

    def test_a_promise_skipped_everywhere_fails_the_run(self):
        self.assertIn("--- promises: every test that shows the README row "
                      "'1' was skipped or absent on every stage", self.output)
        self.assertRegex(self.output, r"\n=== FAILED: .*promises")
        self.assertNotIn("row '0'", self.output)


class UnreadyStageTest(unittest.TestCase):
    """The emulated lane and packages, Wine's setup failing: arm64 and
    packages still run; win64 and win32 fail, showing the setup's words."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        make_tree(cls.folder.name)
        cls.output, cls.status = run_test_sh(
            cls.folder.name, ("win64", "win32", "arm64", "packages"),
            STANDIN_UNREADY="win64 win32")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_only_the_stages_that_need_it_fail(self):
        self.assertEqual(1, self.status, self.output)
        self.assertTrue(self.output.endswith("=== FAILED: win64, win32\n"),
                        self.output)
        self.assertRegex(summary(self.output),
                         r"\narm64 +1 run, +1 passed, +0 failed, +1 skipped")
        self.assertRegex(summary(self.output),
                         r"\npackages +1 run, +1 passed, +0 failed")

    def test_a_failed_setup_shows_its_step_and_output(self):
        failures = self.output[self.output.index("=== failures"):]
        for stage in ("win64", "win32"):
            with self.subTest(stage):
                shown = failures[failures.index("--- %s: " % stage):]
                self.assertRegex(shown, r"^--- %s: \S+/%s\.log\n"
                                 r"wine-setup.sh: the step 'create the Wine "
                                 r"prefix' failed, exit status 7\n"
                                 r"wineboot: the stand-in's own words\n"
                                 r"test.sh: \(the whole log of the setup: "
                                 r"\S+/setup\.log\)" % (stage, stage))


if __name__ == "__main__":
    unittest.main(verbosity=2)
