#!/usr/bin/env python3
"""The documentation against the program: the README's and the manual
page's examples run as they stand, the manual page carries the README's
rows, every promise of the README has tests that show it, the README's
table of stages is what setup installs, and every measured figure the
docs quote is that of its file in bench/results/.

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

    def manual_page(self):
        """The built manual page, its escapes turned back into text."""
        page = os.path.join(os.path.dirname(BINARY), "randecho.1")
        if not os.path.exists(page):
            self.skipTest("no manual page beside the binary")
        with open(page, encoding="ascii") as f:
            text = f.read()
        text = re.sub(r"\\\[u([0-9A-F]+)\]", lambda m: chr(int(m[1], 16)),
                      text)
        for roff, plain in (("\\[rs]", "\\"), ("\\-", "-"),
                            ("\\(aq", "'"), ("\\(mu", "×"), ("\\(en", "–"),
                            ("\\fB", ""), ("\\fR", ""), ("\\&", "")):
            text = text.replace(roff, plain)
        return text

    def test_manual_page_harness(self):
        text = self.manual_page()
        section = text[text.index("A test harness in Python"):]
        code = re.search(r"^\.EX\n(.*?)^\.EE", section, re.S | re.M).group(1)
        path = os.path.dirname(BINARY) + os.pathsep + os.environ["PATH"]
        self.run_example(code, {"PATH": path})

    def test_manual_page_has_every_row_of_the_readme(self):
        # The page takes the README's tables (cmake/readme-man.cmake):
        # each cell of each promise is there in the README's words.
        text = self.manual_page()
        readme = promises.source_text("README.md")
        for section, header in promises.README_TABLES:
            for row in promises.table_rows(readme[readme.index(section):],
                                           header):
                for cell in row:
                    cell = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", cell)
                    with self.subTest(cell=cell[:60]):
                        self.assertIn(cell.replace("`", ""), text)


class ReadmeTest(unittest.TestCase):
    """The README and the changelog against the sources they describe."""

    def test_every_promise_has_its_tests(self):
        # Marks beside the tests name the rows (promises.py).
        _, wrong = promises.shown_by()
        self.assertEqual([], wrong)

    def test_hacking_shows_the_promises_as_marked(self):
        text = promises.source_text(promises.HACKING)
        start, end = promises.hacking_table(text)
        self.assertEqual(promises.table(), text[start:end],
                         "run tests/e2e/promises.py table --update")

    def test_changelog_heads_with_the_project_version(self):
        # Each entry carries its own version: a version bump adds one.
        version = re.search(r"project\(randecho VERSION ([0-9.]+)",
                            promises.source_text("CMakeLists.txt"))[1]
        first = promises.source_text("doc/changelog.in").split("\n")[0]
        self.assertEqual("randecho (%s) unstable; urgency=medium" % version,
                         first)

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


class FiguresTest(unittest.TestCase):
    """Every measured figure that the README and HACKING quote comes from
    a file of bench/results/, which the script that measured it wrote
    (or, for by-hand.md, the one who did) with the date, the commit and
    the machine: a paragraph or list item that quotes figures names its
    file, and every number and date in it is one of that file's."""

    # A number or a date; not a part of a name ("x86-64", "UTF-8").
    FIGURE = re.compile(r"(?<![\w.,-])(\d{4}-\d\d-\d\d|\d+(?:,\d{3})*"
                        r"(?:\.\d+)?)(?![\w-]|[.,]\d)")
    RESULTS_FILE = re.compile(r"bench/results/([\w-]+\.md)")
    # What only a measurement gives, which a paragraph must not state
    # without naming its file.
    MEASURED = re.compile(r"\d (?:instructions|minutes|lines/s|lines per "
                          r"second|times the)\b")

    @staticmethod
    def blocks(text):
        """The paragraphs and list items of a Markdown text, its code
        blocks left out."""
        text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
        for paragraph in re.split(r"\n\s*\n", text):
            yield from re.split(r"\n(?=- )", paragraph)

    def test_quoted_figures_are_those_of_their_file(self):
        for doc in ("README.md", promises.HACKING):
            for block in self.blocks(promises.source_text(doc)):
                names = set(self.RESULTS_FILE.findall(block))
                with self.subTest(doc=doc, block=block[:70]):
                    if not names:
                        self.assertNotRegex(
                            block, self.MEASURED,
                            "a measured figure whose results file the "
                            "paragraph does not name")
                        continue
                    measured = set()
                    for name in names:
                        measured.update(self.FIGURE.findall(
                            promises.source_text("bench/results/" + name)))
                    self.assertEqual(
                        [], [figure for figure in self.FIGURE.findall(block)
                             if figure not in measured],
                        "figures that %s does not hold" % sorted(names))

    def test_results_say_when_at_which_commit_and_on_what(self):
        folder = os.path.join(SOURCE_DIR, "bench", "results")
        by_hand = "| figure | value | date | commit | machine | how |"
        for name in sorted(os.listdir(folder)):
            text = promises.source_text("bench/results/" + name)
            with self.subTest(name):
                if by_hand in text:
                    rows = promises.table_rows(text + "\n", "| figure |")
                    self.assertTrue(rows)
                    for row in rows:
                        self.assertRegex(row[2], r"^\d{4}-\d\d-\d\d$", row)
                        self.assertRegex(row[3], r"^[0-9a-f]{7,}", row)
                        self.assertTrue(row[4], row)
                    continue
                # Each section of figures opens with its own account.
                sections = re.split(r"^## ", text, flags=re.M)
                heads = [part for part in sections
                         if re.search(r"^- date: ", part, re.M)]
                self.assertTrue(heads, "no date, commit and machine")
                for head in heads:
                    self.assertRegex(head, r"(?m)^- date: \d{4}-\d\d-\d\d$")
                    self.assertRegex(head, r"(?m)^- commit: [0-9a-f]{7,}")
                    self.assertRegex(head, r"(?m)^- machine: \S")


if __name__ == "__main__":
    harness.main()
