#!/usr/bin/env python3
"""promises.py's rules on a small README of its own: a copy of the script
in a tree with that README, an end-to-end suite and a unit test with
their marks, and CTest's JUnit reports of a run.

    tests/e2e/promises_test.py
"""

import os
import runpy
import shutil
import tempfile
import textwrap
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

README = """\
    ### Exit status

    | code | meaning |
    |---|---|
    | 0 | shown by an end-to-end test |
    | 1 | shown by a unit test |
    | 2 | shown by no test |

    ## Settings

    | variable | meaning |
    |---|---|
    | `TEST_LOOPS` | shown by a parameterised unit test |

    | value | meaning |
    |---|---|
    | `stdout` is `/dev/full`, a pipe | shown by a mark that is a start of it |
    | `stdout` is closed | shown by its whole first cell |

    ## Behaviour under faults

    | situation | behaviour |
    |---|---|
%s
    """

SUITE = """\
    class FaultTest:
        @shows("0")
        def test_zero(self):
            pass

        @shows("`stdout` is `/dev/full`")
        def test_full(self):
            pass

        @shows("`stdout` is closed")
        def test_closed(self):
            pass

        @shows("`stdout` is")
        def test_either(self):
            pass
    """

UNIT_TEST = """\
    // Shows: 1
    TEST(ExitTest, One) {
    }

    // Shows: `TEST_LOOPS`
    TEST_P(LoopTest, Counts) {
    }
    """


def report(*cases):
    """A JUnit report of CTest's with the (test, status) cases."""
    return "<testsuite>%s</testsuite>" % "".join(
        '<testcase name="%s" status="%s"/>' % case for case in cases)


class PromisesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        root = cls.folder.name
        os.makedirs(os.path.join(root, "tests", "e2e"))
        os.makedirs(os.path.join(root, "unit"))
        script = os.path.join(root, "tests", "e2e", "promises.py")
        shutil.copy(os.path.join(HERE, "promises.py"), script)
        # The copy, run as a module of its own: it finds the README and the
        # tests from where it lies.
        cls.promises = types.SimpleNamespace(**runpy.run_path(script))
        # The rows beyond tests are the script's own.
        beyond = "".join("    | %s | - |\n" % row
                         for row in cls.promises.NO_TEST_CAN)
        for path, text in (("README.md", README % beyond),
                           ("tests/e2e/test_faults.py", SUITE),
                           ("unit/exit_test.cc", UNIT_TEST)):
            with open(os.path.join(root, path), "w") as f:
                f.write(textwrap.dedent(text))
        cls.shown, cls.wrong = cls.promises.shown_by()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def never_ran(self, *cases):
        with tempfile.TemporaryDirectory() as results:
            with open(os.path.join(results, "native.xml"), "w") as f:
                f.write(report(*cases))
            return self.promises.never_ran(results)

    def test_marks_name_rows(self):
        self.assertEqual({
            "0": ["e2e.FaultTest.test_zero"],
            "1": ["ExitTest.One"],
            "`TEST_LOOPS`": ["LoopTest.Counts"],
            "`stdout` is `/dev/full`, a pipe": ["e2e.FaultTest.test_full"],
            "`stdout` is closed": ["e2e.FaultTest.test_closed"]},
            {row: tests for row, tests in self.shown.items() if tests})

    def test_a_row_that_no_test_shows_is_wrong(self):
        self.assertIn("no test shows the README row '2'", self.wrong)

    def test_a_mark_that_starts_two_rows_names_neither(self):
        self.assertIn("FaultTest.test_either shows '`stdout` is': it names "
                      "no README row, or more than one", self.wrong)
        self.assertEqual(2, len(self.wrong), self.wrong)

    def test_a_row_whose_tests_all_skipped_never_ran(self):
        ran = [("e2e.FaultTest.test_full", "run"),
               ("e2e.FaultTest.test_closed", "fail"),
               ("Kernels/LoopTest.Counts/avx2", "run")]
        self.assertEqual(["0", "1"], self.never_ran(
            *ran, ("e2e.FaultTest.test_zero", "notrun"),
            ("ExitTest.One", "notrun")))
        self.assertEqual(["1"], self.never_ran(
            *ran, ("e2e.FaultTest.test_zero", "run")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
