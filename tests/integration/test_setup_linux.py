"""Runs the real Linux setup executables as child processes against real files.

Each test gets a private HOME, TMPDIR and current folder in a temporary directory and
an environment without DISPLAY/WAYLAND_DISPLAY, so nothing here touches the user's
profile. The executables come from ctest's environment (see CMakeLists.txt):
  QUORVEX_SETUP          the setup carrying the configured (demo) payload
  QUORVEX_SETUP_FIXTURE  the setup carrying tests/fixtures' scripted installer
  QUORVEX_PAYLOAD_IS_DEMO  "ON" when QUORVEX_SETUP carries the demo payload
  QUORVEX_WINDOW_PENDING   "ON" while the build has no window shell yet
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

SETUP = os.environ.get("QUORVEX_SETUP", "")
SETUP_FIXTURE = os.environ.get("QUORVEX_SETUP_FIXTURE", "")
PAYLOAD_IS_DEMO = os.environ.get("QUORVEX_PAYLOAD_IS_DEMO") == "ON"
WINDOW_PENDING = os.environ.get("QUORVEX_WINDOW_PENDING") == "ON"
NOBODY = 65534
TIMEOUT = 60


def wait_for(condition, what, timeout=TIMEOUT):
    """Polls `condition` until it holds; a state to wait for, not a fixed delay."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


