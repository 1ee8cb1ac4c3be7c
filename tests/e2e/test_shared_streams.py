#!/usr/bin/env python3
"""Several runs on one stream: lines stay whole and apart on one pipe, in
one appended file and as records of a packet socket.

    tests/e2e/test_shared_streams.py --binary build/randecho [Class.test ...]
"""

import os
import subprocess
import tempfile
import time

import harness
from harness import (shows, Case, HARNESS, LONG_TIMEOUT, SHORT_TIMEOUT,
                     environment, executable_path, posix_only, run, started)


class SharedStreamTest(Case):
    """Several processes write to one stream: each line is one write, so
    no other writer comes between a line's text and its line end."""

    PROCESSES = 4
    LOOPS = 400

    def args_of(self, n):
        # Up to 2 KiB: within PIPE_BUF (4 KiB) as UTF-8.
        return ["p%d" % n, "p%d-é" % n, "p%d-" % n + "z" * (400 * n + 200),
                ""]

    def start_all(self, stream_of):
        """The processes, each with its streams on stream_of(its number);
        straight, not through the pipe harness, whose relaying would cut
        the lines."""
        processes = []
        for n in range(self.PROCESSES):
            stream = stream_of(n)
            processes.append(subprocess.Popen(
                started(relay=False) + self.args_of(n), stdout=stream,
                stderr=stream,
                env=environment(TEST_LOOPS=str(self.LOOPS), TEST_DELAY="0")))
        return processes

    def assert_all_lines(self, data, processes):
        for process in processes:
            self.assertEqual(0, process.wait(timeout=LONG_TIMEOUT))
        args = [a for n in range(self.PROCESSES) for a in self.args_of(n)]
        self.assert_lines(data, b"", args, count=self.PROCESSES * self.LOOPS)

    @shows("several processes writing to one pipe, or appending to one file")
    def test_one_pipe(self):
        if HARNESS:
            # Windows processes on one Windows pipe: the harness starts
            # them all and reads the pipe alone.
            args = self.args_of(1)
            code, out, err = run(args, loops=str(self.LOOPS), extra_env={
                "PIPE_HARNESS_SHARED": str(self.PROCESSES)})
            self.assertEqual((0, b""), (code, err))
            self.assert_lines(out, b"", args,
                              count=self.PROCESSES * self.LOOPS)
            return
        read_end, write_end = os.pipe()
        processes = self.start_all(lambda n: write_end)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            data = reader.read()
        self.assert_all_lines(data, processes)

    @shows("several processes writing to one pipe, or appending to one file")
    @posix_only("PIPE_BUF, the atomic write, is POSIX's")
    def test_lines_of_pipe_buf_stay_whole_with_a_slow_reader(self):
        # A text of 4,094 bytes is a write of 4,096 with its CR LF: the most
        # that the kernel writes to a pipe in one piece (a text one byte
        # longer is cut by other writers' lines).  A slow reader keeps the
        # pipe full, so that the writers wait for room at once.
        args = ["%d" % n + "w" * 4093 for n in range(self.PROCESSES)]
        read_end, write_end = os.pipe()
        processes = [subprocess.Popen(
            started(relay=False) + [arg], stdout=write_end, stderr=write_end,
            env=environment(TEST_LOOPS="100", TEST_DELAY="0"))
            for arg in args]
        os.close(write_end)
        chunks = []
        while chunk := os.read(read_end, 512):
            chunks.append(chunk)
            time.sleep(0.0005)
        os.close(read_end)
        for process in processes:
            self.assertEqual(0, process.wait(timeout=LONG_TIMEOUT))
        self.assert_lines(b"".join(chunks), b"", args,
                          count=100 * self.PROCESSES)

    @shows("several processes writing to one pipe, or appending to one file")
    def test_one_file_appended_to(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log")
            files = [open(path, "ab") for _ in range(self.PROCESSES)]
            try:
                processes = self.start_all(lambda n: files[n])
                for process in processes:
                    process.wait(timeout=LONG_TIMEOUT)
            finally:
                for f in files:
                    f.close()
            with open(path, "rb") as f:
                self.assert_all_lines(f.read(), processes)

    @shows("several processes writing to one pipe, or appending to one file")
    @posix_only("a POSIX socket")
    def test_empty_line_on_a_packet_socket_is_a_record(self):
        # Each write is one record; a record of no bytes would read as the
        # end of the stream.
        import socket
        ours, theirs = socket.socketpair(socket.AF_UNIX,
                                         socket.SOCK_SEQPACKET)
        process = subprocess.Popen(
            started() + [""], stdout=theirs, stderr=subprocess.DEVNULL,
            env=environment(TEST_LOOPS="200", TEST_DELAY="0"))
        theirs.close()
        records = []
        while record := ours.recv(65536):
            records.append(record)
        ours.close()
        self.assertEqual(0, process.wait(timeout=SHORT_TIMEOUT))
        self.assertGreater(len(records), 50)
        for record in records:
            self.assertIn(record, {b"\r\n", executable_path() + b"\r\n"})


if __name__ == "__main__":
    harness.main()
