"""The real Windows setup executables under Wine.

Every setup run is one Wine process (with_env.exe, which starts the setup as its
child) on the prefix's warm wineserver. Wine rebuilds TEMP, TMP and LOCALAPPDATA from
the prefix's registry for processes started from Linux, so with_env.exe hands each
run its own temporary folder from inside Wine; other variables (the fixture
installer's QUORVEX_FIXTURE_*) pass through from the Linux environment as they are.

The demo payload installs into the prefix's one user profile and registry hive;
ctest gives this test the lock that every test touching them takes.

Run by ctest (tests/wine/CMakeLists.txt) with the paths of the built programs.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "fixtures"))
import deep_tree  # noqa: E402  (tests/fixtures)

ARGS = None  # filled in by main()

EDGE_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {
    "hklm-wow64": "HKLM\\SOFTWARE\\WOW6432Node\\" + EDGE_CLIENT,
    "hklm": "HKLM\\SOFTWARE\\" + EDGE_CLIENT,
    "hkcu": "HKCU\\Software\\" + EDGE_CLIENT,
}
# Removing these is harmless: Wine has no WebView2 runtime of its own.
RUNTIME_RESET = [
    "--unreg", r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate",
    "--unreg", r"HKLM\SOFTWARE\Microsoft\EdgeUpdate",
    "--unreg", r"HKCU\Software\Microsoft\EdgeUpdate",
]
QUORVEX_RESET = [
    "--unreg", r"HKCU\Software\Quorvex",
    "--unreg", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex",
]
WORK_DIR = re.compile(r"^quorvex-setup-\d+$")
LIVE_MARK = "quorvex-setup.lock"
RUN_LOG = re.compile(r"^Quorvex-setup-\d{8}-\d{6}-\d+\.log$")
LOG_LINE = re.compile(r"^ *\d+ ms  (.*)$")


def winpath(path) -> str:
    """The Windows name of a Linux path (Wine maps / to drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(condition, what, timeout=60):
    """Polls `condition` until it holds; a state to wait for, not a fixed delay."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def profile_dir(prefix) -> Path:
    """The prefix's one user profile."""
    users = [u for u in (Path(prefix) / "drive_c/users").iterdir() if u.name != "Public"]
    assert len(users) == 1, users
    return users[0]


def kill_marked(marker, programs):
    """SIGKILLs the processes running one of `programs` (names in their command line)
    whose environment holds `marker`: Wine hands a process's variables on to the
    processes it starts, so this reaches a setup and its installer, and nothing of the
    prefix's own (its server and services) or of other tests."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if marker.encode() in environ and any(p.encode() in cmdline for p in programs):
            os.kill(int(pid), signal.SIGKILL)


class WineSetupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvex-wine-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    # ---- helpers ---------------------------------------------------------------------
    def wine(self, *args, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        return subprocess.run([ARGS.wine_run, *map(str, args)], env=full_env, cwd=self.tmp,
                              capture_output=True, text=True, errors="replace", timeout=180)

    def temp_folder(self, name="temp") -> Path:
        folder = self.tmp / name
        folder.mkdir()
        return folder

    def setup_command(self, exe, args, temp, registry=()):
        temp_value = temp if isinstance(temp, str) else winpath(temp) + "\\"
        return [ARGS.wine_run, ARGS.with_env, f"TEMP={temp_value}", f"TMP={temp_value}",
                *registry, "--", winpath(exe), *args]

    def run_setup(self, exe, args=(), temp=None, registry=(), env=None, timeout=180):
        """Runs `exe` with `args` through with_env.exe; TEMP and TMP name `temp`."""
        return subprocess.run(self.setup_command(exe, args, temp, registry),
                              env={**os.environ, **(env or {})}, cwd=self.tmp,
                              capture_output=True, text=True, errors="replace",
                              timeout=timeout)

    def start_setup(self, exe, args, temp, env):
        """Starts a setup run without waiting for it."""
        proc = subprocess.Popen(self.setup_command(exe, args, temp),
                                env={**os.environ, **env}, cwd=self.tmp,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        return proc

    def work_dirs(self, temp: Path):
        return [p for p in temp.iterdir() if WORK_DIR.match(p.name)]

    def entries(self, folder: Path):
        """The names in `folder` but the setups' run logs."""
        return sorted(p.name for p in folder.iterdir() if not RUN_LOG.match(p.name))

    def run_logs(self, folder: Path):
        return sorted(p for p in folder.iterdir() if RUN_LOG.match(p.name))

    def log_lines(self, log: Path):
        """The lines of a run log without their milliseconds."""
        text = log.read_text(encoding="utf-8")
        self.assertTrue(text.endswith("\n"), text)
        lines = [LOG_LINE.match(line) for line in text[:-1].split("\n")]
        self.assertTrue(all(lines), text)
        return [m.group(1) for m in lines]

    def fixture_env(self, code, log):
        return {"QUORVEX_FIXTURE_EXIT": str(code), "QUORVEX_FIXTURE_LOG": winpath(log)}

    def read_log(self, log: Path):
        """Lines of the fixture's log as (argv, current folder)."""
        if not log.exists():
            return []
        return [tuple(line.split("\t", 1)) for line in log.read_text().splitlines()]

    def assert_no_work_dir(self, temp: Path):
        left = [p.name for p in self.work_dirs(temp)]
        self.assertEqual(left, [], "the work folder is removed when the installer is done")

    def assert_started_once(self, log: Path, temp: Path, extra: str):
        lines = self.read_log(log)
        self.assertEqual(len(lines), 1, lines)
        argv, cwd = lines[0]
        pattern = re.escape(winpath(temp)) + r"\\quorvex-setup-\d+\\Quorvex-installer\.exe"
        self.assertRegex(argv, "^" + pattern + re.escape(extra) + "$")
        self.assertEqual(cwd.rstrip("\\").lower(), winpath(self.tmp).lower(),
                         "the installer inherits the setup's current folder")

    # ---- the demo NSIS payload ---------------------------------------------------------
    def test_demo_payload_installs_silently(self):
        users = [u for u in glob.glob(os.path.join(ARGS.wine_prefix, "drive_c/users/*"))
                 if os.path.basename(u) != "Public"]
        self.assertEqual(len(users), 1, users)
        install = Path(users[0]) / "AppData/Local/Quorvex"
        for switch in ("/S", "/s"):
            with self.subTest(switch=switch):
                shutil.rmtree(install, ignore_errors=True)
                temp = self.temp_folder("temp" + switch.replace("/", "-"))
                # Start from a machine without an earlier install, so the payload
                # takes its standard folder.
                result = self.run_setup(ARGS.setup, [switch], temp, registry=QUORVEX_RESET)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue((install / "quorvex-desktop.exe").is_file())
                self.assertTrue((install / "uninstall.exe").is_file())
                self.assertFalse((install / "quorvex-desktop.ran").exists(),
                                 "nobody starts the application after a silent install")
                self.assert_no_work_dir(temp)

        record = self.wine("reg", "query", r"HKCU\Software\Quorvex\Quorvex", "/ve")
        self.assertEqual(record.returncode, 0, record.stderr)
        self.assertRegex(record.stdout, r"REG_SZ\s+C:\\users\\[^\\]+\\AppData\\Local\\Quorvex")
        entry = self.wine("reg", "query",
                          r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex")
        self.assertEqual(entry.returncode, 0, entry.stderr)
        for name, value in (("DisplayName", "Quorvex"), ("Publisher", "Quorvex"),
                            ("DisplayVersion", "0.2.2"),
                            ("MainBinaryName", "quorvex-desktop.exe")):
            self.assertRegex(entry.stdout, rf"{name}\s+REG_SZ\s+{re.escape(value)}\s")
        self.assertRegex(entry.stdout, r'UninstallString\s+REG_SZ\s+".*\\uninstall\.exe"')

    # ---- the fixture installer ---------------------------------------------------------
    def test_installer_exit_code_is_passed_through(self):
        for code, args in ((5, ["/S"]), (2, ["/s", "/S"]), (0, ["/s"])):
            with self.subTest(code=code, args=args):
                temp = self.temp_folder(f"temp{code}")
                log = self.tmp / f"log{code}.txt"
                result = self.run_setup(ARGS.fixture_setup, args, temp,
                                        env=self.fixture_env(code, log))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assert_started_once(log, temp, " /S")
                self.assert_no_work_dir(temp)

    def test_a_work_folder_that_cannot_be_made_is_named_as_the_cause(self):
        # In both direct modes ("/S", and the wizard: no runtime in this prefix) the
        # setup ends with 1, starts nothing, and says why on stderr, naming the folder.
        not_a_folder = self.tmp / "a-file"
        not_a_folder.write_text("keep")
        # Its run log cannot go there either: it goes to the Temp folder of the user's
        # Local AppData, and holds the same words.
        fallback = profile_dir(ARGS.wine_prefix) / "AppData/Local/Temp"
        fallback.mkdir(parents=True, exist_ok=True)
        for temp in (winpath(not_a_folder) + "\\", "Q:\\no\\such\\drive\\"):
            for args in (["/S"], []):
                with self.subTest(temp=temp, args=args):
                    log = self.tmp / "log.txt"
                    logs_before = set(self.run_logs(fallback))
                    result = self.run_setup(ARGS.fixture_setup, args, temp,
                                            env=self.fixture_env(0, log))
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertFalse(log.exists(), "the installer was started")
                    said = ("Quorvex setup: cannot make the work folder " + re.escape(temp) +
                            r"quorvex-setup-\d+: [^\n]+ \(os error \d+\)")
                    self.assertRegex(result.stderr, said + "\n")
                    self.assertNotIn("run log", result.stderr)
                    [run_log] = set(self.run_logs(fallback)) - logs_before
                    lines = self.log_lines(run_log)
                    self.assertTrue(any(re.fullmatch(said, line) for line in lines), lines)
                    self.assertEqual(lines[-1], "exit code 1")
        self.assertEqual(not_a_folder.read_text(), "keep")

    def test_a_blank_temporary_folder_is_named_as_the_cause(self):
        for args in (["/S"], []):
            with self.subTest(args=args):
                result = self.run_setup(ARGS.fixture_setup, args, " ")
                # ERROR_BAD_PATHNAME, in the system's words (Wine's differ from Windows').
                self.assertRegex(result.stderr, "failed to start Quorvex setup: no temporary "
                                 r"folder: [^\n]*(?i:path is invalid) \(os error 161\)\n")

    def test_a_silent_run_leaves_its_log_in_the_temporary_folder(self):
        # Ten logs of earlier runs are there, and a folder of such a name: the oldest
        # log goes, the folder stays, ten logs are left.
        temp = self.temp_folder()
        old = [temp / ("Quorvex-setup-2001%04d-120000-%d.log" % (101 + i, 7 + i))
               for i in range(10)]
        for path in old:
            path.write_text("old")
        folder = temp / "Quorvex-setup-19990101-000000-1.log"
        folder.mkdir()
        log = self.tmp / "log.txt"
        result = self.run_setup(ARGS.fixture_setup, ["/S"], temp, env=self.fixture_env(4, log))
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertTrue(folder.is_dir())
        self.assertFalse(old[0].exists())
        [run_log] = [p for p in self.run_logs(temp) if p not in old and p != folder]
        self.assertEqual(sorted(self.run_logs(temp)), sorted(old[1:] + [folder, run_log]))
        pid = run_log.name.rsplit("-", 1)[1][:-len(".log")]
        work = winpath(temp) + "\\quorvex-setup-" + pid
        lines = self.log_lines(run_log)
        self.assertRegex(lines[0], r"^Quorvex setup \d+\.\d+\.\d+$")
        self.assertEqual(lines[1:5], ["argument: " + winpath(ARGS.fixture_setup), "argument: /S",
                                      "mode: /S", "work folder " + work])
        self.assertEqual(lines[5], "installer started: " + work + "\\Quorvex-installer.exe /S")
        self.assertRegex(lines[6], r"^install run: the installer ended with exit code 4 "
                         r"\(\d+ ms\)$")
        self.assertEqual(lines[7:], ["exit code 4"])

    # ---- the web view runtime query ----------------------------------------------------
    def test_registration_alone_is_no_runtime(self):
        # A version in the registry counts only with its client library on disk, which
        # no registration in this prefix has: each case runs the installer's wizard.
        # (test_window_wine.py registers a runtime that does have one.)
        cases = [
            ("no runtime registered", None, None),
            ("HKLM WOW6432Node", "hklm-wow64", "120.0.2210.91"),
            ("HKLM", "hklm", "119.0.2151.97"),
            ("HKCU only", "hkcu", "121.0.2277.83"),
            ("empty version", "hklm-wow64", ""),
            ("uninstalled marker", "hkcu", "0.0.0.0"),
        ]
        try:
            for label, where, version in cases:
                with self.subTest(label):
                    registry = list(RUNTIME_RESET)
                    if where:
                        registry += ["--reg", RUNTIME_KEYS[where], "pv", version]
                    temp = self.temp_folder(label.replace(" ", "-"))
                    log = self.tmp / (label.replace(" ", "-") + ".log")
                    # Arguments that only look like the switch choose no direct mode.
                    result = self.run_setup(ARGS.fixture_setup, ["/Sx", "-S"], temp,
                                            registry=registry, env=self.fixture_env(7, log))
                    # Wizard mode: the installer without arguments, its code passed on.
                    self.assertEqual(result.returncode, 7, result.stderr)
                    self.assert_started_once(log, temp, "")
                    self.assert_no_work_dir(temp)
        finally:
            self.wine(ARGS.with_env, *RUNTIME_RESET, "--")

    # ---- stale work folders --------------------------------------------------------------
    def test_stale_work_folders_are_removed_and_nothing_else(self):
        temp = self.temp_folder()
        (temp / "quorvex-setup-").mkdir()
        (temp / "quorvex-setup-" / "Quorvex-installer.exe").write_text("old")
        deep = temp / "quorvex-setup-4242" / "webview" / "Default"
        deep.mkdir(parents=True)
        (deep / "Cookies").write_text("old")
        os.chmod(deep / "Cookies", 0o444)  # read-only under Wine too
        kept = ["Quorvex-setup-1", "quorvex-setup", "quorvex-setupX", "other"]
        for name in kept:
            (temp / name).mkdir()
        log = self.tmp / "log.txt"
        result = self.run_setup(ARGS.fixture_setup, ["/S"], temp, env=self.fixture_env(0, log))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.entries(temp), sorted(kept))

        # A file of the prefix's exact name is no work folder: it stays.
        temp2 = self.temp_folder("temp2")
        (temp2 / "quorvex-setup-").write_text("keep")
        result = self.run_setup(ARGS.fixture_setup, ["/S"], temp2, env=self.fixture_env(0, log))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((temp2 / "quorvex-setup-").read_text(), "keep")
        self.assertEqual(self.entries(temp2), ["quorvex-setup-"])

    def test_a_stale_folders_mark_keeps_it_only_while_a_setup_holds_it(self):
        # Whatever else stands under the mark's name goes with its folder. (A link there
        # cannot be tried here: Wine shows a Linux link as the file it points at.)
        temp = self.temp_folder()
        marks = {"folder": lambda m: m.mkdir(),
                 "read-only file": lambda m: (m.write_text("x"), os.chmod(m, 0o444))}
        for pid, plant in enumerate(marks.values(), 11):
            (temp / f"quorvex-setup-{pid}").mkdir()
            plant(temp / f"quorvex-setup-{pid}" / LIVE_MARK)
        result = self.run_setup(ARGS.fixture_setup, ["/S"], temp,
                                env=self.fixture_env(0, self.tmp / "log.txt"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.entries(temp), [])

    def test_deep_stale_tree_does_not_hold_up_the_start(self):
        # Deeper than the removal goes: left for another time, and the start goes on at
        # once (walking it to its end by path took Wine minutes).
        scratch = Path(tempfile.mkdtemp(prefix="quorvex-wine-deep-",
                                        dir=deep_tree.scratch_parent(self.tmp)))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(scratch)])
        deep_tree.make_chain(scratch, "quorvex-setup-1", 100000)
        log = self.tmp / "log.txt"
        result = self.run_setup(ARGS.fixture_setup, ["/S"], scratch,
                                env=self.fixture_env(0, log), timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.read_log(log)), 1)
        self.assertEqual(self.entries(scratch), ["quorvex-setup-1"])

    def test_long_temporary_folders_run_the_installer_from_a_shorter_folder(self):
        # Windows starts no program from a path of MAX_PATH (260) characters or more,
        # nor does Wine by the path's short 8.3 name when its full path is longer: from
        # a long temporary folder the work folder goes to the Temp folder of the user's
        # Local AppData, in both direct modes, and the next start from the same long
        # folder cleans up there. Cases: just under MAX_PATH, where only the
        # installer's path would be too long; and past it.
        fallback = profile_dir(ARGS.wine_prefix) / "AppData/Local/Temp"
        fallback.mkdir(parents=True, exist_ok=True)
        for length in (238, 300):
            for args in (["/S"], []):
                with self.subTest(length=length, args=args):
                    temp = self.long_folder(f"temp-{length}-{len(args)}", length, "a-long-name-")
                    (fallback / "quorvex-setup-77").mkdir()  # stale: goes at the start
                    log = self.tmp / f"log-{length}-{len(args)}.txt"
                    result = self.run_setup(ARGS.fixture_setup, args, temp,
                                            env=self.fixture_env(0, log))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    [(argv, _)] = self.read_log(log)
                    self.assertRegex(argv, r"^C:\\users\\[^\\]+\\AppData\\Local\\Temp\\"
                                     r"quorvex-setup-\d+\\Quorvex-installer\.exe" +
                                     (" /S" if args else "") + "$")
                    self.assert_no_work_dir(fallback)
                    self.assert_no_work_dir(temp)

    def test_every_start_cleans_both_places(self):
        # Stale work folders go from the temporary folder and from the long-path
        # fallback (Local AppData's Temp) at every start, whichever it uses; where TEMP
        # is that folder itself, it is one place, and nothing else is touched.
        profile = profile_dir(ARGS.wine_prefix)
        fallback = profile / "AppData/Local/Temp"
        fallback.mkdir(parents=True, exist_ok=True)
        temp = self.temp_folder()
        as_fallback = rf"C:\users\{profile.name}\AppData\Local\Temp" + "\\"
        for label, temp_value in (("a short TEMP", temp), ("TEMP is the fallback", as_fallback)):
            with self.subTest(label):
                for folder, name in ((temp, "quorvex-setup-71"), (fallback, "quorvex-setup-72")):
                    (folder / name).mkdir(exist_ok=True)
                    (folder / name / "Quorvex-installer.exe").write_text("old")
                log = self.tmp / f"log-{len(label)}.txt"
                result = self.run_setup(ARGS.fixture_setup, ["/S"], temp_value,
                                        env=self.fixture_env(0, log))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_no_work_dir(fallback)
                self.assertEqual([p.name for p in self.work_dirs(temp)],
                                 [] if temp_value is temp else ["quorvex-setup-71"])

    def long_folder(self, name, length, part):
        """A folder below this test's own whose Windows path is `length` characters
        long (with its trailing backslash), made of folders named `part`."""
        folder = self.tmp / name
        while len(winpath(folder)) + 1 + len(part) + 1 <= length:
            folder = folder / part
        rest = length - len(winpath(folder)) - 2
        if rest > 0:
            folder = folder / (part * 8)[:rest]
        folder.mkdir(parents=True)
        self.assertEqual(len(winpath(folder)) + 1, length)
        return folder

    # ---- setups started together --------------------------------------------------------
    def start_held_setup(self, temp, log):
        """A setup whose installer runs until the returned gate file exists."""
        gate = self.tmp / ("go-" + uuid.uuid4().hex)
        run_id = uuid.uuid4().hex
        env = dict(self.fixture_env(0, log), QUORVEX_FIXTURE_WAIT_FILE=winpath(gate),
                   QUORVEX_TEST_RUN=run_id)
        proc = self.start_setup(ARGS.fixture_setup, ["/S"], temp, env)
        kill = lambda: kill_marked("QUORVEX_TEST_RUN=" + run_id,
                                   [Path(ARGS.fixture_setup).name, "Quorvex-installer.exe"])
        self.addCleanup(lambda: proc.poll() is not None or kill())
        self.addCleanup(gate.touch)
        wait_for(lambda: self.read_log(log), "the installer to start")
        [work] = self.work_dirs(temp)
        return proc, gate, work, kill

    def test_a_running_setup_keeps_its_folder(self):
        temp = self.temp_folder()
        a, gate, work, _ = self.start_held_setup(temp, self.tmp / "a.log")
        installer = work / "Quorvex-installer.exe"
        self.assertTrue(installer.is_file())
        # What the window's web view keeps there: unlike the running installer, nothing
        # the system would refuse to delete.
        profile = work / "webview" / "Cookies"
        profile.parent.mkdir()
        profile.write_text("A's")
        b = self.run_setup(ARGS.fixture_setup, ["/S"], temp,
                           env=self.fixture_env(0, self.tmp / "b.log"))
        self.assertEqual(b.returncode, 0, b.stderr)
        self.assertTrue(installer.is_file() and profile.is_file(), "B removed A's folder")
        gate.touch()
        self.assertEqual(a.wait(180), 0, a.stderr.read())
        self.assert_no_work_dir(temp)

    def test_ten_at_once(self):
        temp = self.temp_folder()
        runs = [self.start_setup(ARGS.fixture_setup, ["/S"], temp,
                                 self.fixture_env(0, self.tmp / f"log{i}.txt"))
                for i in range(10)]
        results = [(p.wait(180), p.stderr.read()) for p in runs]
        self.assertEqual([code for code, _ in results], [0] * 10, results)
        self.assert_no_work_dir(temp)

    def test_a_killed_setups_folder_goes_at_the_next_start(self):
        temp = self.temp_folder()
        a, _, work, kill = self.start_held_setup(temp, self.tmp / "a.log")
        kill()  # the setup and its installer, as a crash would end them
        a.wait(180)
        # The system drops a dead process's handles, and its mark with them.
        wait_for(lambda: not (work / LIVE_MARK).exists(), "the killed setup's mark to go")
        self.assertTrue(work.is_dir())
        b = self.run_setup(ARGS.fixture_setup, ["/S"], temp,
                           env=self.fixture_env(0, self.tmp / "b.log"))
        self.assertEqual(b.returncode, 0, b.stderr)
        self.assert_no_work_dir(temp)

    # ---- DLL planting --------------------------------------------------------------------
    def test_dll_planted_beside_the_setup_is_not_loaded(self):
        downloads = self.tmp / "Downloads"
        downloads.mkdir()
        for program in (ARGS.fixture_setup, ARGS.dll_probe):
            shutil.copy(program, downloads)
        shutil.copy(ARGS.planted_dll, downloads / "version.dll")
        marker = self.tmp / "planted-dll-loaded"
        env = {"WINEDLLOVERRIDES": "version=n,b", "QUORVEX_PLANTED_MARKER": winpath(marker)}
        probe = downloads / Path(ARGS.dll_probe).name

        # Control: a program that loads version.dll by name does pick up the planted one
        # through the default search, and does not once it is limited to System32.
        self.assertEqual(self.wine(probe, env=env).returncode, 0)
        self.assertTrue(marker.exists(), "the planted DLL is not found by the default search")
        marker.unlink()
        self.assertEqual(self.wine(probe, "restricted", env=env).returncode, 0)
        self.assertFalse(marker.exists())

        temp = self.temp_folder()
        env.update(self.fixture_env(0, self.tmp / "log.txt"))
        result = self.run_setup(downloads / Path(ARGS.fixture_setup).name, ["/S"], temp, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(marker.exists(), "the setup loaded the planted version.dll")

    def test_setup_imports_only_known_dlls(self):
        # DLLs in the loader's KnownDLLs list always come from System32, so nothing the
        # setup imports at load time (before its first line runs) can be planted.
        known = {"kernel32.dll", "advapi32.dll", "shell32.dll", "user32.dll", "gdi32.dll",
                 "ole32.dll", "oleaut32.dll", "shlwapi.dll", "msvcrt.dll", "combase.dll",
                 "rpcrt4.dll", "sechost.dll", "imm32.dll", "comdlg32.dll", "ws2_32.dll"}
        dump = subprocess.run([ARGS.objdump, "-p", ARGS.setup], capture_output=True, text=True,
                              check=True).stdout
        imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(imports)
        self.assertLessEqual(imports, known)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("wine-run", "with-env", "setup", "fixture-setup", "dll-probe",
                 "planted-dll", "objdump"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    # The prefix wine-run uses (scripts/wine-env.sh).
    ARGS.wine_prefix = os.environ.get("QUORVEX_WINEPREFIX") or str(
        Path(ARGS.wine_run).resolve().parent.parent / "build" / "wineprefix")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
