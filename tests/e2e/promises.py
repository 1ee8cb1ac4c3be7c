#!/usr/bin/env python3
"""The README's promises and the tests that show them.

A promise is a row of one of the README's tables of exit status, settings
and behaviour under faults.  A test says which rows it shows by a mark
beside it, where the test is read:

    @shows("stdout is `/dev/full`")              (an end-to-end suite)
    def test_stdout_is_dev_full(self):

    // Shows: several runs writing to one Windows console at once
    TEST(ConsoleCodePageTest, SwitchedForTheLineAndBack) {   (a unit test)

A mark names a row by its first cell, or by a start of it, ending at a
word, that no other row's first cell has.  The few rows that no test can
show are in NO_TEST_CAN, each with the reason.

    promises.py table            the rows and the tests that show them
    promises.py table --update   the same into doc/HACKING.md

After a run of every stage, scripts/summarize.py asks never_ran for the
rows whose every test was skipped or absent on every stage.
"""

import ast
import glob
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
README_TABLES = [("### Exit status", "| code |"),
                 ("## Settings", "| variable |"),
                 ("## Settings", "| value |"),
                 ("## Behaviour under faults", "| situation |")]
NO_TEST_CAN = {
    "`SIGKILL`, `TerminateProcess`":
        "nothing can wait for them, so there is nothing of randecho's "
        "to show",
    "a Windows pipe whose reader takes one stream to its end before it "
    "reads the other":
        "it describes how a harness waits for ever; a test of it would "
        "hang",
}
HACKING = "doc/HACKING.md"
TABLE_HEADER = "| README row | shown by |\n|---|---|\n"
UNIT_MARK = re.compile(r"((?:^// Shows: .*\n)+)^TEST(?:_F|_P)?\((\w+), (\w+)\)",
                       re.MULTILINE)


def source_text(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def table_rows(text, header):
    """The rows of the Markdown table that starts with `header`, as lists
    of cells."""
    table = text[text.index(header):]
    table = table[:table.index("\n\n")]
    return [line[2:-2].split(" | ") for line in table.split("\n")[2:]]


def readme_rows():
    """The first cell of every promise, in the README's order."""
    readme = source_text("README.md")
    return [row[0] for section, header in README_TABLES
            for row in table_rows(readme[readme.index(section):], header)]


def row_named(mark, rows):
    """The row that `mark` names, or None: the row whose first cell it is,
    else the one row whose first cell starts with it and a word's end."""
    if mark in rows:
        return mark
    found = [row for row in rows if row.startswith(mark) and
             re.match(r"[ ,.;:]|$", row[len(mark):])]
    return found[0] if len(found) == 1 else None


def e2e_marks():
    """(test, mark) for each mark of the end-to-end suites, the test as
    Class.method."""
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", "e2e",
                                              "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read())
        for cls in tree.body:
            if not isinstance(cls, ast.ClassDef):
                continue
            for method in cls.body:
                for decorator in getattr(method, "decorator_list", []):
                    if isinstance(decorator, ast.Call) and \
                            getattr(decorator.func, "id", "") == "shows":
                        for arg in decorator.args:
                            yield "%s.%s" % (cls.name, method.name), arg.value


def unit_marks():
    """(test, mark) for each mark of the unit tests, the test as
    Suite.Name."""
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "*", "*_test.cc"))):
        with open(path, encoding="utf-8") as f:
            for comments, suite, name in UNIT_MARK.findall(f.read()):
                for line in comments.splitlines():
                    yield "%s.%s" % (suite, name), line[len("// Shows: "):]


def shown_by():
    """({row: [tests that show it]}, [what is wrong with the marks])."""
    rows = readme_rows()
    shown = {row: [] for row in rows}
    wrong = ["README rows share the first cell %r" % row
             for row in set(rows) if rows.count(row) > 1]
    for kind, marks in (("e2e", e2e_marks()), ("unit", unit_marks())):
        for test, mark in marks:
            row = row_named(mark, rows)
            if row is None:
                wrong.append("%s shows %r: it names no README row, or more "
                             "than one" % (test, mark))
            else:
                shown[row].append(("e2e." if kind == "e2e" else "") + test)
    for row in rows:
        if not shown[row] and row not in NO_TEST_CAN:
            wrong.append("no test shows the README row %r" % row)
        if shown[row] and row in NO_TEST_CAN:
            wrong.append("the README row %r is shown by %s, yet said to be "
                         "beyond tests" % (row, shown[row]))
    for row in NO_TEST_CAN:
        if row not in shown:
            wrong.append("NO_TEST_CAN names %r, which is no README row"
                         % row)
    return shown, wrong


def table():
    """The Markdown table of the rows and the tests that show them."""
    shown, _ = shown_by()
    lines = []
    for row, tests in shown.items():
        proof = ", ".join("`%s`" % t for t in tests) if tests else \
            "none: " + NO_TEST_CAN.get(row, "?")
        lines.append("| %s | %s |\n" % (row, proof))
    return TABLE_HEADER + "".join(lines)


def hacking_table(text):
    """The span of HACKING's table of promises in `text`."""
    start = text.index(TABLE_HEADER)
    return start, text.index("\n\n", start) + 1


def update_hacking():
    text = source_text(HACKING)
    start, end = hacking_table(text)
    with open(os.path.join(SOURCE_DIR, HACKING), "w", encoding="utf-8") as f:
        f.write(text[:start] + table() + text[end:])


def ran(results):
    """The tests that ran (passed or failed) in some stage's JUnit report
    in `results`."""
    names = set()
    for report in glob.glob(os.path.join(results, "*.xml")):
        for case in ElementTree.parse(report).getroot().iter("testcase"):
            if case.get("status") != "notrun":
                names.add(case.get("name"))
    return names


def reported_as(test, name):
    """Whether CTest's `name` is `test` or, for a parameterised unit test,
    one of its instances (Prefix/Suite.Name/Parameter, and the parameter's
    value after "  # GetParam() = ")."""
    return re.fullmatch(r"(\w+/)?%s(/\w+)?(  # GetParam\(\) = .*)?"
                        % re.escape(test), name)


def never_ran(results):
    """The rows with tests, none of which ran on any stage."""
    shown, _ = shown_by()
    names = ran(results)
    return [row for row, tests in shown.items()
            if tests and not any(reported_as(t, n) for t in tests
                                 for n in names)]


def main(args):
    if args[:1] == ["table"]:
        if args[1:] == ["--update"]:
            update_hacking()
        else:
            sys.stdout.write(table())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
