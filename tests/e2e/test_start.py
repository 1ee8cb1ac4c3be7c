#!/usr/bin/env python3
"""Line 0 and the start: the executable's path at every length, through a
deleted file, without /proc, through the dynamic loader or a script's
interpreter, and with no argv at all.

    tests/e2e/test_start.py --binary build/randecho [Class.test ...]
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import (shows, BINARY, Case, OPTIONS, SHORT_TIMEOUT, WINDOWS,
                     WINDOWS_I386, encode, environment, executable_path,
                     needs_helper, posix_only, run, split_lines, unsanitized,
                     without_emulator)


class ExecutablePathTest(Case):
    def test_executable_path_lengths(self):
        root = tempfile.mkdtemp()
        try:
            # Around the first capacity (256 units) and far beyond it;
            # on Windows beyond MAX_PATH (260), except for a 32-bit program,
            # which Wine's 64-bit loader cannot hand to its 32-bit one from
            # such a path ("File not found").  Wine's CreateProcessW finds
            # no program beyond MAX_PATH: the pipe harness is left out.
            lengths = [255, 256, 257] + ([] if WINDOWS_I386 else [1000])
            for length in lengths:
                with self.subTest(length=length):
                    # Windows reports the path as Z: + the Linux path.
                    path = self.path_of_length(root, length - 2 * WINDOWS)
                    shutil.copy(BINARY, path)
                    code, out, err = run([], loops="4", binary=path,
                                         relay=False)
                    self.assertEqual(0, code)
                    self.assertEqual([executable_path(path)] * 4,
                                     split_lines(out) + split_lines(err))
                    os.remove(path)
        finally:
            shutil.rmtree(root)

    @unittest.skipIf(WINDOWS or not os.path.exists("/proc/self/fd"),
                     "Linux's /proc only")
    @without_emulator("the kernel would start the emulator, not the "
                      "deleted file")
    def test_file_deleted_before_start(self):
        # Started through a descriptor of a file that is gone: Linux names
        # the running file "PATH (deleted)", and so does line 0.
        for binary in StartTest.builds():
            folder = tempfile.mkdtemp()
            try:
                path = os.path.join(os.path.realpath(folder), "randecho")
                shutil.copy(binary, path)
                fd = os.open(path, os.O_RDONLY)
                os.remove(path)
                code, out, err = run([], loops="4",
                                     binary="/proc/self/fd/%d" % fd,
                                     pass_fds=(fd,))
                os.close(fd)
            finally:
                shutil.rmtree(folder)
            with self.subTest(binary=binary):
                self.assertEqual(0, code)
                self.assertEqual([os.fsencode(path) + b" (deleted)"] * 4,
                                 split_lines(out) + split_lines(err))

    @staticmethod
    def path_of_length(root, length):
        root = os.path.realpath(root)
        left = length - len(root) - 1
        parts = []
        while left > 200:  # a directory of up to 150 characters and a '/'
            parts.append("d" * 150)
            left -= 151
        os.makedirs(os.path.join(root, *parts), exist_ok=True)
        name = "r" * (left - 4) + ".exe" if WINDOWS else "r" * left
        path = os.path.join(root, *parts, name)
        assert len(path) == length
        return path


@posix_only()
class StartTest(Case):
    @shows("no `/proc` (a container, a chroot)")
    @unsanitized("the sanitizers' runtime reads /proc")
    def test_path_without_proc(self):
        code, out, err = run(["a"], loops="20", binary=None,
                             wrapper=self.without_proc())
        if code != 0 and b"unshare" in err:
            self.skipTest("unshare is not allowed here: %r" % err[:80])
        self.assertEqual(0, code, err)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual({executable_path(), b"a"}, set(lines))

    def without_proc(self):
        """A wrapper that runs a command with an empty /proc, or skips."""
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("hiding /proc needs root and unshare")
        return ["unshare", "--mount", "sh", "-c",
                'mount -t tmpfs none /proc && exec "$@"', "sh"]

    def assert_drawn(self, wrapper, command, pool):
        """Runs `command` (under `wrapper`): exit 0, and its lines are the
        candidates of `pool`, every one of them drawn."""
        env = environment(TEST_LOOPS="60", TEST_DELAY="0")
        done = subprocess.run(wrapper + command, env=env, capture_output=True,
                              timeout=SHORT_TIMEOUT)
        if done.returncode != 0 and b"unshare" in done.stderr:
            self.skipTest("unshare is not allowed here: %r" %
                          done.stderr[:80])
        self.assertEqual(0, done.returncode, done.stderr[-200:])
        lines = split_lines(done.stdout) + split_lines(done.stderr)
        self.assertEqual(set(pool), set(lines))

    @staticmethod
    def builds():
        """The binaries whose line 0 the tests check: the one under test,
        and randecho linked dynamically when there is one (the loader
        and the kernel start it by other paths than a static one)."""
        return [BINARY] + ([os.path.abspath(OPTIONS.dynamic_binary)]
                           if OPTIONS.dynamic_binary else [])

    @shows("started through the dynamic loader")
    @without_emulator("the loader would be the emulator's")
    @unsanitized("the sanitizers' runtime reads /proc")
    def test_started_through_the_dynamic_loader(self):
        # A dynamic binary names its loader, which then loads it as the
        # kernel would; a static one names none, and the system's loader
        # re-executes it as a program of its own.
        for binary in self.builds():
            found = [re.search(r"program interpreter: (.*)\]", subprocess.run(
                ["readelf", "-l", path], capture_output=True,
                text=True).stdout) for path in (binary, "/bin/sh")]
            loader = (found[0] or found[1])[1]
            command = [loader, binary, "A"]
            pool = [executable_path(binary), b"A"]
            with self.subTest(binary=binary, proc=True):
                self.assert_drawn([], command, pool)
            with self.subTest(binary=binary, proc=False):
                self.assert_drawn(self.without_proc(), command, pool)

    @shows("no `/proc` (a container, a chroot)")
    @without_emulator("the kernel would start the emulator")
    @unsanitized("the sanitizers' runtime reads /proc")
    def test_interpreter_of_a_script(self):
        # The kernel starts randecho with the script's path as its first
        # argument; line 0 is randecho, not the script.  The kernel allows
        # blanks between "#!" and the interpreter.
        for binary in self.builds():
            for line in ("#!%s\n", "#! %s\n", "#!\t %s -x\n"):
                with tempfile.TemporaryDirectory() as folder:
                    script = os.path.join(os.path.realpath(folder), "script")
                    with open(script, "w") as f:
                        f.write(line % os.path.realpath(binary))
                    os.chmod(script, 0o755)
                    args = ["-x"] if "-x" in line else []
                    pool = [executable_path(binary), os.fsencode(script),
                            b"a"] + encode(args)
                    with self.subTest(binary=binary, line=line, proc=True):
                        self.assert_drawn([], [script, "a"], pool)
                    with self.subTest(binary=binary, line=line, proc=False):
                        self.assert_drawn(self.without_proc(),
                                          [script, "a"], pool)

    @shows("started with no argv at all (`execve` with an empty list)")
    @without_emulator("the launcher is a program of the target, which this "
                      "host cannot start without the emulator")
    @needs_helper("launcher")
    def test_started_without_argv(self):
        code, out, err = run([], loops="10",
                             wrapper=[os.path.abspath(OPTIONS.launcher)])
        self.assertEqual(0, code, err)
        self.assertEqual([executable_path()] * 10,
                         split_lines(out) + split_lines(err))

    @shows("started with no argv at all (`execve` with an empty list)")
    @needs_helper("argc-zero", "randecho whose main is given argc 0")
    def test_started_with_argc_zero(self):
        # Whatever the kernel does with an empty list: main itself is
        # given argc 0 (and not the argument the kernel passed), so the
        # path is the only candidate.
        code, out, err = run(["not given to main"], loops="10",
                             binary=OPTIONS.argc_zero)
        self.assertEqual(0, code, err)
        self.assertEqual([executable_path(OPTIONS.argc_zero)] * 10,
                         split_lines(out) + split_lines(err))


if __name__ == "__main__":
    harness.main()
