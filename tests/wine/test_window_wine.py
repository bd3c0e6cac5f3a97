"""The Windows setup window under Wine, against a fake WebView2 runtime.

No real WebView2 runtime runs under Wine, so the tests register our own fake runtime
(fake_webview2_runtime.cc, built as EmbeddedBrowserWebView.dll) the way an installed
runtime is registered. The setup's own loader finds it, loads it and drives it; the
fake logs every call (one JSON object per line) and plays the page's part from a driver
script. Windows are real Wine windows in a private X desktop (Xvfb + openbox, from
tests/e2e/desktop.py).

The module has a Wine prefix of its own (build/wineprefix-window): a Wine desktop takes
its display and screen geometry from the process that starts the prefix's server, so
the server here must be started inside this module's X desktop, and the shared prefix of
the other Windows tests cannot be. Its server is stopped again at the end.

Run by ctest (tests/wine/CMakeLists.txt) with the paths of the built programs.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from desktop import Desktop, shows_text, wait_for  # noqa: E402

ARGS = None
DESKTOP = None
WINDOW = None  # the setup window's description, from the program itself

TITLE = "Установка Quorvex"
INSTALLING = "Ставим приложение. Это займёт несколько секунд."
LAUNCHING = "Готово. Открываем Quorvex…"
OWN = "https://quorvex.localhost"
FOREIGN = "https://evil.example"
RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "120.0.2210.91"
RUNTIME_DIR = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + RUNTIME_VERSION
EDGE_UPDATE = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate"
DPI_KEY = r"HKCU\Control Panel\Desktop"
WS_POPUP, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x00C00000, 0x00080000
WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00040000, 0x00020000, 0x00010000
CS_DROPSHADOW = 0x00020000
WORK_DIR = re.compile(r"^quorvex-setup-\d+$")


def winpath(path) -> str:
    """The Windows name of a Linux path (Wine maps / to drive Z:)."""
    return "Z:" + str(path).replace("/", "\\")


def registration(version=RUNTIME_VERSION, folder=RUNTIME_DIR):
    """with_env.exe arguments that register a runtime like the updater does."""
    return ["--reg", rf"{EDGE_UPDATE}\Clients\{RUNTIME_ID}", "pv", version,
            "--reg", rf"{EDGE_UPDATE}\ClientState\{RUNTIME_ID}", "EBWebView", folder]


def wine_env(extra=None):
    env = DESKTOP.env({"QUORVEX_WINEPREFIX": ARGS.prefix})
    env.update(extra or {})
    return env


def stop_wineserver():
    env = wine_env()
    env["WINEPREFIX"] = ARGS.prefix
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True)


def setUpModule():
    global DESKTOP, WINDOW
    DESKTOP = Desktop()
    # A server started elsewhere would own another display: start afresh in this one.
    stop_wineserver()
    out = subprocess.run([ARGS.wine_run, ARGS.description], env=wine_env(), capture_output=True,
                         text=True, timeout=300, check=True).stdout
    WINDOW = json.loads(out)
    # The fake runtime, where an installed runtime keeps its client library.
    drive_c = Path(ARGS.prefix) / "drive_c"
    client = drive_c / "Program Files (x86)/Microsoft/EdgeWebView/Application" / \
        RUNTIME_VERSION / "EBWebView/x64/EmbeddedBrowserWebView.dll"
    client.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(ARGS.fake_runtime, client)
    # Its browser program, where the runtime keeps msedgewebview2.exe.
    shutil.copy(Path(ARGS.fake_runtime).with_name("msedgewebview2.exe"),
                client.parents[2] / "msedgewebview2.exe")


def tearDownModule():
    try:
        stop_wineserver()
    finally:
        DESKTOP.close()


class Run:
    """One setup run in window mode: its temporary folder, driver script and log."""

    def __init__(self, test, exe, commands, mode="", dpi=96, runtime=None, env=None,
                 fixture_exit=None, hold_installer=False, launcher=(), cwd=None,
                 temp_length=None):
        # When the run began, in the clock of the processes' start times (/proc).
        self.started_ticks = int(time.clock_gettime(time.CLOCK_BOOTTIME) *
                                 os.sysconf("SC_CLK_TCK"))
        self.dir = Path(tempfile.mkdtemp(prefix="quorvex-window-"))
        test.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        test.addCleanup(self.end)
        self.exe_name = Path(exe).name
        self.temp = self.dir / "temp"
        # A temporary folder whose Windows path is temp_length characters long (with its
        # trailing backslash), made of folders with long names.
        while temp_length and len(winpath(self.temp)) + 1 + 16 <= temp_length:
            self.temp = self.temp / "a-long-name-here"
        if temp_length:
            self.temp = self.temp / ("x" * (temp_length - len(winpath(self.temp)) - 2))
        self.temp.mkdir(parents=True)
        assert not temp_length or len(winpath(self.temp)) + 1 == temp_length
        self.log = self.dir / "fake.log"
        self.installer_log = self.dir / "installer.log"
        self.release_file = self.dir / "release-installer"
        self.hold_file = self.dir / "hold"
        # "@hold@" in a command is this run's hold file, which exists until the test
        # removes it.
        commands = [{k: winpath(self.hold_file) if v == "@hold@" else v for k, v in c.items()}
                    for c in commands]
        if any(c.get("do") == "hold" for c in commands):
            self.hold_file.touch()
        script = self.dir / "script.jsonl"
        script.write_text("".join(json.dumps(c) + "\n" for c in commands))
        run_env = {"QUORVEX_FAKE_LOG": winpath(self.log), "QUORVEX_FAKE_SCRIPT": winpath(script),
                   "QUORVEX_FAKE_MODE": mode, "QUORVEX_FIXTURE_LOG": winpath(self.installer_log)}
        if fixture_exit is not None:
            run_env["QUORVEX_FIXTURE_EXIT"] = str(fixture_exit)
        if hold_installer:
            run_env["QUORVEX_FIXTURE_WAIT_FILE"] = winpath(self.release_file)
        run_env.update(env or {})
        temp = winpath(self.temp) + "\\"
        self.argv = [ARGS.wine_run, ARGS.with_env, f"TEMP={temp}", f"TMP={temp}",
                     "--reg-dword", DPI_KEY, "LogPixels", str(dpi),
                     *(registration() if runtime is None else runtime), *launcher, "--",
                     winpath(exe)]
        self.proc = subprocess.Popen(self.argv, env=wine_env(run_env), cwd=cwd or self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     errors="replace")
        self.stderr = ""

    def wait(self, timeout=120):
        # A left-running installer inherits the setup's output pipes: let it end first,
        # or reading them to their end would wait for it.
        self.release_file.touch()
        try:
            _, self.stderr = self.proc.communicate(timeout=timeout)
        finally:
            self.end()
        return self.proc.returncode

    def end(self):
        """Ends a setup that is still running (a failed test's): killing the wine-run
        process leaves the Windows program running, and the next test's setup would
        hand over to it as to the user's running one."""
        self.release_file.touch()
        if getattr(self, "proc", None) is None or self.proc.poll() is not None:
            return
        self.proc.kill()
        self.proc.communicate()
        subprocess.run([ARGS.wine_run, "taskkill", "/F", "/IM", self.exe_name], env=wine_env(),
                       capture_output=True, timeout=120)

    def wait_after(self, command, timeout=120):
        """Lets the held installer go only once the driver script has reached
        `command`, then waits for the setup as wait() does."""
        wait_for(lambda: any(e.get("do") == command for e in self.events("command")) or
                 self.proc.poll() is not None, 60, f"the script to reach {command}")
        return self.wait(timeout)

    def wait_for_hold(self):
        """Waits until the page has loaded and the driver script is at its hold."""
        wait_for(lambda: any(e.get("do") == "hold" for e in self.events("command")) or
                 self.proc.poll() is not None, 60, "the page to load")
        if self.proc.poll() is not None:
            self.wait()
            raise AssertionError(f"the setup ended ({self.proc.returncode}): {self.stderr}")

    def events(self, name=None):
        if not self.log.exists():
            return []
        # Read while the fake writes: a last line without its line end is still being
        # written, and is left for the next look.
        text = self.log.read_text()
        out = [json.loads(line) for line in text[:text.rfind("\n") + 1].splitlines() if line]
        return [e for e in out if name is None or e["event"] == name]

    def event(self, name, **fields):
        matches = [e for e in self.events(name) if all(e.get(k) == v for k, v in fields.items())]
        if not matches:
            raise AssertionError(f"no {name} {fields} in {self.events()}")
        return matches[0]

    def reloads(self):
        """The setup page opened again in a view that had a page (a reload)."""
        return [e for e in self.events("Navigate") if e["again"]]

    def replies(self):
        return [e["text"] for e in self.events("reply")]

    def setting(self, name):
        values = [e["value"] for e in self.events("setting") if e["name"] == name]
        return values[-1] if values else None

    def work_dirs(self):
        return [p.name for p in self.temp.iterdir() if WORK_DIR.match(p.name)]

    def run_log(self):
        """The lines of the run's log (in its TEMP), without their milliseconds."""
        logs = list(self.temp.glob("Quorvex-setup-*.log"))
        assert len(logs) == 1, logs
        return [line.split(" ms  ", 1)[1] for line in logs[0].read_text().splitlines()]


def profile_dir() -> Path:
    users = [u for u in (Path(ARGS.prefix) / "drive_c/users").iterdir() if u.name != "Public"]
    assert len(users) == 1, users
    return users[0]


class WindowTest(unittest.TestCase):
    def start(self, exe=None, commands=(), **kwargs):
        run = Run(self, exe or ARGS.fixture_setup, list(commands), **kwargs)
        self.addCleanup(self.check_runtime_released, run)
        return run

    def check_runtime_released(self, run):
        """Whenever the runtime was loaded: every call came from its thread, and at the
        end the setup held none of its objects and released none once too often."""
        if run.proc.poll() is None or not run.events("entry"):
            return
        self.assertEqual(run.events("wrong-thread"), [], "calls from another thread")
        [ledger] = run.events("ledger")
        self.assertEqual((ledger["held"], ledger["over_released"]), ("", ""), ledger)
        # A released view's handlers and filter went with it: nothing of it can reach
        # the page policy as the next attempt's.
        for close in run.events("Close"):
            self.assertEqual((close["handlers_left"], close["filters_left"]), (0, 0), close)

    def assert_wizard_ran(self, run, code):
        """The installer ran without /S as the last of its runs, and its code was the
        setup's; the work folder is gone."""
        code_seen = run.wait()
        lines = run.installer_log.read_text().splitlines() if run.installer_log.exists() else []
        self.assertEqual(code_seen, code, f"{run.stderr}\ninstaller runs: {lines}\n"
                         f"runtime: {run.events()}")
        self.assertTrue(lines, "the installer never ran")
        program = lines[-1].split("\t")[0]
        self.assertTrue(program.endswith("Quorvex-installer.exe"), "the wizard: no /S")
        self.assertIn("running the installer's wizard", run.stderr)
        self.assertEqual(run.work_dirs(), [], "the work folder is gone")
        return lines

    def assert_wizard_without_runtime(self, run, code):
        """As on a machine without a runtime: the installer ran once, as its own wizard
        (no /S), its code was the setup's, the runtime was never loaded and the work
        folder is gone."""
        self.assertEqual(run.wait(), code, run.stderr)
        lines = run.installer_log.read_text().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].split("\t")[0].endswith("Quorvex-installer.exe"),
                        "the wizard: no /S")
        self.assertEqual(run.events(), [], "the runtime was not loaded")
        self.assertEqual(run.work_dirs(), [], "the work folder is gone")

    def assert_window(self, window, scale):
        width, height = round(WINDOW["width"] * scale), round(WINDOW["height"] * scale)
        self.assertEqual((window["client_width"], window["client_height"]), (width, height))
        self.assertEqual((window["width"], window["height"]), (width, height), "no frame")
        self.assertEqual(window["x"], window["work_x"] + (window["work_width"] - width) // 2)
        self.assertEqual(window["y"], window["work_y"] + (window["work_height"] - height) // 2)

    # ---- the whole window mode -----------------------------------------------------------
    def test_window_mode_end_to_end(self):
        local = profile_dir() / "AppData/Local/Quorvex"
        shutil.rmtree(local, ignore_errors=True)
        run = self.start(ARGS.setup, commands=[{"do": "hold", "file": "@hold@"},
                                               {"do": "poll", "until": "launching"}])
        run.wait_for_hold()
        # The window, as the user sees it before anything has happened in it.
        window = run.event("window")
        rect = (window["x"], window["y"], window["width"], window["height"])
        # The window with a margin of the desktop around it, to look at.
        shot = Path(ARGS.screenshot)
        shot.parent.mkdir(parents=True, exist_ok=True)
        margin = 40
        DESKTOP.run("import", "-silent", "-window", "root", "-crop",
                    f"{rect[2] + 2 * margin}x{rect[3] + 2 * margin}"
                    f"+{max(rect[0] - margin, 0)}+{max(rect[1] - margin, 0)}", str(shot))
        mean, _ = DESKTOP.brightness(rect)
        self.assertLess(mean, 0.1, "the window is black, not light")
        run.hold_file.unlink()
        self.assertEqual(run.wait(), 0, run.stderr)

        # The window: frameless popup with a system menu and a minimise box, the class
        # shadow, black, the program's icon, centred at the description's size.
        self.assertEqual(window["title"], TITLE)
        style = window["style"] & 0xFFFFFFFF
        self.assertEqual(style & (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX),
                         WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX)
        self.assertEqual(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX), 0)
        self.assertTrue(window["class_style"] & CS_DROPSHADOW)
        self.assertEqual((window["background"], window["background_style"]), (0, 0))  # black, solid
        self.assertEqual(window["icon"], 32)
        # Per monitor; version 2 where the system has it (Wine 8 has only version 1).
        self.assertEqual(window["awareness"], 2, "per-monitor DPI awareness")
        self.assert_window(window, 1.0)

        # The loader: the installed runtime, no options, the data folder in the work folder.
        entry = run.event("entry")
        self.assertEqual((entry["forward"], entry["kind"], entry["options"]), (1, 0, 0))
        self.assertRegex(entry["data_dir"],
                         re.escape(winpath(run.temp)) + r"\\quorvex-setup-\d+\\webview$")
        # The web view: filling the window, black underneath, nothing dropped, locked down.
        bounds = run.event("put_Bounds")
        self.assertEqual((bounds["left"], bounds["top"], bounds["right"], bounds["bottom"]),
                         (0, 0, WINDOW["width"], WINDOW["height"]))
        self.assertEqual(run.event("put_IsVisible")["value"], 1)
        color = run.event("put_DefaultBackgroundColor")
        self.assertEqual((color["a"], color["r"], color["g"], color["b"]), (255, 0, 0, 0))
        # Black from the controller's first frame: through its options, so no variable
        # for the installer or the application to inherit.
        controller = run.event("CreateCoreWebView2Controller")
        self.assertEqual((controller["options"], controller["option_color"], controller["variable"]),
                         (1, "ff000000", ""))
        # The keyboard reaches the page without a click once it has loaded.
        self.assertTrue(run.events("MoveFocus"), "focus moved into the web view")
        self.assertEqual(run.event("put_AllowExternalDrop")["value"], 0)
        for name, value in (("AreDevToolsEnabled", 0), ("AreDefaultContextMenusEnabled", 0),
                            ("AreBrowserAcceleratorKeysEnabled", 0), ("IsStatusBarEnabled", 0),
                            ("IsZoomControlEnabled", 0), ("AreHostObjectsAllowed", 0),
                            ("IsPinchZoomEnabled", 0),
                            ("IsWebMessageEnabled", 1), ("IsNonClientRegionSupportEnabled", 1)):
            self.assertEqual(run.setting(name), value, name)
        self.assertEqual([(f["uri"], f["context"]) for f in run.events(
            "AddWebResourceRequestedFilter")], [(OWN + "/*", 0)])
        [script] = run.events("AddScriptToExecuteOnDocumentCreated")  # no drag script needed
        self.assertRegex(script["key"], r"^[0-9a-f]{32}$")
        self.assertIn(f'!== "{OWN}") return;', script["text"], "acts only on the own origin")
        self.assertEqual(run.event("Navigate")["url"], OWN + "/setup.html")

        # The pages, served byte for byte from the packed table with their headers.
        for name, mime in (("setup.html", "text/html"), ("mark.svg", "image/svg+xml")):
            response = run.event("response", url=f"{OWN}/{name}")
            self.assertEqual((response["status"], response["reason"]), (200, "OK"))
            self.assertEqual(response["headers"],
                             f"Access-Control-Allow-Origin: {OWN}\r\nContent-Type: {mime}")
            self.assertEqual(bytes.fromhex(response["body_hex"]),
                             (Path(ARGS.ui_dir) / name).read_bytes())

        # The install run went to its end, the app was started, the window closed itself.
        self.assertIn('"phase":"launching","percent":100', run.event("polled")["reply"])
        self.assertTrue((local / "quorvex-desktop.exe").is_file())
        self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app was started")
        self.assertEqual(run.event("Close")["parent_alive"], 1, "closed while its window stood")
        self.assertEqual(run.event("browser-exited")["reported"], 1,
                         "the setup waited for the browser before it ended")
        self.assertEqual(run.work_dirs(), [], "the work folder is gone")

    def test_scaled_display_never_resized_or_maximised(self):
        run = self.start(dpi=144, fixture_exit=1, commands=[
            {"do": "hit-test"}, {"do": "maximize"}, {"do": "log-window"},
            {"do": "dblclick-caption"}, {"do": "log-window"}, {"do": "minmax"}, {"do": "close"}])
        self.assertEqual(run.wait(), 0, run.stderr)
        window, after_maximize, after_double_click = run.events("window")[:3]
        self.assertEqual(window["dpi"], 144)
        self.assert_window(window, 1.5)
        self.assert_window(after_maximize, 1.5)
        self.assert_window(after_double_click, 1.5)
        # Whatever asks how large the window may be told: its one size.
        size = (round(WINDOW["width"] * 1.5), round(WINDOW["height"] * 1.5))
        limits = run.event("minmax")
        for name in ("min", "max", "size"):
            self.assertEqual((limits[name + "_x"], limits[name + "_y"]), size, name)
        # Edges and corners answer as the client area does, never as a sizing border
        # (HTLEFT .. HTBOTTOMRIGHT are 10 .. 17, HTBORDER 18).
        answers = [int(a) for a in run.event("hit-test")["answers"].split(",")]
        self.assertFalse([a for a in answers if 10 <= a <= 18], answers)
        bounds = run.event("put_Bounds")
        self.assertEqual((bounds["right"], bounds["bottom"]),
                         (round(WINDOW["width"] * 1.5), round(WINDOW["height"] * 1.5)))

    # ---- the launch step finds nothing by way of the current folder ----------------------
    def test_relative_app_data_never_starts_a_program_from_the_current_folder(self):
        # The folder the setup was downloaded to, its current folder, holds a planted
        # Quorvex\quorvex-desktop.exe. With LOCALAPPDATA empty or relative, the setup
        # must start the application where the installer put it (the known folder),
        # never the planted one. No install record: only the default rule finds it.
        local = profile_dir() / "AppData/Local/Quorvex"
        for value in ("", "Local"):
            with self.subTest(LOCALAPPDATA=value):
                shutil.rmtree(local, ignore_errors=True)
                downloads = Path(tempfile.mkdtemp(prefix="quorvex-downloads-"))
                self.addCleanup(shutil.rmtree, downloads, ignore_errors=True)
                (downloads / "Quorvex").mkdir()
                shutil.copy(ARGS.fixture_installer, downloads / "Quorvex/quorvex-desktop.exe")
                (downloads / "Local/Quorvex").mkdir(parents=True)
                shutil.copy(ARGS.fixture_installer, downloads / "Local/Quorvex/quorvex-desktop.exe")
                run = self.start(cwd=downloads, env={"QUORVEX_FIXTURE_INSTALL": "unrecorded"},
                                 launcher=[f"LOCALAPPDATA={value}", "--unreg",
                                           r"HKCU\Software\Quorvex"],
                                 commands=[{"do": "poll", "until": "launching"}])
                self.assertEqual(run.wait(), 0, run.stderr)
                self.assertEqual(list(downloads.rglob("quorvex-desktop.ran")), [],
                                 "a program in the current folder was started")
                self.assertTrue((local / "quorvex-desktop.ran").is_file(),
                                "the installed application was started")

    # ---- the access list and page security through the real glue -------------------------
    def test_bridge_and_page_guards(self):
        page = OWN + "/setup.html"
        run = self.start(fixture_exit=1, commands=[
            {"do": "call", "source": page, "cmd": "setup_state", "key": "page"},
            {"do": "call", "source": page, "cmd": "setup_state", "key": "wrong"},
            {"do": "call", "source": page, "cmd": "setup_state", "key": "none"},
            {"do": "call", "source": FOREIGN + "/", "cmd": "setup_state", "key": "page"},
            {"do": "call", "source": OWN + ".evil.example/", "cmd": "setup_state", "key": "page"},
            {"do": "call", "source": page, "cmd": "plugin:window|minimize", "key": "page"},
            {"do": "message", "source": page, "body": "not a call"},
            {"do": "request", "url": FOREIGN + "/x.js"},
            {"do": "request", "url": OWN + "/setup?x=1#top"},
            {"do": "navigate", "url": FOREIGN + "/"},
            {"do": "navigate", "url": "file:///C:/windows/win.ini"},
            {"do": "navigate", "url": OWN + "/index.html"},
            {"do": "new-window", "url": FOREIGN + "/"},
            {"do": "drop", "url": FOREIGN + "/phish.html"},
            {"do": "call", "source": page, "cmd": "setup_close", "key": "page"},
        ])
        self.assertEqual(run.wait(), 0, run.stderr)
        own, wrong, none, foreign, lookalike, builtin, junk, *_ = run.replies()
        self.assertRegex(own, r'^\{"id":1,"ok":true,"result":\{"phase":"(failed|unpacking|installing)"')
        self.assertEqual((wrong, none, junk), ("", "", ""), "dropped without an answer")
        for reply in (foreign, lookalike):
            self.assertIn('"ok":false,"error":"Command setup_state not allowed by ACL"', reply)
        self.assertIn("Command plugin:window|minimize not allowed by ACL", builtin)
        self.assertEqual(run.replies()[-1], '{"id":7,"ok":true,"result":null}')
        self.assertEqual(run.event("response", url=FOREIGN + "/x.js")["status"], 0,
                         "another origin's request is not answered")
        self.assertEqual(run.event("response", url=OWN + "/setup?x=1#top")["status"], 200)
        cancelled = {e["url"]: e["cancelled"] for e in run.events("navigation")}
        self.assertEqual(cancelled[FOREIGN + "/"], 1)
        self.assertEqual(cancelled["file:///C:/windows/win.ini"], 1)
        self.assertEqual(cancelled[OWN + "/index.html"], 0)
        new_window = run.event("new-window")
        self.assertEqual((new_window["handled"], new_window["given_window"]), (1, 0))
        drop = run.event("drop")
        self.assertEqual((drop["accepted"], drop["navigated"]), (0, 0))
        self.assertEqual(run.work_dirs(), [])

    def test_a_guard_that_cannot_act_fails_the_attempt(self):
        # A navigation off the own origin that cannot be cancelled, a new window that
        # cannot be refused: the attempt fails, named in the log, and the page is loaded
        # again rather than left where it went. A request of the page that cannot be
        # answered (it would go on to the loopback) fails the making of the page, twice:
        # the page is given up, never shown unanswered.
        cases = [("cancel-fails", {"do": "navigate", "url": FOREIGN + "/"},
                  "cannot cancel a navigation off the own origin"),
                 ("handled-fails", {"do": "new-window", "url": FOREIGN + "/"},
                  "cannot refuse a new window")]
        for mode, command, named in cases:
            with self.subTest(mode):
                run = self.start(hold_installer=True, mode=mode, commands=[
                    {"do": "poll", "until": "installing"}, command,
                    {"do": "poll", "until": "installing"}, {"do": "close"}])
                self.assertEqual(run.wait_after("close"), 0, run.stderr)
                self.assertEqual([e["url"] for e in run.reloads()], [OWN + "/setup.html"],
                                 "the setup page opened again")
                self.assertTrue([line for line in run.run_log() if named in line],
                                run.run_log())
        run = self.start(mode="response-fails", fixture_exit=4)
        self.assert_wizard_ran(run, 4)
        self.assertIn("(cannot answer a request of the page: HRESULT 0x80004005; again: "
                      "cannot answer a request of the page", run.stderr)
        self.assertEqual([e["status"] for e in run.events("response")][:1], [0], "unanswered")
        self.assertEqual(run.events("polled"), [], "never shown")

    # ---- runtime detection and loader failures -------------------------------------------
    def test_registration_without_a_usable_client_runs_the_wizard(self):
        cases = {
            "library missing": registration(folder=r"C:\no\such\runtime\1.0.0.0"),
            "no runtime folder recorded": ["--reg", rf"{EDGE_UPDATE}\Clients\{RUNTIME_ID}", "pv",
                                           RUNTIME_VERSION, "--unreg",
                                           rf"{EDGE_UPDATE}\ClientState"],
            "uninstalled version": registration(version="0.0.0.0"),
        }
        for label, runtime in cases.items():
            with self.subTest(label):
                self.assert_wizard_without_runtime(self.start(fixture_exit=7, runtime=runtime), 7)

    def test_only_a_test_build_can_be_told_that_no_runtime_is_installed(self):
        # QUORVEX_TEST_NO_WEB_RUNTIME=1 (and only "1") makes the fixture setup, a test
        # build, act as on a machine without a runtime although one is registered: the
        # installer's own wizard, its exit code passed through, the runtime never loaded.
        # The shipped setup is told nothing: its window mode runs (here until the user
        # closes the window while the runtime starts, so that nothing is installed).
        cases = [("fixture setup, 1", ARGS.fixture_setup, "1", "wizard"),
                 ("fixture setup, 0", ARGS.fixture_setup, "0", "window"),
                 ("shipped setup, 1", ARGS.setup, "1", "window")]
        for label, exe, value, expected in cases:
            with self.subTest(label):
                variables = {"QUORVEX_TEST_NO_WEB_RUNTIME": value}
                if expected == "wizard":
                    self.assert_wizard_without_runtime(
                        self.start(exe, fixture_exit=7, env=variables), 7)
                else:
                    # The window mode: the runtime is loaded. The install run starts with
                    # the window; the fixture's is held and left running by the close.
                    run = self.start(exe, mode="close-at-environment", env=variables,
                                     hold_installer=True)
                    self.assertEqual(run.wait(), 0, run.stderr)
                    self.assertEqual(run.event("close-before-completion")["found"], 1)
                    self.assertEqual(len(run.events("entry")), 1)
        # Nor does the shipped setup carry the variable's name at all.
        shipped = Path(ARGS.setup).read_bytes()
        for encoding in ("utf-16-le", "ascii"):
            self.assertNotIn("QUORVEX_TEST_NO_WEB_RUNTIME".encode(encoding), shipped)

    def test_a_web_view_that_cannot_be_made_leaves_the_page_behind(self):
        # Each failure is tried once more with a fresh environment; then the window goes
        # and the install run, started with the window, goes on without it. Its failure
        # runs the installer's own wizard in the same work folder, its exit code passed
        # through; its success starts the application. The reasons go to stderr.
        cases = {
            "entry-fails": "cannot start the web view runtime",
            "environment-fails": "cannot start the web view runtime",
            "controller-fails": "cannot create the web view",
            "controller-fails,controller-result=8000ffff": "cannot create the web view",
            "controller-fails,controller-result=8007139f": "cannot create the web view",
            "controller-fails-sync": "cannot create the web view",
            "load-fails": "the page did not load (web error 9)",
        }
        for mode, cause in cases.items():
            with self.subTest(mode):
                run = self.start(fixture_exit=7, mode=mode)
                lines = self.assert_wizard_ran(run, 7)
                self.assertIn(cause, run.stderr)
                self.assertIn("; again: ", run.stderr, "tried twice")
                self.assertIn("the installation did not succeed: the installer ended with exit "
                              "code 7", run.stderr)
                self.assertEqual(len(run.events("entry")), 2, "a fresh environment each time")
                self.assertEqual(len(lines), 2, "the install run, then the wizard")
                self.assertIn(" /S\t", lines[0])
                # The log says the same, and what came of the wizard.
                log = run.run_log()
                self.assertTrue([line for line in log if line.startswith(
                    "Quorvex setup window unavailable (") and cause in line], log)
                self.assertTrue([line for line in log if line.endswith("Quorvex-installer.exe "
                                                                       "(wizard)")], log)
                self.assertIn("install run: the installer ended with exit code 7 (",
                              "\n".join(log))
                self.assertEqual(log[-1], "exit code 7")
        local = profile_dir() / "AppData/Local/Quorvex"
        shutil.rmtree(local, ignore_errors=True)
        run = self.start(mode="controller-fails", env={"QUORVEX_FIXTURE_INSTALL": "1"})
        self.assertEqual(run.wait(), 0, run.stderr)
        self.assertIn("Quorvex setup page lost (cannot create the web view", run.stderr)
        self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app started")
        self.assertEqual(run.work_dirs(), [])

    def test_a_runtime_library_that_cannot_be_used_hands_over_to_the_wizard(self):
        # Registered and on disk, but not loadable (damaged), or without the entry the
        # loader calls (another library under its name).
        folder = "BrokenRuntime"
        client = Path(ARGS.prefix) / "drive_c" / folder / "EBWebView/x64/EmbeddedBrowserWebView.dll"
        client.parent.mkdir(parents=True, exist_ok=True)
        self.addCleanup(shutil.rmtree, client.parents[2], ignore_errors=True)
        for label, make in (("damaged", lambda: client.write_bytes(b"MZ not really a DLL" * 64)),
                            ("no entry", lambda: shutil.copy(ARGS.planted_dll, client))):
            with self.subTest(label):
                make()
                run = self.start(fixture_exit=5, runtime=registration(folder="C:\\" + folder))
                self.assert_wizard_ran(run, 5)
                self.assertIn("cannot start the web view runtime", run.stderr)

    def test_a_failure_the_second_attempt_overcomes_shows_the_page(self):
        for mode in ("entry-fails-once", "environment-fails-once", "controller-fails-once"):
            with self.subTest(mode):
                run = self.start(fixture_exit=1, mode=mode, commands=[
                    {"do": "poll", "until": "failed"}, {"do": "close"}])
                self.assertEqual(run.wait(), 0, run.stderr)
                self.assertEqual(len(run.events("entry")), 2)
                self.assertIn('"phase":"failed"', run.event("polled")["reply"])
                lines = run.installer_log.read_text().splitlines()
                self.assertEqual(len(lines), 1, "the install run only, no wizard")
                self.assertIn(" /S\t", lines[0])

    # ---- the native view: whenever there is no page to see -------------------------------
    def probe(self):
        """The setup window's children as a screen reader finds them (view_probe.exe):
        [{class, text, visible}]."""
        out = subprocess.run([ARGS.wine_run, ARGS.view_probe, "QuorvexSetupWindow"],
                             env=wine_env(), capture_output=True, text=True, errors="replace",
                             timeout=120).stdout
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def native_texts(self):
        """The texts of the native view's controls while they show, else []."""
        return [c["text"] for c in self.probe() if c["class"] == "Static" and c["visible"]]

    def assert_native_view(self, status, title="Устанавливаем Quorvex"):
        """The window shows the native view with `title` and `status`: for a screen
        reader (its controls) and on screen (its screenshot, read by OCR)."""
        wait_for(lambda: self.native_texts() == [title, status], 30,
                 f"the native view's controls to say {status!r}", interval=0.3)
        window = DESKTOP.find_window(TITLE)
        shot = Path(ARGS.screenshot).with_name("native-view-wine.png")
        shot.parent.mkdir(parents=True, exist_ok=True)

        def readable():
            lines = DESKTOP.read_text(DESKTOP.geometry(window), shot)
            return shows_text(lines, title) and shows_text(lines, status)
        wait_for(readable, 30, f"{title!r} and {status!r} on screen", interval=0.5)

    def test_a_slow_runtime_shows_the_native_view_until_the_page_paints(self):
        # The runtime takes 4 s to start (a cold start on a slow machine takes longer):
        # 1.5 s after the window appeared it shows the page's texts itself, in the
        # page's colours; once the page has loaded the web view takes its place.
        run = self.start(hold_installer=True, mode="environment-delay=4000",
                         commands=[{"do": "poll", "until": "installing"}])
        self.assert_native_view(INSTALLING)
        self.assertEqual(run.events("Navigate"), [], "no page yet")
        wait_for(lambda: run.events("polled") or run.proc.poll() is not None, 60, "the page")
        wait_for(lambda: not self.native_texts(), 20, "the page to take its place")
        children = self.probe()
        self.assertTrue([c for c in children if c["class"] == "QuorvexFakeWebView" and c["visible"]],
                        children)
        self.assertEqual(run.wait(), 0, run.stderr)

    def test_the_native_view_follows_a_failed_run_to_the_wizard(self):
        # The runtime never answers and the install run fails meanwhile: the native
        # view shows the failure in the page's words until the page is given up (10 s
        # per attempt here, ample time to read the screen on a loaded machine); then
        # the window goes for the installer's wizard.
        run = self.start(mode="environment-hangs", fixture_exit=3,
                         env={"QUORVEX_TEST_PAGE_LIMITS": "10000,10000"})
        self.assert_native_view("Закрой Quorvex, если он открыт, и попробуй ещё раз.",
                                title="Не получилось установить")
        self.assert_wizard_ran(run, 3)

    def test_without_its_page_the_native_view_follows_the_run_to_its_end(self):
        # The web view cannot be made: the window shows the native view to the end. It
        # follows the run to the launch, and the application starts;
        # Escape closes it, as the page's own close would: the setup ends with 0 and
        # starts nothing.
        local = profile_dir() / "AppData/Local/Quorvex"
        for what, key in (("to the launch", None), ("closed with Escape", "Escape")):
            with self.subTest(what):
                shutil.rmtree(local, ignore_errors=True)
                run = self.start(hold_installer=True, mode="controller-fails",
                                 env={"QUORVEX_FIXTURE_INSTALL": "1"})
                self.assert_native_view(INSTALLING)
                if key:
                    DESKTOP.key(DESKTOP.find_window(TITLE), key)
                    self.assertEqual(run.proc.wait(60), 0)
                    self.assertFalse((local / "quorvex-desktop.ran").exists(), "nothing started")
                    run.wait()
                    continue
                # The launch shows for 1.2 s before the window closes: looked for from
                # inside Wine, every 20 ms, from before the installer is let go.
                watcher = subprocess.Popen(
                    [ARGS.wine_run, ARGS.view_probe, "QuorvexSetupWindow",
                     LAUNCHING.encode().hex(), "60"], env=wine_env(), stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, text=True, errors="replace")
                self.addCleanup(watcher.kill)
                self.assertEqual(watcher.stdout.readline().strip(), '{"watching":true}')
                run.release_file.touch()
                self.assertEqual(run.wait(), 0, run.stderr)
                seen, _ = watcher.communicate(timeout=90)
                self.assertEqual(watcher.returncode, 0, "the native view never said the launch")
                self.assertIn(LAUNCHING, seen)
                self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app started")

    # ---- the page's processes fail once the window is up ---------------------------------
    def test_render_failures_reload_the_page(self):
        # A crash is loaded again at once; a hang that outlasts its second (here) has its
        # render process ended by the setup, by the id the runtime lists, and then the
        # page is loaded again in a new one.
        run = self.start(hold_installer=True, mode="hang-repeat=300",
                         env={"QUORVEX_TEST_PAGE_LIMITS": ",,,1000"}, commands=[
            {"do": "poll", "until": "installing"}, {"do": "crash-render"},
            {"do": "poll", "until": "installing"}, {"do": "hang-render"},
            {"do": "poll", "until": "installing"}, {"do": "close"}])
        self.assertEqual(run.wait_after("close"), 0, run.stderr)
        self.assertEqual(len(run.reloads()), 2)
        self.assertEqual(len(run.events("polled")), 3, "the page polled again after each")
        self.assertEqual(len(run.events("CreateCoreWebView2Controller")), 1)
        self.assertEqual(len(run.events("GetProcessInfos")), 1, "asked once, for the hang")
        hung = run.events("renderer-started")[1]["pid"]
        self.assertIn(hung, [e["pid"] for e in run.events("renderer-exited")],
                      "the hung render process was ended")
        self.assertNotIn("page lost", run.stderr)

    def test_a_hang_is_one_fault_however_often_it_is_reported(self):
        # The runtime says a render process does not answer every few seconds (0.3 s
        # here) for as long as that lasts. A hang that ends within the tolerance (30 s
        # here, far beyond the hang) costs nothing; one that outlasts it (1 s) on a
        # runtime that cannot list its processes gets one reload, which waits for the
        # render process, and the reports that go on meanwhile count for nothing. Two
        # hangs, one after the other: each is one fault, and one line of the log.
        cases = [("ends by itself", "", "30000,30000,,30000", 0),
                 ("its reload waits for it", "no-environment8", "30000,30000,,1000", 2)]
        hang = [{"do": "hang-render", "ms": "2500"}, {"do": "poll", "until": "installing"}]
        for what, mode, limits, reloads in cases:
            with self.subTest(what):
                run = self.start(hold_installer=True, mode=",".join(filter(None, [mode, "hang-repeat=300"])),
                                 env={"QUORVEX_TEST_PAGE_LIMITS": limits}, commands=[
                    {"do": "poll", "until": "installing"}, *hang, *hang, {"do": "close"}])
                self.assertEqual(run.wait_after("close"), 0, run.stderr)
                unresponsive = [e for e in run.events("process-failed") if e["kind"] == 2]
                self.assertGreaterEqual(len(unresponsive), 10, "said again and again")
                self.assertEqual(len(run.reloads()), reloads)
                self.assertEqual(len(run.events("polled")), 3, "the page asked again")
                self.assertEqual(len(run.events("entry")), 1)
                self.assertNotIn("page lost", run.stderr)
                hangs = [line for line in run.run_log() if "render process does not answer" in line]
                self.assertEqual(len(hangs), 2, run.run_log())

    def test_a_browser_that_exits_while_a_reload_is_pending_is_made_again(self):
        # The render process crashes and, before the setup's loop has carried out the
        # reload asked for, the browser exits too: the web view is made again, not the
        # page loaded three times into a closed view and given up.
        run = self.start(hold_installer=True, commands=[
            {"do": "poll", "until": "installing"}, {"do": "crash-render-then-exit-browser"},
            {"do": "poll", "until": "installing"}, {"do": "close"}])
        self.assertEqual(run.wait_after("close"), 0, run.stderr)
        self.assertEqual(len(run.events("entry")), 2, "a new environment")
        self.assertEqual(run.reloads(), [], "no reload into the closed view")
        self.assertEqual(len(run.events("polled")), 2)
        self.assertNotIn("page lost", run.stderr)

    def test_a_page_that_keeps_failing_is_left_behind(self):
        # Past three reloads the window goes and the install run goes on unseen: success
        # starts the application and ends the setup; a failure runs the wizard.
        commands = [{"do": "poll", "until": "installing"}]
        for _ in range(4):
            commands += [{"do": "crash-render"}, {"do": "poll", "until": "installing"}]
        local = profile_dir() / "AppData/Local/Quorvex"
        for code in (0, 3):
            with self.subTest(installer_exit=code):
                shutil.rmtree(local, ignore_errors=True)
                run = self.start(hold_installer=True, fixture_exit=code, commands=commands,
                                 env={"QUORVEX_FIXTURE_INSTALL": "1"})
                wait_for(lambda: run.events("Close") or run.proc.poll() is not None, 60,
                         "the window to go")
                self.assertEqual(len(run.reloads()), 3)
                self.assertEqual(run.event("Close")["parent_alive"], 1)
                if code == 0:
                    self.assertEqual(run.wait(), 0, run.stderr)
                    self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app started")
                else:
                    lines = self.assert_wizard_ran(run, code)
                    self.assertEqual(len(lines), 2, "the install run, then the wizard")

    def test_a_browser_that_exits_is_made_again_once(self):
        run = self.start(hold_installer=True, commands=[
            {"do": "poll", "until": "installing"}, {"do": "exit-browser"},
            {"do": "poll", "until": "installing"}, {"do": "close"}])
        self.assertEqual(run.wait_after("close"), 0, run.stderr)
        self.assertEqual(len(run.events("entry")), 2, "a new environment")
        self.assertEqual(len(run.events("Navigate")), 2, "the page opened again")
        self.assertEqual(len(run.events("polled")), 2)
        # Made again while the install run may start programs: no variable set then.
        self.assertEqual([c["variable"] for c in run.events("CreateCoreWebView2Controller")],
                         ["", ""])

    def test_a_browser_that_cannot_be_brought_back_leaves_the_page_behind(self):
        local = profile_dir() / "AppData/Local/Quorvex"
        cases = {
            "the new one fails": ("remake-fails", [{"do": "exit-browser"}]),
            "it exits twice": ("", [{"do": "exit-browser"}, {"do": "poll", "until": "installing"},
                                    {"do": "exit-browser"}]),
        }
        for label, (mode, failures) in cases.items():
            with self.subTest(label):
                shutil.rmtree(local, ignore_errors=True)
                run = self.start(hold_installer=True, mode=mode,
                                 env={"QUORVEX_FIXTURE_INSTALL": "1"},
                                 commands=[{"do": "poll", "until": "installing"}, *failures])
                exits = sum(1 for c in failures if c["do"] == "exit-browser")
                wait_for(lambda: len(run.events("Close")) == exits or run.proc.poll() is not None,
                         60, "the browser to go")
                self.assertEqual(run.wait(), 0, run.stderr)
                self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app started")
                self.assertEqual(run.work_dirs(), [])

    # ---- a runtime that stops answering --------------------------------------------------
    def test_a_runtime_that_never_answers_holds_nobody(self):
        # The runtime answers a request with S_OK and then never completes it, at each
        # step of making the web view. Each step's deadline (1.5 s here, the others long)
        # is that attempt failing; the second attempt stalls too, and the setup goes on
        # without its page: the run's success starts the application, its failure runs
        # the wizard. The setup ends, kills the browser it started (which holds the data
        # folder), and leaves no work folder.
        local = profile_dir() / "AppData/Local/Quorvex"
        cases = [("environment-hangs", "1500,30000,"), ("controller-hangs", "30000,1500,"),
                 ("scripts-hang", "30000,1500,"), ("load-hangs", "30000,1500,")]
        for mode, limits in cases:
            for code in (0, 4):
                with self.subTest(mode=mode, installer_exit=code):
                    shutil.rmtree(local, ignore_errors=True)
                    run = self.start(mode=mode, fixture_exit=code, hold_installer=True,
                                     env={"QUORVEX_FIXTURE_INSTALL": "1",
                                          "QUORVEX_TEST_PAGE_LIMITS": limits})
                    # The install run is held until the page is given up: the window
                    # shows, and then the native view, with the page's texts, to the end.
                    wait_for(lambda: DESKTOP.visible_window(TITLE) or run.proc.poll() is not None,
                             60, "the window")
                    wait_for(lambda: len(run.events("entry")) == 2 or run.proc.poll() is not None,
                             60, "the second attempt")
                    self.assert_native_view(INSTALLING)
                    # The setup runs on (its installer held): the browser that holds the
                    # data folder is ended now, not when the setup ends.
                    wait_for(lambda: not self.browsers_of(run), 20, "the browser to be ended")
                    if code == 0:
                        self.assertEqual(run.wait(timeout=60), 0, run.stderr)
                        self.assertIn("Quorvex setup page lost (no answer within ", run.stderr)
                        self.assertTrue((local / "quorvex-desktop.ran").is_file(), "app started")
                    else:
                        lines = self.assert_wizard_ran(run, code)
                        self.assertEqual(len(lines), 2, "the install run, then the wizard")
                    self.assertIn("; again: no answer within ", run.stderr)
                    self.assertEqual(len(run.events("entry")), 2, "made afresh once")
                    self.assertEqual(run.work_dirs(), [], "the work folder is gone")
                    self.assertEqual(self.browsers_of(run), [], "a browser was left running")

    def browsers_of(self, run):
        """The fake browser processes started since `run` began that still run. (Wine
        shows a program's path alone, not its arguments, so the run's own are told by
        when they started; the runs of this module come one after the other.)"""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
            except (OSError, ValueError):
                continue
            if (program.lower().rstrip().endswith("msedgewebview2.exe") and fields[0] != "Z"
                    and int(fields[19]) >= run.started_ticks):
                found.append(f"{entry} {program.strip()}")
        return found

    def test_a_page_that_stops_asking_is_loaded_again(self):
        # While the run goes on, the page asks for the state every 120 ms. A page that
        # falls silent (3 s here) is loaded again, and asks again; one that never asks
        # at all is loaded again three times, then left behind, the run going on.
        run = self.start(hold_installer=True,
                         env={"QUORVEX_TEST_PAGE_LIMITS": "30000,30000,3000"},
                         commands=[{"do": "poll", "until": "installing"}, {"do": "go-silent"},
                                   {"do": "poll", "until": "installing"}, {"do": "close"}])
        self.assertEqual(run.wait_after("close"), 0, run.stderr)
        self.assertEqual(len(run.reloads()), 1)
        self.assertEqual(len(run.events("polled")), 2, "the page asked again")
        self.assertNotIn("page lost", run.stderr)

        local = profile_dir() / "AppData/Local/Quorvex"
        shutil.rmtree(local, ignore_errors=True)
        run = self.start(mode="silent-page", hold_installer=True,
                         env={"QUORVEX_TEST_PAGE_LIMITS": "30000,30000,3000",
                              "QUORVEX_FIXTURE_INSTALL": "1"})
        wait_for(lambda: run.events("Close") or run.proc.poll() is not None, 60,
                 "the window to go")
        self.assertEqual(run.wait(), 0, run.stderr)
        self.assertEqual(len(run.reloads()), 3)
        self.assertIn("Quorvex setup page lost (the page did not ask for the state for 3 s, "
                      "after 3 reloads)", run.stderr)
        self.assertTrue((local / "quorvex-desktop.ran").is_file(), "the app started")

    # ---- runtimes old and new -----------------------------------------------------------
    def test_the_oldest_runtime_still_shows_the_page(self):
        # No newer interface versions at all: no controller options, no background
        # setting, no drag regions, no exit report. The background then comes through
        # the variable, set only while the controller is made.
        for mode in ("oldest", "no-environment10"):
            with self.subTest(mode):
                run = self.start(fixture_exit=1, mode=mode, commands=[
                    {"do": "poll", "until": "failed"}, {"do": "close"}])
                self.assertEqual(run.wait(), 0, run.stderr)
                controller = run.event("CreateCoreWebView2Controller")
                self.assertEqual((controller["options"], controller["variable"]), (0, "ff000000"))
                self.assertEqual(run.event("polled")["background_variable"], 0,
                                 "gone before the install run started")
                self.assertEqual(bool(run.events("put_DefaultBackgroundColor")), mode != "oldest")
                scripts = run.events("AddScriptToExecuteOnDocumentCreated")
                self.assertEqual(any(s["drag"] for s in scripts), mode == "oldest")
                self.assertEqual(run.work_dirs(), [])

    def test_a_runtime_that_completes_twice_makes_one_view(self):
        # A completion is answered once by contract; a runtime that answers again must
        # not make a second view, register the guards twice or load the page early.
        run = self.start(fixture_exit=1, mode="completes-twice", commands=[
            {"do": "poll", "until": "failed"}, {"do": "close"}])
        self.assertEqual(run.wait(), 0, run.stderr)
        self.assertEqual(len(run.events("CreateCoreWebView2Controller")), 1)
        self.assertEqual(len(run.events("Navigate")), 1)
        self.assertEqual(run.work_dirs(), [])

    # ---- minimised and restored -----------------------------------------------------------
    def test_minimised_the_view_is_hidden_and_focus_returns_on_restore(self):
        run = self.start(fixture_exit=1, commands=[
            {"do": "poll", "until": "failed"}, {"do": "minimize"}, {"do": "restore"},
            {"do": "log-window"}, {"do": "close"}])
        self.assertEqual(run.wait(), 0, run.stderr)
        self.assertEqual([e["value"] for e in run.events("put_IsVisible")], [1, 0, 1])
        for bounds in run.events("put_Bounds"):
            self.assertGreater(bounds["right"] - bounds["left"], 0, "never squeezed to nothing")
            self.assertGreater(bounds["bottom"] - bounds["top"], 0, "never squeezed to nothing")
        # Focus went into the page when it loaded and again when the window came back.
        log = run.events()
        restored = next(i for i, e in enumerate(log) if e.get("do") == "restore")
        self.assertTrue([e for e in log[restored:] if e["event"] == "MoveFocus"])
        window = next(e for e in log[restored:] if e["event"] == "window")
        self.assert_window(window, 1.0)

    # ---- the title strip moves the window ------------------------------------------------
    def test_drag_regions_move_the_window(self):
        # Through the runtime's non-client region support, and through the shell's drag
        # script where a runtime lacks it. The page then closes the setup while the
        # move still runs: the system's move loop may take the quit message for
        # itself, and the setup must end all the same once the button is up.
        for mode, through in (("", "the runtime"), ("no-settings9", "the shell's fallback")):
            with self.subTest(through):
                run = self.start(fixture_exit=1, mode=mode, commands=[
                    {"do": "hold", "file": "@hold@"}, {"do": "close"}])
                run.wait_for_hold()
                before = run.event("window")
                sx, sy = before["x"] + 100, before["y"] + 15  # in the strip, off its buttons
                DESKTOP.run("xdotool", "mousemove", "--sync", str(sx), str(sy), "mousedown", "1")
                steps = iter(range(1, 10000))

                def moved():
                    step = next(steps)
                    DESKTOP.run("xdotool", "mousemove", "--sync", str(sx + 40 + step % 2),
                                str(sy + 30))
                    return any(e["in_strip"] for e in run.events("press")) and \
                        self.window_moved(before)

                try:
                    wait_for(moved, 20, f"the window to move through {through}")
                    run.hold_file.unlink()
                    wait_for(lambda: any(e.get("do") == "close" for e in run.events("command")),
                             20, "the page to close the setup")
                finally:
                    DESKTOP.run("xdotool", "mouseup", "1")
                self.assertEqual(run.wait(timeout=60), 0, run.stderr)
                run.event("Close")
                scripts = run.events("AddScriptToExecuteOnDocumentCreated")
                self.assertEqual(any(s["drag"] for s in scripts), mode == "no-settings9")

    def window_moved(self, before):
        window = DESKTOP.find_window(TITLE)
        geometry = window and DESKTOP.geometry(window)
        return bool(geometry) and geometry[:2] != (before["x"], before["y"])

    # ---- a system close at any time ------------------------------------------------------
    def test_system_close_while_installing(self):
        run = self.start(hold_installer=True, commands=[{"do": "poll", "until": "installing"},
                                                        {"do": "close"}])
        # The installer cannot end before the test lets it: the setup did not wait for it.
        self.assertEqual(run.proc.wait(timeout=120), 0)
        self.assertFalse(run.release_file.exists())
        self.assertEqual(len(run.installer_log.read_text().splitlines()), 1)
        run.event("Close")
        self.assertEqual(run.wait(), 0)

    def test_system_close_while_the_web_view_is_made(self):
        # The user closes the window before the runtime has answered (the answer comes
        # after the close): the setup ends at once with 0 and shuts down what the
        # runtime has started. The install run started with the window: its installer
        # (held here) goes on by itself, and the application is not started.
        for mode in ("close-at-environment", "close-at-controller"):
            with self.subTest(mode):
                run = self.start(mode=mode, hold_installer=True)
                self.assertEqual(run.proc.wait(timeout=120), 0)
                self.assertEqual(run.event("close-before-completion")["found"], 1)
                self.assertEqual(len(run.installer_log.read_text().splitlines()), 1)
                self.assertFalse(run.release_file.exists(), "the installer is still held")
                self.assertEqual(run.wait(), 0, run.stderr)

    # ---- one setup at a time, and long temporary folders ----------------------------------
    def test_a_second_start_brings_the_first_window_to_the_front(self):
        # Wine has no focus rules of its own to show: what it reports is that the first
        # window is shown again and active, and that nothing else was started.
        local = profile_dir() / "AppData/Local/Quorvex"
        shutil.rmtree(local, ignore_errors=True)
        install = {"QUORVEX_FIXTURE_INSTALL": "1"}
        first = self.start(hold_installer=True, env=install, commands=[
            {"do": "poll", "until": "installing"}, {"do": "hold", "file": "@hold@"},
            {"do": "poll", "until": "launching"}])
        first.wait_for_hold()
        window = DESKTOP.find_window(TITLE)
        DESKTOP.run("xdotool", "windowminimize", "--sync", str(window))
        wait_for(lambda: not DESKTOP.visible_window(TITLE), 20, "the window to be minimised")
        second = self.start(env=install)
        self.assertEqual(second.wait(), 0, second.stderr)
        self.assertIn("Quorvex setup is already running: its window was brought to the front",
                      second.stderr)
        wait_for(lambda: DESKTOP.visible_window(TITLE), 20, "the first window to come back")
        wait_for(lambda: DESKTOP.active_window() == window, 20, "the first window to be active")
        self.assertEqual(DESKTOP.windows(TITLE), [window], "no second window")
        self.assertEqual(second.events(), [], "the second start loaded no runtime")
        self.assertFalse(second.installer_log.exists(), "no second installer")
        self.assertEqual(second.work_dirs(), [])
        first.hold_file.unlink()
        self.assertEqual(first.wait(), 0, first.stderr)
        self.assertEqual(len(first.installer_log.read_text().splitlines()), 1)
        ran = (local / "quorvex-desktop.ran").read_text().splitlines()
        self.assertEqual(len(ran), 1, "the application started once")

    def test_a_long_temporary_folder_keeps_the_web_view_data_short(self):
        # Just under MAX_PATH: the work folder, the installer and the web view's data
        # folder go to the Temp folder of the user's Local AppData, whose path is short.
        run = self.start(fixture_exit=1, temp_length=238,
                         commands=[{"do": "poll", "until": "failed"}, {"do": "close"}])
        self.assertEqual(run.wait(), 0, run.stderr)
        fallback = r"^C:\\users\\[^\\]+\\AppData\\Local\\Temp\\quorvex-setup-\d+\\"
        self.assertRegex(run.event("entry")["data_dir"], fallback + "webview$")
        [line] = run.installer_log.read_text().splitlines()
        self.assertRegex(line.split("\t")[0], fallback + r"Quorvex-installer\.exe /S$")
        self.assertEqual(run.work_dirs(), [])
        left = [p.name for p in (profile_dir() / "AppData/Local/Temp").iterdir()
                if WORK_DIR.match(p.name)]
        self.assertEqual(left, [], "the work folder is gone from there too")

    # ---- DLL planting, window mode included ----------------------------------------------
    def test_dll_planted_beside_the_setup_is_not_loaded_in_window_mode(self):
        downloads = Path(tempfile.mkdtemp(prefix="quorvex-downloads-"))
        self.addCleanup(shutil.rmtree, downloads, ignore_errors=True)
        shutil.copy(ARGS.fixture_setup, downloads)
        shutil.copy(ARGS.planted_dll, downloads / "version.dll")
        marker = downloads / "planted-dll-loaded"
        run = self.start(downloads / Path(ARGS.fixture_setup).name, fixture_exit=1,
                         commands=[{"do": "close"}],
                         env={"WINEDLLOVERRIDES": "version=n,b",
                              "QUORVEX_PLANTED_MARKER": winpath(marker)})
        self.assertEqual(run.wait(), 0, run.stderr)
        run.event("window")  # the window mode really ran
        self.assertFalse(marker.exists(), "the setup loaded the planted version.dll")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("wine-run", "with-env", "setup", "fixture-setup", "fixture-installer",
                 "fake-runtime", "planted-dll", "view-probe",
                 "description", "ui-dir", "prefix", "screenshot"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
