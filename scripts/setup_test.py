#!/usr/bin/env python3
"""scripts/setup.sh for the arm64 stage, with stand-ins on PATH for what
changes the system (apt-get, and dpkg-query, apt-cache, apt-config and id,
which say what is installed, where and by whom): the bound on qemu-user's
version, a step that fails, and the wait for apt's lock.  dpkg, which
compares the versions, is the machine's own.  And a copy of
scripts/wine-setup.sh whose scripts/wine.sh is a stand-in that cannot
make a prefix.

    scripts/setup_test.py
"""

import contextlib
import fcntl
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import time
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
SETUP = os.path.join(SCRIPTS, "setup.sh")
# Waits for a condition, in seconds.
BOUND = 60
BOOKWORM_QEMU = "1:7.2+dfsg-7+deb12u7"
BACKPORTS_QEMU = "1:10.0.2+ds-1~bpo12+1"

STANDINS = {
    # Every package installed but those in STANDIN_MISSING; qemu-user at
    # the version STANDIN_QEMU, or not installed when it is empty.
    "dpkg-query": """\
        #!/bin/sh
        for package; do :; done
        case $package in
          qemu-user) [ -n "$STANDIN_QEMU" ] || exit 1
                     printf '%s' "$STANDIN_QEMU" ;;
          *) case " $STANDIN_MISSING " in
               *" $package "*) printf 'unknown ok not-installed' ;;
               *) printf 'install ok installed' ;;
             esac ;;
        esac
        """,
    "apt-cache": """\
        #!/bin/sh
        echo "500 http://deb.debian.org/debian bookworm-backports/main"
        """,
    "apt-config": """\
        #!/bin/sh
        echo "lists='$STANDIN_ROOT/lists/'"
        """,
    "id": """\
        #!/bin/sh
        echo 0
        """,
    # Says what it was asked; knows no package of STANDIN_UNKNOWN.
    "apt-get": """\
        #!/bin/sh
        echo "apt-get $*" >>"$STANDIN_ROOT/apt-get.log"
        for word; do
          case " $STANDIN_UNKNOWN " in
            *" $word "*) echo "E: Unable to locate package $word"; exit 100 ;;
          esac
        done
        """,
}


class SetupTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = folder.name
        os.makedirs(os.path.join(self.root, "bin"))
        os.makedirs(os.path.join(self.root, "lists"))
        for name, text in STANDINS.items():
            path = os.path.join(self.root, "bin", name)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def environment(self, qemu, missing="", unknown=""):
        return dict(os.environ, STANDIN_ROOT=self.root, STANDIN_QEMU=qemu,
                    STANDIN_MISSING=missing, STANDIN_UNKNOWN=unknown,
                    PATH=os.path.join(self.root, "bin") + os.pathsep +
                    os.environ["PATH"])

    def setup(self, qemu, missing="", unknown=""):
        done = subprocess.run(["sh", SETUP, "arm64"], capture_output=True,
                              text=True, timeout=BOUND,
                              env=self.environment(qemu, missing, unknown))
        return done, self.apt_get()

    def apt_get(self):
        try:
            with open(os.path.join(self.root, "apt-get.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_qemu_from_backports_unless_new_enough(self):
        backports = ("apt-get install -y -q --no-install-recommends "
                     "-o DPkg::Lock::Timeout=600 -t bookworm-backports "
                     "qemu-user")
        for qemu, installs in ((BOOKWORM_QEMU, True), ("", True),
                               ("1:8.0+dfsg-1~bpo12+1", False),
                               (BACKPORTS_QEMU, False)):
            with self.subTest(qemu=qemu):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(self.root, "apt-get.log"))
                done, apt_get = self.setup(qemu)
                self.assertEqual(0, done.returncode, done.stderr)
                self.assertEqual(
                    ["apt-get update -q", backports] if installs else [],
                    apt_get)

    def test_a_failed_step_says_which_its_command_status_and_output(self):
        done, apt_get = self.setup(BACKPORTS_QEMU, missing="googletest ccache",
                                   unknown="googletest")
        self.assertEqual(100, done.returncode)
        self.assertEqual(
            "setup.sh: the step 'install the packages' failed, exit status "
            "100\n"
            "setup.sh: its command: apt-get install -y -q "
            "--no-install-recommends -o DPkg::Lock::Timeout=600 ccache "
            "googletest\n"
            "setup.sh: its output:\n"
            "E: Unable to locate package googletest\n"
            "setup.sh: (the end of its output)\n", done.stderr)

    def test_waits_for_apt_lists_that_another_process_holds(self):
        with open(os.path.join(self.root, "lists", "lock"), "w") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX)
            inode = os.fstat(lock.fileno()).st_ino
            setup = subprocess.Popen(
                ["sh", SETUP, "arm64"], stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True,
                env=self.environment("", missing="ccache"))
            self.addCleanup(setup.kill)
            deadline = time.monotonic() + BOUND
            while not self.lock_awaited(inode):
                self.assertLess(time.monotonic(), deadline,
                                "setup.sh never waited for the lock")
                if setup.poll() is not None:
                    self.fail("setup.sh ended: " + setup.stdout.read())
                time.sleep(0.05)
            self.assertEqual([], self.apt_get())
        output = setup.communicate(timeout=BOUND)[0]
        self.assertEqual(0, setup.returncode, output)
        self.assertEqual("apt-get update -q", self.apt_get()[0])

    @staticmethod
    def lock_awaited(inode):
        """Whether a process waits for the lock of the file `inode`
        (/proc/locks marks a waiter with "->")."""
        with open("/proc/locks") as f:
            return any("->" in line and
                       line.split()[-3].endswith(":%d" % inode)
                       for line in f)