class SetupRun(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qv-it-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = self.mkdir("home")
        self.tmp = self.mkdir("tmp")
        self.cwd = self.mkdir("cwd")
        self.log = os.path.join(self.root, "installer.log")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "QUORVEX_FIXTURE_LOG": self.log,
        }

    def mkdir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def run_setup(self, exe, *args, preexec_fn=None):
        return subprocess.run([exe, *args], cwd=self.cwd, env=self.env, capture_output=True,
                              timeout=TIMEOUT, preexec_fn=preexec_fn)

    def installer_runs(self):
        """[(argv list, cwd)] of every fixture installer start."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [(line.split("\t")[0].split(" "), line.rstrip("\n").split("\t")[1])
                    for line in f]

    def work_folders(self, base=None):
        return sorted(n for n in os.listdir(base or self.tmp) if n.startswith("quorvex-setup-"))

    def app_path(self):
        return os.path.join(self.home, ".local/share/Quorvex/quorvex-desktop")


class DirectModes(SetupRun):
    @unittest.skipUnless(PAYLOAD_IS_DEMO, "the configured payload is not the demo")
    def test_demo_payload_installs_silently(self):
        for switch in ("/S", "/s"):
            with self.subTest(switch=switch):
                shutil.rmtree(self.home)
                os.mkdir(self.home)
                result = self.run_setup(SETUP, switch)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.access(self.app_path(), os.X_OK))
                with open(os.path.join(self.home, ".config/quorvex/install-location")) as f:
                    self.assertEqual(f.read().strip(), os.path.dirname(self.app_path()))
                self.assertEqual(self.work_folders(), [])

    def test_installer_code_is_passed_through(self):
        for code in (5, 2, 0):
            with self.subTest(code=code):
                self.env["QUORVEX_FIXTURE_EXIT"] = str(code)
                result = self.run_setup(SETUP_FIXTURE, "/S")
                self.assertEqual(result.returncode, code, result.stderr)
                argv, cwd = self.installer_runs()[-1]
                self.assertRegex(argv[0], "^" + re.escape(self.tmp) +
                                 r"/quorvex-setup-[1-9][0-9]*/Quorvex-installer$")
                self.assertEqual(argv[1:], ["/S"])
                self.assertEqual(cwd, self.cwd)  # the setup's own current folder
                self.assertEqual(self.work_folders(), [])

    def test_wizard_mode_without_a_display(self):
        self.env["QUORVEX_FIXTURE_EXIT"] = "3"
        result = self.run_setup(SETUP_FIXTURE)
        self.assertEqual(result.returncode, 3, result.stderr)
        [(argv, _)] = self.installer_runs()
        self.assertEqual(len(argv), 1)  # started without arguments
        self.assertEqual(self.work_folders(), [])

    def test_unwritable_work_folder_starts_nothing(self):
        blocker = os.path.join(self.root, "not-a-folder")
        open(blocker, "w").close()
        self.env["TMPDIR"] = blocker  # the work folder cannot be created below a file
        result = self.run_setup(SETUP_FIXTURE, "/S")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.installer_runs(), [])

    def test_work_folder_is_private_while_the_installer_runs(self):
        gate = os.path.join(self.root, "go")
        self.env["QUORVEX_FIXTURE_WAIT_FILE"] = gate
        proc = subprocess.Popen([SETUP_FIXTURE, "/S"], cwd=self.cwd, env=self.env)
        try:
            wait_for(lambda: self.installer_runs(), "the installer to start")
            [folder] = self.work_folders()
            self.assertEqual(folder, "quorvex-setup-%d" % proc.pid)
            work = os.path.join(self.tmp, folder)
            self.assertEqual(stat.S_IMODE(os.lstat(work).st_mode), 0o700)
            installer = os.path.join(work, "Quorvex-installer")
            self.assertEqual(stat.S_IMODE(os.lstat(installer).st_mode), 0o700)
            with open(installer, "rb") as f, open(self.fixture_installer(), "rb") as g:
                self.assertEqual(f.read(), g.read())  # byte for byte
        finally:
            open(gate, "w").close()
            self.assertEqual(proc.wait(TIMEOUT), 0)
        self.assertEqual(self.work_folders(), [])

    def fixture_installer(self):
        return os.environ["QUORVEX_FIXTURE_INSTALLER"]

    def test_work_folder_base(self):
        runtime = self.mkdir("runtime")
        cases = [(0o700, runtime), (0o755, self.tmp)]
        for mode, expected in cases:
            with self.subTest(mode=oct(mode)):
                os.chmod(runtime, mode)
                self.env["XDG_RUNTIME_DIR"] = runtime
                self.assertEqual(self.run_setup(SETUP_FIXTURE, "/S").returncode, 0)
                argv, _ = self.installer_runs()[-1]
                self.assertEqual(os.path.dirname(os.path.dirname(argv[0])), expected)


class StaleFolders(SetupRun):
    def test_stale_clean_up(self):
        outside = self.mkdir("outside")
        keep_file = os.path.join(outside, "keep")
        open(keep_file, "w").close()

        self.mkdir("tmp", "quorvex-setup-", "sub")  # exactly the prefix counts
        nested = self.mkdir("tmp", "quorvex-setup-123", "a", "b")
        os.symlink(outside, os.path.join(nested, "link-to-dir"))
        os.symlink(keep_file, os.path.join(self.tmp, "quorvex-setup-123", "link-to-file"))
        os.symlink(outside, os.path.join(self.tmp, "quorvex-setup-x"))  # a link at the top
        open(os.path.join(self.tmp, "quorvex-setup-file"), "w").close()
        self.mkdir("tmp", "Quorvex-setup-1")
        self.mkdir("tmp", "quorvex-setup")
        foreign = self.mkdir("tmp", "quorvex-setup-777")
        if os.geteuid() == 0:
            os.chown(foreign, NOBODY, NOBODY)

        result = self.run_setup(SETUP_FIXTURE, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        left = sorted(os.listdir(self.tmp))
        expected = ["Quorvex-setup-1", "quorvex-setup", "quorvex-setup-file"]
        if os.geteuid() == 0:
            expected.append("quorvex-setup-777")  # not ours: left alone
        self.assertEqual(left, sorted(expected))
        self.assertEqual(os.listdir(outside), ["keep"])  # link targets untouched

    @unittest.skipUnless(os.geteuid() == 0, "needs root to hand a folder to another user")
    def test_foreign_work_folder_is_refused(self):
        def plant_foreign_folder():
            # Runs in the child between fork and exec: the pid is the setup's own.
            path = os.path.join(self.tmp, "quorvex-setup-%d" % os.getpid())
            os.mkdir(path, 0o777)
            os.chown(path, NOBODY, NOBODY)

        result = self.run_setup(SETUP_FIXTURE, "/S", preexec_fn=plant_foreign_folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.installer_runs(), [])
        [folder] = self.work_folders()
        self.assertEqual(os.lstat(os.path.join(self.tmp, folder)).st_uid, NOBODY)
        self.assertEqual(os.listdir(os.path.join(self.tmp, folder)), [])

    def test_linked_work_folder_is_refused(self):
        target = self.mkdir("elsewhere")

        def plant_link():
            os.symlink(target, os.path.join(self.tmp, "quorvex-setup-%d" % os.getpid()))

        result = self.run_setup(SETUP_FIXTURE, "/S", preexec_fn=plant_link)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.installer_runs(), [])
        self.assertEqual(os.listdir(target), [])


@unittest.skipUnless(WINDOW_PENDING, "the build has its window shell")
class WindowModePending(SetupRun):
    def test_window_mode_is_a_fatal_error(self):
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(xvfb.stdout.close)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)
        display = xvfb.stdout.readline().decode().strip()  # written once it accepts clients
        self.env["DISPLAY"] = ":" + display
        result = self.run_setup(SETUP_FIXTURE)
        self.assertEqual(result.returncode, -signal.SIGABRT)
        self.assertIn(b"failed to start Quorvex setup: the setup window is not built yet\n",
                      result.stderr)
        self.assertEqual(self.installer_runs(), [])


if __name__ == "__main__":
    unittest.main()
