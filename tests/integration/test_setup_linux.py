"""Runs the real Linux setup executables as child processes against real files.

Each test gets a private HOME, TMPDIR and current folder in a temporary directory and
an environment without DISPLAY/WAYLAND_DISPLAY, so nothing here touches the user's
profile. The executables come from ctest's environment (see CMakeLists.txt):
  QUORVEX_SETUP          the setup carrying the configured (demo) payload
  QUORVEX_SETUP_FIXTURE  the setup carrying tests/fixtures' scripted installer
  QUORVEX_PAYLOAD_IS_DEMO  "ON" when QUORVEX_SETUP carries the demo payload
  QUORVEX_WINDOW_PENDING   "ON" while the build has no window shell yet
  QUORVEX_VERSION          the version the run log names
"""

import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import deep_tree  # noqa: E402  (tests/fixtures)

SETUP = os.environ.get("QUORVEX_SETUP", "")
SETUP_FIXTURE = os.environ.get("QUORVEX_SETUP_FIXTURE", "")
PAYLOAD_IS_DEMO = os.environ.get("QUORVEX_PAYLOAD_IS_DEMO") == "ON"
WINDOW_PENDING = os.environ.get("QUORVEX_WINDOW_PENDING") == "ON"
VERSION = os.environ.get("QUORVEX_VERSION", "")
LOG_NAME = re.compile(r"^Quorvex-setup-\d{8}-\d{6}-(\d+)\.log$")
LOG_LINE = re.compile(r"^ *\d+ ms  (.*)$")
NOBODY = 65534
TIMEOUT = 60


def can_unshare():
    """Whether this machine lets an unprivileged user namespace mount its own tmpfs."""
    try:
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                "mount -t tmpfs none /mnt"], capture_output=True, timeout=TIMEOUT)
    except OSError:
        return False
    return probe.returncode == 0


UNSHARE = can_unshare()
NO_UNSHARE = "needs an unprivileged user and mount namespace (unshare -rm), not allowed here"