@unittest.skipUnless(os.access("/usr/lib/wine/wine64", os.X_OK),
                     "wine-setup.sh looks for Wine (Debian package wine64)")
class WineSetupTest(unittest.TestCase):
    def test_a_prefix_that_cannot_be_made_is_tried_twice_and_shown(self):
        """A half-made prefix is made again; a failed try is said and made
        once more; a second failure is shown whole."""
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "scripts"))
            for name in ("wine-setup.sh", "step.sh"):
                shutil.copy(os.path.join(SCRIPTS, name),
                            os.path.join(root, "scripts", name))
            wine = os.path.join(root, "scripts", "wine.sh")
            with open(wine, "w") as f:
                f.write('#!/bin/sh\necho "the stand-in\'s $1 failed"\n'
                        'exit 5\n')
            os.chmod(wine, 0o755)
            # Half made: an earlier run stopped while making it.
            prefix = os.path.join(root, "prefix")
            os.makedirs(prefix)
            for name in ("system.reg", ".unfinished"):
                open(os.path.join(prefix, name), "w").close()
            done = subprocess.run(
                ["sh", os.path.join(root, "scripts", "wine-setup.sh")],
                capture_output=True, text=True, timeout=BOUND,
                env=dict(os.environ, WINEPREFIX=prefix, I386="no"))
            self.assertEqual(5, done.returncode, done.stdout + done.stderr)
            self.assertEqual(
                "wine-setup.sh: creating the Wine prefix %s (about 30 s)\n"
                "wine-setup.sh: the step 'create the Wine prefix' failed, "
                "exit status 5; trying it once more. Its output:\n"
                "the stand-in's wineboot failed\n" % prefix, done.stdout)
            self.assertEqual(
                "wine-setup.sh: the step 'create the Wine prefix' failed, "
                "exit status 5\n"
                "wine-setup.sh: its command: env WINEARCH=win64 timeout 300 "
                "%s wineboot --init\n"
                "wine-setup.sh: its output:\n"
                "the stand-in's wineboot failed\n"
                "wine-setup.sh: (the end of its output)\n" % wine,
                done.stderr)
            self.assertTrue(os.path.exists(os.path.join(prefix,
                                                        ".unfinished")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
