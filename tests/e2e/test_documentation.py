#!/usr/bin/env python3
"""The documentation against the program: the README's and the manual
page's examples run as they stand, every promise of the README has tests
that show it, and the README's table of stages is what setup installs.

    tests/e2e/test_documentation.py --binary build/randecho [Class.test ...]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import harness
import promises
from harness import (BINARY, Case, LONG_TIMEOUT, SOURCE_DIR, environment,
                     host_only)


@host_only("the examples start randecho as a program of this host")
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
                                  env=env, capture_output=True,
                                  timeout=LONG_TIMEOUT)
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
                done = subprocess.run(step, capture_output=True,
                                      timeout=LONG_TIMEOUT)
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


class ReadmeTest(unittest.TestCase):
    """The README against the sources it describes."""

    def test_every_promise_has_its_tests(self):
        # Marks beside the tests name the rows (promises.py).
        _, wrong = promises.shown_by()
        self.assertEqual([], wrong)

    def test_hacking_shows_the_promises_as_marked(self):
        text = promises.source_text(promises.HACKING)
        start, end = promises.hacking_table(text)
        self.assertEqual(promises.table(), text[start:end],
                         "run tests/e2e/promises.py table --update")

    def test_stage_needs_are_what_setup_installs(self):
        for stage, what, needs in promises.table_rows(
                promises.source_text("README.md"),
                "| stage | what | Debian packages it needs"):
            with self.subTest(stage=stage):
                listed = subprocess.run(
                    ["sh", os.path.join(SOURCE_DIR, "scripts", "setup.sh"),
                     "--needs", stage], capture_output=True, text=True,
                    check=True).stdout.split("\n")
                packages = {line.split()[0] for line in listed if line}
                self.assertEqual(packages,
                                 set(re.findall(r"`([^`]+)`", needs)))


if __name__ == "__main__":
    harness.main()
