#!/usr/bin/env python3
"""What only Windows has: the command line as CommandLineToArgvW splits it
(and a copy of randecho for which it fails), and the console, its code
page switched for each line and left as it was found.

    tests/e2e/test_windows.py --binary build/randecho [Class.test ...]
"""

import os
import re
import shlex
import subprocess
import time

import harness
from harness import (shows, BINARY, Case, LONG_TIMEOUT, OPTIONS, RUNNER,
                     executable_path, native_path, needs_helper, needs_tool,
                     run, split_lines, windows_only)


class WindowsCommandLineTest(Case):
    """The real CommandLineToArgvW, through Wine."""

    @windows_only
    def test_arguments_come_back_as_passed(self):
        args = ["abc", "é", "😀", "", 'say "hi" there', "back\\slash\\",
                'a\\\\"b', "tab\there", "two  spaces"]
        code, out, err = run(args, loops="80")
        self.assertEqual(0, code)
        self.assert_lines(out, err, args, count=80)

    @shows("`CommandLineToArgvW` fails (Windows)")
    @windows_only
    @needs_helper("failing-argv")
    def test_command_line_that_cannot_be_parsed(self):
        # No candidate at all, not even the path: every line is empty.
        code, out, err = run(["a", "b"], loops="20",
                             binary=os.path.abspath(OPTIONS.failing_argv))
        self.assertEqual(0, code)
        self.assertEqual([b""] * 20, split_lines(out) + split_lines(err))

    @windows_only
    def test_relative_start_still_gives_full_path(self):
        directory, name = os.path.split(os.path.realpath(BINARY))
        code, out, err = run([], loops="5", binary=name, cwd=directory)
        self.assertEqual(0, code)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual([executable_path()] * 5, lines)
        self.assertRegex(lines[0].decode(), r"^[A-Z]:\\.*\\randecho\.exe$")


@windows_only
@needs_tool("tmux", "for a terminal")
class WindowsConsoleTest(Case):
    """A real console: Wine's, on the pseudo-terminal of a tmux session."""

    def console_screen(self, inner, pages):
        """Runs cmd /c `inner` in Wine's console on a tmux terminal, with
        TEST_LOOPS=30 and TEST_DELAY=0; returns the screen and the code
        pages that chcp reported, once it has reported `pages` of them."""
        command = " ".join(shlex.quote(word) for word in
                           RUNNER + ["cmd", "/c", inner])
        session = "randecho-%d" % os.getpid()
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x",
                        "160", "-y", "50",
                        "TEST_LOOPS=30 TEST_DELAY=0 %s; sleep 600" % command],
                       check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        try:
            deadline = time.monotonic() + LONG_TIMEOUT
            while time.monotonic() < deadline:
                screen = subprocess.run(
                    ["tmux", "capture-pane", "-p", "-S", "-", "-t", session],
                    capture_output=True, check=True).stdout.decode()
                found = re.findall(r"code page: (\d+)", screen)
                if len(found) >= pages:
                    break
                time.sleep(0.5)
        finally:
            subprocess.run(["tmux", "kill-session", "-t", session])
        return screen, found

    def exe(self):
        return native_path(os.path.realpath(BINARY))

    def test_text_shows_and_code_page_comes_back(self):
        # On a console at 437, with stdout or stderr on it alone and with
        # both: every line shows as its text, and chcp reports 437 after.
        args = ["é", "Привет", "日本語"]
        run = "%s %s" % (self.exe(), " ".join(args))
        screen, pages = self.console_screen(
            "chcp 437 & echo stderr: & %s >NUL & echo stdout: & %s 2>NUL & "
            "echo both: & %s & chcp" % (run, run, run), 2)
        self.assertEqual(["437", "437"], pages[:2], screen)
        # The lines shown under each heading that echo wrote.
        shown = {}
        section = None
        for line in map(str.strip, screen.splitlines()):
            if line in ("stderr:", "stdout:", "both:"):
                section = shown.setdefault(line[:-1], set())
            elif section is not None and line and "code page:" not in line:
                section.add(line)
        texts = {executable_path().decode(), *args}
        for name in ("stderr", "stdout", "both"):
            with self.subTest(on_the_console=name):
                self.assertTrue(shown.get(name), screen)
                self.assertLessEqual(shown[name], texts, screen)
        self.assertEqual(texts, set().union(*shown.values()), screen)

    @shows("several runs writing to one Windows console at once")
    def test_runs_into_files_leave_the_console_alone(self):
        # Two runs at once in one console, both writing to NUL: neither
        # has a console to switch, so the code page set before stays.
        exe = self.exe()
        screen, pages = self.console_screen(
            "chcp 437 & set TEST_LOOPS=200 & set TEST_DELAY=2 & "
            "start /b %s a >NUL 2>NUL & set TEST_LOOPS=400 & "
            "%s b >NUL 2>NUL & chcp" % (exe, exe), 2)
        self.assertEqual(["437", "437"], pages[:2], screen)

    @shows("several runs writing to one Windows console at once")
    @needs_helper("console-runs")
    def test_overlapping_runs_leave_the_console_as_found(self):
        # Four runs at once on a console at 437, each writing to it: the
        # console ends at 437.
        runner = native_path(os.path.realpath(OPTIONS.console_runs))
        screen, pages = self.console_screen(
            "set TEST_LOOPS=100 & set TEST_DELAY=1 & %s %s a" %
            (runner, self.exe()), 2)
        self.assertEqual(["437", "437"], pages[:2], screen)


if __name__ == "__main__":
    harness.main()
