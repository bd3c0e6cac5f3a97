"""One window-mode setup per user and display on Linux, end to end: the real program
(test-hooks variant) with the scripted installer in a private X desktop, as in
test_window.py, whose runs and desktop this module shares. Starts of one user share a
runtime folder ($XDG_RUNTIME_DIR), where the setup keeps its place.

Run: QUORVEX_E2E_SETUP=<build>/tests/e2e/Debug/quorvex-setup-e2e python3 -m unittest -v
test_single_setup (ctest sets the variables).
"""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

import test_window
from desktop import wait_for
from test_window import INSTALLING, TITLE

RUNNING = "Quorvex setup is already running"
WINDOWLESS = RUNNING + " without a window: this start ends"
ALONE = ("Quorvex setup cannot check for another one of this user (refused: a link, or a folder "
         "of another user): it goes on as if alone")

# Run as another user: holds this user's old abstract name and a place in the shared
# temporary folder, each listening with a full queue of callers and locked, as long as
# its standard input is open.
SQUATTER = r"""
import fcntl, os, socket, struct, sys
display, uid, temp = sys.argv[1:]
held = []
def fill(address):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(address)
    server.listen(0)
    caller = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    caller.setblocking(False)
    caller.connect_ex(address)
    held.extend([server, caller])
fill("\0quorvex-setup/%s/%s" % (uid, display))
place = os.path.join(temp, "quorvex-runtime-" + uid)
os.mkdir(place, 0o700)
name = os.path.join(place, "quorvex-setup." + display)
lock = os.open(name + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
fcntl.fcntl(lock, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
fill(name + ".sock")
print("ready", flush=True)
sys.stdin.read()
"""


def setUpModule():
    test_window.setUpModule()


def tearDownModule():
    test_window.tearDownModule()


class SingleSetupTest(unittest.TestCase):
    def start(self, runtime_dir, **kwargs):
        """A SetupRun of this user's session: its runtime folder is `runtime_dir`."""
        env = kwargs.pop("env", {})
        run = test_window.SetupRun(env={"XDG_RUNTIME_DIR": runtime_dir, **env}, **kwargs)
        self.addCleanup(run.close)
        return run

    def runtime_dir(self):
        folder = tempfile.mkdtemp(prefix="quorvex-e2e-run-")  # 0700
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        return folder

    def test_three_starts_at_once_give_one_installer(self):
        for round_ in range(5):
            with self.subTest(round=round_):
                runtime = self.runtime_dir()
                runs = [self.start(runtime, hold=True) for _ in range(3)]
                # Two hand over to the third, whose window stands; none waits for long.
                wait_for(lambda: sum(r.proc.poll() is not None for r in runs) == 2, 60,
                         "two starts to hand over")
                [first] = [r for r in runs if r.proc.poll() is None]
                for run in runs:
                    if run is not first:
                        self.assertEqual(run.wait_exit(), 0)
                        run.wait_stderr_line(RUNNING)
                first.wait_state("installing", status=INSTALLING)
                self.assertEqual(len(test_window.DESKTOP.windows(TITLE)), 1)
                for run in runs:
                    os.remove(run.hold_file)
                first.wait_state("launching", title="Quorvex установлен")
                self.assertEqual(first.wait_exit(), 0)
                self.assertEqual(len(first.installer_pids()), 1)
                self.assertEqual(sum(len(r.installer_pids()) for r in runs), 1)
                self.assertEqual(sum((r.read("app.log") for r in runs), []), ["0:"])

    def test_a_first_setup_without_a_window_answers_at_once(self):
        # Its web view's process dies before it has sent its id: WebKit ends GTK's loop
        # through g_error, and the setup goes on without a window. A later start is told
        # so at once (instead of after 10 s: its words differ), while the install run
        # goes on, and while the installer's wizard runs after a failed run.
        for wizard in (False, True):
            with self.subTest("the wizard runs" if wizard else "the install run goes on"):
                runtime = self.runtime_dir()
                first = self.start(runtime, hold=True, exit_codes=[1, 6] if wizard else [0],
                                   web_process_fault="early 1")
                first.wait_stderr_line("Quorvex setup page lost")
                wait_for(lambda: first.installer_pids(), 30, "the install run")
                hold = first.hold_file
                if wizard:  # the failed run goes, the wizard after it waits
                    hold = os.path.join(first.dir, "hold-2")
                    open(hold, "w").close()
                    os.remove(first.hold_file)
                    wait_for(lambda: len(first.installer_pids()) == 2, 30, "the wizard")
                second = self.start(runtime)
                self.assertEqual(second.wait_exit(), 0)
                self.assertEqual(second.wait_stderr_line(RUNNING), WINDOWLESS)
                self.assertEqual(second.installer_pids(), [])
                os.remove(hold)
                self.assertEqual(first.wait_exit(), 6 if wizard else 0)
                self.assertEqual(len(first.installer_pids()), 2 if wizard else 1)
                self.assertEqual(first.read("app.log"), [] if wizard else ["0:"])

    def test_a_place_held_by_another_user_never_stops_the_setup(self):
        # Another user holds this user's old abstract name and has made the fallback
        # place in the shared temporary folder first, both listening with a full queue;
        # the runtime folder the setup is given is that user's own. The setup runs as if
        # alone, says so, and installs.
        other = self.other_user()
        shared = tempfile.mkdtemp(prefix="quorvex-e2e-shared-")
        self.addCleanup(shutil.rmtree, shared, ignore_errors=True)
        os.chmod(shared, 0o1777)
        others_runtime = os.path.join(shared, "other-run")
        os.mkdir(others_runtime, 0o700)
        os.chown(others_runtime, other.pw_uid, other.pw_gid)
        squatter = subprocess.Popen(
            ["setpriv", f"--reuid={other.pw_uid}", f"--regid={other.pw_gid}", "--clear-groups",
             sys.executable, "-c", SQUATTER, test_window.DESKTOP.display, str(os.geteuid()),
             shared],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(squatter.stdout.close)
        self.addCleanup(squatter.wait, 30)
        self.addCleanup(squatter.stdin.close)
        self.assertEqual(squatter.stdout.readline().strip(), "ready")

        run = self.start(others_runtime, hold=True, env={"TMPDIR": shared})
        run.window()
        run.wait_state("installing", status=INSTALLING)
        self.assertEqual(run.wait_stderr_line("Quorvex setup cannot check"), ALONE)
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(len(run.installer_pids()), 1)
        self.assertEqual(run.read("app.log"), ["0:"])

    def other_user(self):
        """A user made for this test, removed afterwards (as root, with useradd)."""
        if os.geteuid() != 0 or not shutil.which("useradd") or not shutil.which("setpriv"):
            self.skipTest("needs root, useradd and setpriv to act as another user")
        name = "qv-e2e-" + uuid.uuid4().hex[:8]
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", name], check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
        return pwd.getpwnam(name)


if __name__ == "__main__":
    unittest.main()
