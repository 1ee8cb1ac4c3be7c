#!/usr/bin/env python3
"""summarize.py RESULTS: the closing summary of scripts/test.sh.

RESULTS holds `stages` (one line per stage: name, kind, ok or FAILED,
seconds) and, for each CTest stage, its JUnit report NAME.xml.  Prints one
line per stage with the tests run, passed, failed and skipped, each skip
with its reason, and a total; exits 1 when a stage failed or ran no test.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

SKIP_REASONS = [re.compile(r"\.\.\. skipped ['\"](.*)['\"]"),  # unittest
                re.compile(r"Skipped\n(.+)"),                # GoogleTest
                re.compile(r"^SKIP: (.*)$", re.MULTILINE)]   # scripts


def skip_reason(output):
    for pattern in SKIP_REASONS:
        match = pattern.search(output or "")
        if match:
            return match.group(1).strip()
    return "no reason given"


def ctest_counts(path):
    """(run, passed, failed, [(test, skip reason)]) of a JUnit report."""
    run = passed = failed = 0
    skips = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status")
        if status == "notrun" or case.find("skipped") is not None:
            skips.append((case.get("name"),
                          skip_reason(case.findtext("system-out"))))
            continue
        run += 1
        if status == "run":
            passed += 1
        else:
            failed += 1
    return run, passed, failed, skips


def main(results):
    totals = [0, 0, 0, 0]
    broken = []
    lines = []
    with open(os.path.join(results, "stages")) as stages:
        for line in stages:
            name, kind, status, seconds = line.split()
            report = os.path.join(results, name + ".xml")
            if kind == "ctest_stage" and os.path.exists(report):
                run, passed, failed, skips = ctest_counts(report)
            else:  # one test: the stage's command
                run, passed, failed, skips = 1, int(status == "ok"), \
                    int(status != "ok"), []
            if status != "ok" or failed or run == 0:
                broken.append(name)
            for i, n in enumerate((run, passed, failed, len(skips))):
                totals[i] += n
            lines.append("%-10s %4d run, %4d passed, %3d failed, %3d skipped"
                         "  (%s s)%s" % (name, run, passed, failed,
                                         len(skips), seconds,
                                         "" if status == "ok" else "  FAILED"))
            for test, reason in skips:
                lines.append("             skipped %s: %s" % (test, reason))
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
    sys.exit(main(sys.argv[1]))
