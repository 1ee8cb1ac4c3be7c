#!/usr/bin/env python3
"""summarize.py RESULTS STAGE...: the closing summary of scripts/test.sh,
which names every stage it has, in its order.

RESULTS holds `stages` (one line per stage: name, kind, ok or FAILED,
seconds, and the processor time of its processes in seconds) and each
stage's logs: NAME.build.log (configure and build),
NAME.log (CTest's output, or the stage command's) and, for a CTest stage,
its JUnit report NAME.xml.  Prints one line per stage with the tests run,
passed, failed and skipped, each skip with its reason, and a total; then
each failure whole: every failed test by name, how it ended (failed,
crashed, timed out, not run) and its output, or the log of a stage that
failed before its tests or has no tests of its own.  After a run of
every stage, it also fails on a README promise whose every test was
skipped or absent on every stage (tests/e2e/promises.py).  Exits 1 when
a stage failed or ran no test.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))), "tests", "e2e"))
import promises  # noqa: E402

SKIP_REASONS = [re.compile(r"\.\.\. skipped ['\"](.*)['\"]"),  # unittest
                re.compile(r"Skipped\n(.+)"),                # GoogleTest
                re.compile(r"^SKIP: (.*)$", re.MULTILINE)]   # scripts
# The JUnit report calls a test "notrun" both when the test skipped itself
# and when CTest could not start it (a missing program): only these are
# skips.
SKIPPED_BY_TEST = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")
# How CTest says that a test ended, in its log:
#   12/98 Test #12: e2e.StopTest.test_x ....Subprocess aborted***Exception:   0.01 sec
CTEST_OUTCOME = re.compile(r"^\s*\d+/\d+ Test +#\d+: (\S+) \.*\s*(.*?)\s+"
                           r"([\d.]+) sec$", re.MULTILINE)


def skip_reason(output):
    for pattern in SKIP_REASONS:
        match = pattern.search(output or "")
        if match:
            return match.group(1).strip()
    return "no reason given"


def ctest_results(path):
    """(run, passed, [(test, output)] failed, [(test, skip reason)]) of a
    JUnit report."""
    run = passed = 0
    failed, skips = [], []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name, output = case.get("name"), case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if skipped is not None and \
                skipped.get("message", "").startswith(SKIPPED_BY_TEST):
            skips.append((name, skip_reason(output)))
            continue
        run += 1
        if case.get("status") == "run":
            passed += 1
        else:
            failed.append((name, output))
    return run, passed, failed, skips


def ctest_outcomes(log):
    """{test: how CTest says it ended, with its seconds} from a CTest log."""
    if not os.path.exists(log):
        return {}
    with open(log, errors="replace") as f:
        return {m.group(1): "%s, %s s" % (
            re.sub(r"\*+", " ", m.group(2)).strip(": ") or "?", m.group(3))
                for m in CTEST_OUTCOME.finditer(f.read())}


def read_log(path):
    with open(path, errors="replace") as f:
        return f.read()


def stage_failures(results, name, failed, run):
    """The text that shows a broken stage's failures whole."""
    log = os.path.join(results, name + ".log")
    build_log = os.path.join(results, name + ".build.log")
    shown = []
    if run == 0:
        shown.append("--- %s: no test ran; the whole log is %s" % (name, log))
    elif failed:
        outcomes = ctest_outcomes(log)
        for test, output in failed:
            shown.append("--- %s: %s (%s)\n%s" % (
                name, test, outcomes.get(test, "failed"),
                output.rstrip() or "(no output)"))
        shown.append("--- %s: the whole CTest log is %s" % (name, log))
    elif os.path.exists(log):
        shown.append("--- %s: %s\n%s" % (name, log, read_log(log).rstrip()))
    elif os.path.exists(build_log):
        shown.append("--- %s: configure or build failed: %s\n%s"
                     % (name, build_log, read_log(build_log).rstrip()))
    else:
        shown.append("--- %s: failed before it wrote a log" % name)
    return shown


def main(results, all_stages):
    totals = [0, 0, 0, 0]
    broken, lines, failures = [], [], []
    with open(os.path.join(results, "stages")) as f:
        stages = sorted((line.split() for line in f),
                        key=lambda fields: all_stages.index(fields[0]))
    for name, kind, status, seconds, *cpu in stages:
        report = os.path.join(results, name + ".xml")
        if kind == "ctest_stage" and os.path.exists(report):
            run, passed, failed, skips = ctest_results(report)
        else:  # one test: the stage's command
            run, passed, failed, skips = 1, int(status == "ok"), [], []
        if status != "ok" or failed or run == 0:
            broken.append(name)
            failures += stage_failures(results, name, failed, run)
        for i, n in enumerate((run, passed, run - passed, len(skips))):
            totals[i] += n
        lines.append("%-10s %4d run, %4d passed, %3d failed, %3d skipped"
                     "  (%s s%s)%s" % (name, run, passed, run - passed,
                                       len(skips), seconds,
                                       ", processor %s s" % cpu[0] if cpu
                                       else "",
                                       "  FAILED" if name in broken else ""))
        for test, reason in skips:
            lines.append("             skipped %s: %s" % (test, reason))
    if [fields[0] for fields in stages] == all_stages:
        unshown = promises.never_ran(results)
        for row in unshown:
            failures.append("--- promises: every test that shows the README "
                            "row %r was skipped or absent on every stage"
                            % row)
        if unshown:
            broken.append("promises")
    if failures:
        print("\n=== failures")
        print("\n".join(failures))
    print("\n=== summary")
    print("\n".join(lines))
    print("%-10s %4d run, %4d passed, %3d failed, %3d skipped"
          % ("total", *totals))
    if broken:
        print("=== FAILED: %s" % ", ".join(broken))
        return 1
    print("=== all tests passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
