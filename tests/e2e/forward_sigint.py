#!/usr/bin/env python3
"""forward_sigint.py READY_FD COMMAND...: a wrapper that forwards a Ctrl+C,
as many harnesses and shells do: it runs COMMAND as its child, sends the
child a SIGINT of its own for each one it gets, and ends as the child
ended (128 + the signal's number when a signal ended it).

It writes "ready" to descriptor READY_FD once its handler is in place, so
that a test sends the Ctrl+C only then.
"""

import os
import signal
import subprocess
import sys


def main():
    ready_fd, command = int(sys.argv[1]), sys.argv[2:]
    child = subprocess.Popen(command)
    signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
    os.write(ready_fd, b"ready")
    code = child.wait()
    sys.exit(128 - code if code < 0 else code)


if __name__ == "__main__":
    main()
