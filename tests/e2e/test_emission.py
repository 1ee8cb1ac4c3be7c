#!/usr/bin/env python3
"""What every run writes: each line one of the candidates (the executable's
path, then each argument exactly as given) followed by CR LF, as UTF-8, on
stdout or stderr; arguments are never options; bytes that are not UTF-8
come back as they were.

    tests/e2e/test_emission.py --binary build/randecho [Class.test ...]
"""

import os

import harness
from harness import (shows, BINARY, Case, candidates, executable_path,
                     posix_only, run, split_lines)


class EmissionTest(Case):
    def test_sample_arguments(self):
        args = ["a", "é", "😀", ""]
        code, out, err = run(args, loops=None, delay="0")
        self.assertEqual(0, code)
        out_lines, err_lines = self.assert_lines(out, err, args, count=128)
        self.assertTrue(out_lines and err_lines, "both streams are used")
        seen = set(out_lines + err_lines)
        self.assertEqual(candidates(args), seen, "every candidate drawn")

    def test_utf8_bytes(self):
        # The characters at each end of each length of UTF-8, and of the
        # surrogates, come back byte for byte, and nothing more.
        edges = ["\x7f", "\x80", "\u07ff", "\u0800", "\ud7ff", "\ue000",
                 "\uffff", "a\U00010000b", "\U0010ffff"]
        args = ["é", "😀", "abc"] + edges
        code, out, err = run(args, loops="300")
        self.assertEqual(0, code)
        out_lines, err_lines = self.assert_lines(out, err, args, count=300)
        self.assertEqual(candidates(args), set(out_lines + err_lines))
        self.assertNotIn(b"\xef\xbb\xbf", out + err)  # no byte-order mark

    def test_no_arguments_gives_the_path(self):
        code, out, err = run([], loops="30")
        self.assertEqual(0, code)
        lines = split_lines(out) + split_lines(err)
        self.assertEqual([executable_path()] * 30, lines)

    def test_empty_argument_gives_empty_line(self):
        code, out, err = run([""], loops="60")
        self.assertEqual(0, code)
        self.assertIn(b"", split_lines(out) + split_lines(err))

    def test_repeated_argument_is_two_candidates(self):
        code, out, err = run(["A", "B", "A"], loops="3000")
        lines = split_lines(out) + split_lines(err)
        self.assertEqual(0, code)
        a, b = lines.count(b"A"), lines.count(b"B")
        self.assertGreater(a, 1.6 * b)
        self.assertLess(a, 2.5 * b)

    def test_arguments_are_not_options(self):
        args = ["--help", "-h", "--version", "-"]
        code, out, err = run(args, loops="100")
        self.assertEqual(0, code)
        self.assert_lines(out, err, args, count=100)


@posix_only()
class PosixTest(Case):
    @shows("argument bytes that are not UTF-8")
    def test_non_utf8_bytes_come_back_exactly(self):
        args = [b"\xff\xfe", b"cut\xe2\x82", b"\xed\xa0\x80", b"ok\xc3\xa9"]
        code, out, err = run(args, loops="400")
        self.assertEqual(0, code)
        out_lines, err_lines = self.assert_lines(out, err, args, count=400)
        self.assertEqual(candidates(args), set(out_lines + err_lines))

    def test_relative_start_still_gives_full_path(self):
        directory, name = os.path.split(os.path.realpath(BINARY))
        code, out, err = run([], loops="5", binary="./" + name, cwd=directory)
        self.assertEqual(0, code)
        self.assertEqual([executable_path()] * 5,
                         split_lines(out) + split_lines(err))


if __name__ == "__main__":
    harness.main()