def soft_limit(which, value):
    """Lowers a resource limit of this process (for a child, between fork and exec)."""
    resource.setrlimit(which, (value, resource.getrlimit(which)[1]))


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

    def run_unshared(self, mounts, exe, *args):
        """Runs `exe` in a private mount namespace (an unprivileged user namespace) after
        mounting an empty tmpfs over each path of `mounts` with its options."""
        script = "set -e\n" + "".join(
            "mount -t tmpfs -o %s none %s\n" % (options, shlex.quote(path))
            for path, options in mounts) + 'exec "$@"\n'
        return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                               script, "sh", exe, *args], cwd=self.cwd, env=self.env,
                              capture_output=True, timeout=TIMEOUT)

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

    def state_dir(self):
        """Where the run logs go: $XDG_STATE_HOME/quorvex, else ~/.local/state/quorvex."""
        state = self.env.get("XDG_STATE_HOME") or os.path.join(self.home, ".local/state")
        return os.path.join(state, "quorvex")

    def run_logs(self):
        folder = self.state_dir()
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if LOG_NAME.match(n))

    def log_lines(self, name):
        """The lines of the run log `name` without their milliseconds."""
        with open(os.path.join(self.state_dir(), name), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"), text)
        lines = []
        for line in text[:-1].split("\n"):
            match = LOG_LINE.match(line)
            self.assertIsNotNone(match, line)
            lines.append(match.group(1))
        return lines

    def only_log(self):
        """The lines of the one run log there is."""
        [name] = self.run_logs()
        return self.log_lines(name)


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

    def test_every_edge_says_why(self):
        # Ending with 1 for a reason of its own, in either direct mode ("/S", and the
        # wizard without a display), the setup starts nothing and says why on stderr,
        # naming the path.
        blocker = os.path.join(self.root, "not-a-folder")
        open(blocker, "w").close()

        def small_file_limit():
            # Writes beyond 64 KiB fail with EFBIG, as on a full disk, instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            soft_limit(resource.RLIMIT_FSIZE, 1 << 16)

        cases = [
            ("the work folder cannot be made", blocker, None,
             "Quorvex setup: cannot make the work folder " + re.escape(blocker) +
             r"/quorvex-setup-\d+: Not a directory \(os error 20\)\n"),
            ("the installer cannot be written", self.tmp, small_file_limit,
             "Quorvex setup: cannot write the installer " + re.escape(self.tmp) +
             r"/quorvex-setup-\d+/Quorvex-installer: File too large \(os error 27\)\n"),
        ]
        for label, tmpdir, preexec_fn, said in cases:
            for args in (["/S"], []):
                with self.subTest(label, args=args):
                    shutil.rmtree(self.state_dir(), ignore_errors=True)
                    self.env["TMPDIR"] = tmpdir
                    result = self.run_setup(SETUP_FIXTURE, *args, preexec_fn=preexec_fn)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertRegex(result.stderr.decode(), "(^|\\n)" + said)
                    self.assertEqual(self.installer_runs(), [])
                    # The run log holds what standard error said, and the exit code.
                    lines = self.only_log()
                    self.assertRegex("\n".join(lines) + "\n", "(^|\n)" + said)
                    self.assertEqual(lines[-1], "exit code 1")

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


class CommandLine(SetupRun):
    def test_switch_after_a_long_command_line(self):
        cases = {"one argument of 70,000 bytes": ["x" * 70000],
                 "20,000 arguments": ["-x-"] * 20000}
        for label, before in cases.items():
            with self.subTest(label):
                self.env["QUORVEX_FIXTURE_EXIT"] = "4"
                result = self.run_setup(SETUP_FIXTURE, *before, "/S")
                self.assertEqual(result.returncode, 4, result.stderr)
                argv, _ = self.installer_runs()[-1]
                self.assertEqual(argv[1:], ["/S"])

    @unittest.skipUnless(UNSHARE, NO_UNSHARE)
    def test_without_proc(self):
        # "/S" needs nothing of /proc; the window's shell is loaded through /proc/self/fd,
        # so without it the window counts as unavailable and the wizard runs, as it
        # does without a display.
        self.env["DISPLAY"] = ":99"
        for args, installer_args in ((["/S"], ["/S"]), ([], [])):
            with self.subTest(args=args):
                self.env["QUORVEX_FIXTURE_EXIT"] = "6"
                result = self.run_unshared([("/proc", "ro")], SETUP_FIXTURE, *args)
                self.assertEqual(result.returncode, 6, result.stderr)
                argv, _ = self.installer_runs()[-1]
                self.assertEqual(argv[1:], installer_args)
                self.assertEqual(self.work_folders(), [])


class ConcurrentSetups(SetupRun):
    def start_held(self):
        """A setup whose installer runs until release() is called; both are in a
        process group of their own, whose id is the setup's."""
        gate = os.path.join(self.root, "go")
        env = dict(self.env, QUORVEX_FIXTURE_WAIT_FILE=gate)
        runs = len(self.installer_runs())
        proc = subprocess.Popen([SETUP_FIXTURE, "/S"], cwd=self.cwd, env=env,
                                start_new_session=True)
        self.addCleanup(proc.wait, TIMEOUT)
        release = lambda: open(gate, "w").close()
        self.addCleanup(release)
        wait_for(lambda: len(self.installer_runs()) > runs, "the installer to start")
        return proc, release, os.path.join(self.tmp, "quorvex-setup-%d" % proc.pid)

    def test_a_running_setup_keeps_its_folder(self):
        a, release, work = self.start_held()
        installer = os.path.join(work, "Quorvex-installer")
        profile = os.path.join(work, "webview")  # what the window's web view keeps there
        os.mkdir(profile)
        self.assertTrue(os.path.isfile(installer))
        result = self.run_setup(SETUP_FIXTURE, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(installer) and os.path.isdir(profile),
                        "B removed A's folder")
        release()
        self.assertEqual(a.wait(TIMEOUT), 0)
        self.assertEqual(self.work_folders(), [])

    def test_ten_at_once(self):
        procs = [subprocess.Popen([SETUP_FIXTURE, "/S"], cwd=self.cwd, env=self.env,
                                  stderr=subprocess.PIPE) for _ in range(10)]
        results = [(p.wait(TIMEOUT), p.stderr.read()) for p in procs]
        for p in procs:
            p.stderr.close()
        self.assertEqual(results, [(0, b"")] * 10)
        self.assertEqual(self.work_folders(), [])

    def test_a_killed_setups_folder_goes_at_the_next_start(self):
        a, _, work = self.start_held()
        os.killpg(a.pid, signal.SIGKILL)  # the setup and its installer
        a.wait(TIMEOUT)
        self.assertTrue(os.path.isdir(work))
        result = self.run_setup(SETUP_FIXTURE, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.work_folders(), [])


class HostileSystems(SetupRun):
    def test_deep_stale_tree_is_removed_with_few_descriptors_and_a_small_stack(self):
        scratch = tempfile.mkdtemp(prefix="qv-it-deep-", dir=deep_tree.scratch_parent(self.root))
        self.addCleanup(subprocess.run, ["rm", "-rf", scratch])
        deep_tree.make_chain(scratch, "quorvex-setup-1", 100000)

        def limits():
            soft_limit(resource.RLIMIT_NOFILE, 64)
            soft_limit(resource.RLIMIT_STACK, 1 << 20)

        self.env["TMPDIR"] = scratch
        result = self.run_setup(SETUP_FIXTURE, "/S", preexec_fn=limits)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(scratch), [])

    def test_full_disk_leaves_no_partial_installer(self):
        def small_file_limit():
            # Writes beyond 64 KiB fail with EFBIG, as on a full disk, instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            soft_limit(resource.RLIMIT_FSIZE, 1 << 16)

        result = self.run_setup(SETUP_FIXTURE, "/S", preexec_fn=small_file_limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(self.installer_runs(), [])
        [folder] = self.work_folders()  # kept, as after any failed write
        self.assertEqual(os.listdir(os.path.join(self.tmp, folder)), [])

    @unittest.skipUnless(UNSHARE, NO_UNSHARE)
    @unittest.skipUnless(os.path.isdir("/var/tmp"), "needs /var/tmp outside /tmp")
    def test_noexec_temporary_folders(self):
        # /tmp itself is mounted over here, so this test's files live in /var/tmp, the
        # program included (the build folder may be below /tmp).
        self.root = tempfile.mkdtemp(prefix="qv-it-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        setup = shutil.copy(SETUP_FIXTURE, os.path.join(self.root, "quorvex-setup-fixture"))
        self.home, self.tmp, self.cwd = self.mkdir("home"), self.mkdir("tmp"), self.mkdir("cwd")
        self.log = os.path.join(self.root, "installer.log")
        self.env.update(HOME=self.home, TMPDIR=self.tmp, QUORVEX_FIXTURE_LOG=self.log)
        noexec = "noexec"
        cases = [
            ("TMPDIR noexec: /tmp", [(self.tmp, noexec)], "/tmp"),
            ("TMPDIR and /tmp noexec: the cache", [(self.tmp, noexec), ("/tmp", noexec)],
             os.path.join(self.home, ".cache")),
            ("all noexec", [(self.tmp, noexec), ("/tmp", noexec), (self.home, noexec)], None),
        ]
        for label, mounts, base in cases:
            with self.subTest(label):
                runs = len(self.installer_runs())
                result = self.run_unshared(mounts, setup, "/S")
                if base is None:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(b"failed to start Quorvex setup: no temporary folder: ",
                                  result.stderr)
                    self.assertIn(b"noexec", result.stderr)
                    self.assertEqual(len(self.installer_runs()), runs)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                argv, _ = self.installer_runs()[-1]
                self.assertEqual(os.path.dirname(os.path.dirname(argv[0])), base)
        cache = os.lstat(os.path.join(self.home, ".cache"))
        self.assertEqual(stat.S_IMODE(cache.st_mode), 0o700)
        self.assertEqual(self.work_folders(os.path.join(self.home, ".cache")), [])

    def test_started_with_child_exits_ignored(self):
        # An ignored SIGCHLD survives exec: the kernel would then reap the installer by
        # itself and leave no exit code to read.
        def ignore_sigchld():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)

        for code in (0, 5):
            with self.subTest(code=code):
                self.env["QUORVEX_FIXTURE_EXIT"] = str(code)
                result = self.run_setup(SETUP_FIXTURE, "/S", preexec_fn=ignore_sigchld)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(self.work_folders(), [])

    def test_relative_tmpdir_is_ignored(self):
        os.mkdir(os.path.join(self.cwd, "relative"))
        self.env["TMPDIR"] = "relative"  # not below the caller's current folder
        result = self.run_setup(SETUP_FIXTURE, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        argv, _ = self.installer_runs()[-1]
        self.assertTrue(os.path.isabs(argv[0]), argv[0])
        self.assertEqual(os.listdir(os.path.join(self.cwd, "relative")), [])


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


class RunLogs(SetupRun):
    def run_held(self, *args):
        """Runs the fixture setup to its end; returns (its process id, exit code, stderr)."""
        proc = subprocess.Popen([SETUP_FIXTURE, *args], cwd=self.cwd, env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, err = proc.communicate(timeout=TIMEOUT)
        return proc.pid, proc.returncode, err.decode()

    def test_every_direct_run_leaves_its_log(self):
        state = self.mkdir("state")
        cases = [
            ("/S, XDG_STATE_HOME", state, ["/S"], 5, "mode: /S", " /S"),
            ("/S, the default folder", None, ["/S"], 0, "mode: /S", " /S"),
            ("the wizard", None, [], 3, "mode: wizard (no web view)", " (wizard)"),
        ]
        for label, xdg_state, args, code, mode, how in cases:
            with self.subTest(label):
                self.env.pop("XDG_STATE_HOME", None)
                if xdg_state:
                    self.env["XDG_STATE_HOME"] = xdg_state
                self.env["QUORVEX_FIXTURE_EXIT"] = str(code)
                shutil.rmtree(self.state_dir(), ignore_errors=True)
                pid, returncode, err = self.run_held(*args)
                self.assertEqual(returncode, code, err)
                self.assertEqual(err, "")
                [name] = self.run_logs()
                self.assertEqual(LOG_NAME.match(name).group(1), str(pid))
                self.assertEqual(stat.S_IMODE(os.lstat(self.state_dir()).st_mode), 0o700)
                log = os.path.join(self.state_dir(), name)
                self.assertEqual(stat.S_IMODE(os.lstat(log).st_mode), 0o600)
                work = os.path.join(self.tmp, "quorvex-setup-%d" % pid)
                lines = self.log_lines(name)
                self.assertEqual(lines[:1 + len(args) + 1],
                                 ["Quorvex setup " + VERSION, "argument: " + SETUP_FIXTURE] +
                                 ["argument: " + a for a in args])
                self.assertIn(mode, lines)
                self.assertIn("work folder " + work, lines)
                self.assertIn("installer started: " + work + "/Quorvex-installer" + how, lines)
                ended = [line for line in lines if line.startswith("install run: ")]
                self.assertEqual(len(ended), 1, lines)
                self.assertRegex(ended[0], r"^install run: the installer ended with exit code " +
                                 str(code) + r" \(\d+ ms\)$")
                self.assertEqual(lines[-1], "exit code %d" % code)
                if not args:
                    self.assertIn("web view: none (no display: WAYLAND_DISPLAY unset, "
                                  "DISPLAY unset)", lines)

    def test_the_newest_ten_stay(self):
        # Ten logs of earlier runs, and what only looks like one: after the eleventh run
        # ten logs are left, the oldest gone; nothing else is touched.
        folder = self.state_dir()
        os.makedirs(folder, mode=0o700)
        old = ["Quorvex-setup-2001%04d-120000-%d.log" % (101 + i, 7 + i) for i in range(10)]
        for name in old:
            open(os.path.join(folder, name), "w").close()
        outside = os.path.join(self.root, "outside.log")
        open(outside, "w").close()
        decoys = ["Quorvex-setup-19990101-000000-1.log",  # a folder
                  "Quorvex-setup-19990101-000000-2.log",  # a link to a file outside
                  "Quorvex-setup-19990101-000000-3.log.old", "quorvex-setup-19990101-000000-4.log"]
        os.mkdir(os.path.join(folder, decoys[0]))
        os.symlink(outside, os.path.join(folder, decoys[1]))
        for name in decoys[2:]:
            open(os.path.join(folder, name), "w").close()
        pid, returncode, err = self.run_held("/S")
        self.assertEqual(returncode, 0, err)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(decoys + old[1:] +
                                [n for n in self.run_logs() if n.endswith("-%d.log" % pid)]))
        plain = [n for n in self.run_logs() if not os.path.islink(os.path.join(folder, n)) and
                 os.path.isfile(os.path.join(folder, n))]
        self.assertEqual(len(plain), 10)
        self.assertTrue(os.path.isfile(outside))

    def test_a_log_that_cannot_be_written_leaves_the_run_alone(self):
        # The run succeeds, and standard error says once why it has no log.
        blocker = os.path.join(self.root, "a-file")
        open(blocker, "w").close()
        linked_state = self.mkdir("linked-state")
        elsewhere = self.mkdir("elsewhere")
        os.symlink(elsewhere, os.path.join(linked_state, "quorvex"))
        cases = [
            ("a file where the state folder should be", blocker,
             re.escape(blocker) + r"/quorvex/Quorvex-setup-[-0-9]+\.log: Not a directory "
             r"\(os error 20\)"),
            ("a link planted as the log folder", linked_state,
             re.escape(linked_state) + r"/quorvex/Quorvex-setup-[-0-9]+\.log: refused: a link, "
             r"or a folder of another user"),
        ]
        for label, xdg_state, said in cases:
            with self.subTest(label):
                self.env["XDG_STATE_HOME"] = xdg_state
                self.env["QUORVEX_FIXTURE_EXIT"] = "0"
                runs = len(self.installer_runs())
                _, returncode, err = self.run_held("/S")
                self.assertEqual(returncode, 0, err)
                self.assertRegex(err, "^Quorvex setup: cannot write the run log " + said + "\n$")
                self.assertEqual(len(self.installer_runs()), runs + 1)
        self.assertEqual(os.listdir(elsewhere), [])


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
