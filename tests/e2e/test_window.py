"""The Linux setup window end to end: the real program (test-hooks variant) with a
scripted installer, in a private X desktop (Xvfb + openbox), driven through xdotool.

Run: QUORVEX_E2E_SETUP=<build>/tests/e2e/Debug/quorvex-setup-e2e python3 -m unittest -v test_window
(ctest sets the variable).
"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from desktop import Desktop, SessionBus, private_home_env, shows_text, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Установка Quorvex"
SETUP = os.environ.get("QUORVEX_E2E_SETUP", "")
DRAG_SOURCE = os.environ.get("QUORVEX_DRAG_SOURCE", "")
WEB_PROCESS_FAULT_LIB = os.environ.get("QUORVEX_WEB_PROCESS_FAULT_LIB", "")
INSTALLING = "Ставим приложение. Это займёт несколько секунд."
LAUNCHING = "Готово. Открываем Quorvex…"
DESKTOP = None
WINDOW = None  # the setup window's description, from the program itself


def setUpModule():
    global DESKTOP, WINDOW
    if not os.path.isfile(SETUP):
        raise unittest.SkipTest("QUORVEX_E2E_SETUP does not name the setup program")
    WINDOW = json.loads(subprocess.run([os.environ["QUORVEX_WINDOW_DESCRIPTION"]],
                                       capture_output=True, text=True, check=True).stdout)
    DESKTOP = Desktop()


def tearDownModule():
    if DESKTOP:
        DESKTOP.close()


class SetupRun:
    """One setup process with private HOME, XDG folders and TMPDIR."""

    def __init__(self, script="observe.js", exit_codes=(), hold=False, script_vars=None,
                 bus=None, web_process_fault=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="quorvex-e2e-")
        self.home = os.path.join(self.dir, "home")
        home_env = private_home_env(self.home)
        with open(os.path.join(self.dir, "exit-codes"), "w") as f:
            f.write("".join(f"{code}\n" for code in exit_codes))
        if hold:
            open(self.hold_file, "w").close()
        with open(os.path.join(HERE, script)) as f:
            text = f.read()
        for name, value in (script_vars or {}).items():
            text = text.replace(f"@{name}@", value)
        script_path = os.path.join(self.dir, "script.js")
        with open(script_path, "w") as f:
            f.write(text)
        env = DESKTOP.env({**home_env, "E2E_DIR": self.dir, "QUORVEX_TEST_SCRIPT": script_path,
                           **(env or {})})
        if bus:  # a SessionBus: the window speaks AT-SPI on it
            del env["NO_AT_BRIDGE"]
            env.update(bus.env())
        self.fault_file = os.path.join(self.dir, "web-process-fault")
        if web_process_fault:
            self.set_web_process_fault(web_process_fault)
            env.update(LD_PRELOAD=WEB_PROCESS_FAULT_LIB, QUORVEX_WEB_PROCESS_FAULT=self.fault_file)
        self.events = []
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([SETUP], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    hold_file = property(lambda self: os.path.join(self.dir, "hold"))

    def set_web_process_fault(self, fault):
        """"<early|late|freeze|stall> <count>": what becomes of the next web processes
        (web_process_fault.cc).
        Takes effect only for a run started with a fault."""
        with open(self.fault_file + ".new", "w") as f:
            f.write(fault + "\n")
        os.replace(self.fault_file + ".new", self.fault_file)

    def _read(self):
        for line in self.proc.stderr:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                if line.startswith("quorvex-test-event: "):
                    self.events.append(json.loads(line.split(": ", 1)[1]))
                self.cond.notify_all()

    def wait_event(self, predicate, what, timeout=20, after=0):
        """The first event from index `after` on that `predicate` accepts."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for event in self.events[after:]:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError(f"no event {what}; stderr: {self.lines[-20:]}")
                self.cond.wait(min(left, 0.5))

    def wait_state(self, what, timeout=20, after=0, **fields):
        return self.wait_event(
            lambda e: e.get("kind") == "state" and all(e.get(k) == v for k, v in fields.items()),
            what, timeout, after)

    def _loads(self):
        return sum(line.startswith("quorvex-test: ") for line in self.lines)

    def page_loads(self):
        """How many times a page has finished loading (the test script reports each)."""
        with self.cond:
            return self._loads()

    def wait_for_loads(self, loads, timeout=20):
        """Waits until pages have finished loading `loads` times in all."""
        with self.cond:
            if not self.cond.wait_for(lambda: self._loads() >= loads, timeout):
                raise AssertionError(f"no load {loads}; stderr: {self.lines[-20:]}")

    def web_processes(self):
        """The live WebKit web processes of this setup (its children of that name)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    name, rest = f.read().rsplit(")", 1)
            except OSError:
                continue
            state, ppid = rest.split()[:2]
            # The kernel keeps 15 bytes of a program's name.
            if (int(ppid) == self.proc.pid and state != "Z"
                    and name.split("(", 1)[1] == "WebKitWebProcess"[:15]):
                found.append(int(entry))
        return found

    def fault_processes(self):
        """Every live process that the fault library of this run was preloaded into,
        wherever it now hangs in the process tree (its environment names this run)."""
        marker = f"QUORVEX_WEB_PROCESS_FAULT={self.fault_file}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.proc.pid:
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if marker in environ and alive(int(entry)):
                found.append(int(entry))
        return found

    def new_web_process(self, known):
        """The one live web process that is not in `known`, once there is one."""
        def fresh():
            pids = [pid for pid in self.web_processes() if pid not in known]
            assert len(pids) <= 1, f"several web processes: {pids}"
            return pids[0] if pids else None
        return wait_for(fresh, 20, "a new web process")

    def stderr_lines(self, prefix):
        with self.cond:
            return [line for line in self.lines if line.startswith(prefix)]

    def wait_stderr_line(self, prefix, timeout=20):
        """The one line on the setup's stderr that starts with `prefix`, once it is there."""
        with self.cond:
            self.cond.wait_for(lambda: any(line.startswith(prefix) for line in self.lines),
                               timeout)
        [line] = self.stderr_lines(prefix)
        return line

    def window(self):
        return wait_for(lambda: DESKTOP.visible_window(TITLE) and DESKTOP.find_window(TITLE),
                        20, "the setup window")

    def click_page(self, window, point):
        x, y, _, _ = DESKTOP.geometry(window)
        DESKTOP.click(x + point[0], y + point[1])

    def wait_exit(self, timeout=30):
        code = self.proc.wait(timeout)
        self.exited_at = time.monotonic()
        return code

    def run_log(self):
        """The lines of the run's log (XDG_STATE_HOME defaults to ~/.local/state),
        without their milliseconds."""
        folder = os.path.join(self.home, ".local/state/quorvex")
        [name] = [n for n in os.listdir(folder) if n.startswith("Quorvex-setup-")]
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return [line.split(" ms  ", 1)[1] for line in f.read().splitlines()]

    def read(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def installer_pids(self):
        return [int(line.split()[0]) for line in self.read("installer.log")]

    def work_dir(self):
        # The private XDG_RUNTIME_DIR is the first place the setup looks.
        return os.path.join(self.home, "run", f"quorvex-setup-{self.proc.pid}")

    def assert_work_dir_removed(self):
        """The work folder is gone after the exit, and stays gone: the web view's helper
        processes outlive the setup by some milliseconds, so look only 2 s later."""
        time.sleep(max(0.0, self.exited_at + 2.0 - time.monotonic()))
        left = subprocess.run(["find", self.work_dir()], capture_output=True, text=True).stdout
        assert not os.path.exists(self.work_dir()), f"left behind:\n{left}"

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if os.path.exists(self.hold_file):
            os.remove(self.hold_file)  # lets a left-running installer end
        # A left-running installer inherits the setup's stderr and holds the pipe open
        # until it ends; the reader ends with it. Waiting for that keeps the installer
        # from writing its application into this folder after it is removed. The wait
        # is bounded only so that a stuck installer cannot hang the suite.
        self.reader.join(30)
        shutil.rmtree(self.dir, ignore_errors=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(")")[1].split()[0] != "Z"


def kill_if_stopped_web_process(pid):
    """Ends a web process a test stopped, if a failure left it so (and it is still that
    process: stopped, with that name)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            name, rest = f.read().rsplit(")", 1)
    except OSError:
        return
    if name.endswith("(WebKitWebProces") and rest.split()[0] == "T":
        os.kill(pid, signal.SIGKILL)


class WindowTest(unittest.TestCase):
    def start(self, **kwargs):
        run = SetupRun(**kwargs)
        self.addCleanup(run.close)
        return run

    def assert_native_view(self, run, status, title="Устанавливаем Quorvex"):
        """The window stands and shows the native view with the page's `title` and
        `status`, as its screenshot reads (OCR)."""
        window = run.window()
        shot = os.path.join(run.dir, "native-view.png")

        def readable():
            lines = DESKTOP.read_text(DESKTOP.geometry(window), shot)
            return lines if shows_text(lines, title) and shows_text(lines, status) else None
        wait_for(readable, 20, f"{title!r} and {status!r} on screen", interval=0.3)

    # ---- the native view: whenever there is no page to see -----------------------------
    @staticmethod
    def native_nodes(bus):
        """The window's nodes through AT-SPI that are the native view's and show (the
        page's have the DOM id of their element)."""
        return [n for n in bus.window(TITLE) if n["showing"] and "id" not in n["attributes"]]

    def native_parts(self, bus):
        """The window's node and the native view's heading, status and bar as AT-SPI
        shows them, once the status shows: (window, {role: node})."""
        def showing():
            nodes = self.native_nodes(bus)
            return nodes if any(n["role"] == "status bar" for n in nodes) else None
        nodes = wait_for(showing, 20, "the native view through AT-SPI", interval=0.3)
        return nodes, {n["role"]: n for n in nodes}

    def test_a_slow_web_view_shows_the_native_view_until_the_page_paints(self):
        # The first web process hangs at its start (a cold runtime on a slow machine
        # takes as long): 1.5 s after the window appeared the window shows the page's
        # texts natively, on screen and to a screen reader. The test then lets that
        # process go on, well inside the page's deadlines, so the page paints without a
        # reload and takes the native view's place. The test decides when the page
        # comes, not a deadline racing the checks above on a loaded machine.
        bus = SessionBus(DESKTOP)
        self.addCleanup(bus.close)
        run = self.start(hold=True, bus=bus, web_process_fault="freeze 1",
                         env={"QUORVEX_TEST_PAGE_LIMITS": "120000,120000"})
        run.window()
        nodes, parts = self.native_parts(bus)
        self.assertEqual(nodes[0]["name"], TITLE, "the window's accessible name")
        self.assertEqual(parts["heading"]["text"], "Устанавливаем Quorvex")
        self.assertEqual(parts["status bar"]["text"], INSTALLING)
        live = {k: parts["status bar"]["attributes"].get(k) for k in ("live", "container-live")}
        self.assertEqual(live, {"live": "polite", "container-live": "polite"})
        self.assertEqual(parts["progress bar"]["name"], "Ход установки")
        self.assert_native_view(run, INSTALLING)
        self.assertEqual(run.page_loads(), 0, "no page yet")
        frozen = run.web_processes()
        self.assertEqual(len(frozen), 1, "one web process, stopped at its start")
        os.kill(frozen[0], signal.SIGCONT)
        run.wait_for_loads(1)
        wait_for(lambda: not [n for n in self.native_nodes(bus) if n["role"] == "status bar"],
                 20, "the page to take the native view's place", interval=0.3)
        self.assertEqual(run.page_loads(), 1, "the page painted at its first load")
        run.wait_state("the page", status=INSTALLING)
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), ["0:"])

    def test_the_native_view_follows_a_failed_run_to_the_wizard(self):
        # No web process ever starts (each freezes) and the install run fails
        # meanwhile: the native view shows the failure in the page's words until the
        # page is given up (8 s per attempt here, ample time to read the screen on a
        # loaded machine); then the window goes for the wizard.
        run = self.start(exit_codes=[1, 7], web_process_fault="freeze 9",
                         env={"QUORVEX_TEST_PAGE_LIMITS": "8000,8000"})
        self.assert_native_view(run, "Закрой Quorvex, если он открыт, и попробуй ещё раз.",
                                title="Не получилось установить")
        self.assertEqual(run.wait_exit(), 7)
        self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")],
                         ["/S", ""])

    def test_without_its_page_the_native_view_follows_the_run_to_its_end(self):
        # The web view cannot be made (its web process crashes at each start): the
        # window shows the native view to the end. It follows the run to the launch and
        # the application starts; Escape closes it, as the page's own close would: the
        # setup ends with 0 and starts nothing.
        for what, key in (("to the launch", None), ("closed with Escape", "Escape")):
            with self.subTest(what):
                bus = SessionBus(DESKTOP)
                self.addCleanup(bus.close)
                run = self.start(hold=True, bus=bus, web_process_fault="late 2")
                window = run.window()
                run.wait_stderr_line("Quorvex setup page lost")
                self.assert_native_view(run, INSTALLING)
                if key:
                    DESKTOP.key(window, key)
                    self.assertEqual(run.wait_exit(), 0)
                    self.assertEqual(run.read("app.log"), [], "nothing started")
                    continue
                # A screen reader hears the status change to the launch, which shows
                # for 1.2 s before the window closes.
                ear = bus.listen(30)
                self.addCleanup(ear.kill)
                os.remove(run.hold_file)
                self.assertEqual(run.wait_exit(), 0)
                heard = []
                for line in ear.stdout:
                    heard.append(json.loads(line))
                    if heard[-1]["role"] == "status bar" and heard[-1]["text"] == LAUNCHING:
                        break
                ear.kill()
                self.assertEqual((heard[-1]["role"], heard[-1]["text"]), ("status bar", LAUNCHING),
                                 heard)
                self.assertEqual(run.read("app.log"), ["0:"])
                run.assert_work_dir_removed()

    def test_success_runs_to_the_installed_app_and_cleans_up(self):
        run = self.start(hold=True)
        window = run.window()
        # Centred in the work area (openbox leaves margins at the top and left).
        ax, ay, aw, ah = DESKTOP.work_area()
        w, h = WINDOW["width"], WINDOW["height"]
        self.assertEqual(DESKTOP.geometry(window), (ax + (aw - w) // 2, ay + (ah - h) // 2, w, h))
        # Nothing light at any time: the page is black, and so is everything before it.
        mean, _ = DESKTOP.brightness(DESKTOP.geometry(window))
        self.assertLess(mean, 0.1)
        run.wait_state("installing", status=INSTALLING)
        self.assertTrue(os.path.isdir(run.work_dir()))
        os.remove(run.hold_file)
        # The finished state was on screen before the window closed itself. How long it
        # stays (1.2 s) is the core's, checked against its injected clock: measured here
        # it would depend on the machine's load.
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), ["0:"])  # once, without arguments
        self.assertEqual(len(run.installer_pids()), 1)
        run.assert_work_dir_removed()

    def test_failure_then_retry_in_the_same_window(self):
        run = self.start(exit_codes=[1, 0])
        window = run.window()
        failed = run.wait_state("failed screen", failed=True, title="Не получилось установить")
        self.assertTrue(failed["retry"][2] and failed["quit"][2])  # both buttons shown
        run.click_page(window, failed["retry"])
        run.wait_state("launching after the retry", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(len(run.installer_pids()), 2)
        self.assertEqual(run.read("app.log"), ["0:"])

    def test_close_from_the_failed_screen(self):
        run = self.start(exit_codes=[1])
        window = run.window()
        failed = run.wait_state("failed screen", failed=True)
        run.click_page(window, failed["quit"])
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), [])
        run.assert_work_dir_removed()

    def test_window_manager_close_while_installing(self):
        run = self.start(hold=True)
        window = run.window()
        run.wait_state("installing", status=INSTALLING)
        DESKTOP.key(window, "alt+F4")  # openbox's Close: WM_DELETE_WINDOW
        self.assertEqual(run.wait_exit(), 0)
        [installer] = run.installer_pids()
        self.assertTrue(alive(installer), "the installer is left running")
        self.assertEqual(run.read("app.log"), [])
        # The exit clean-up runs on this path too, the running installer's file included.
        run.assert_work_dir_removed()

    def test_minimise_button_and_title_strip_drag(self):
        run = self.start(hold=True)
        window = run.window()
        state = run.wait_state("installing", status=INSTALLING)
        # Dragging the strip outside its buttons moves the window.
        x, y, _, _ = DESKTOP.geometry(window)
        sx, sy = x + state["strip"][0], y + state["strip"][1]
        DESKTOP.run("xdotool", "mousemove", "--sync", str(sx), str(sy), "mousedown", "1")
        steps = iter(range(1, 10000))

        def moved():
            # The window manager takes over once the shell's message has arrived; keep
            # the pointer moving (a move to the same spot is no motion) until it does.
            step = next(steps)
            DESKTOP.run("xdotool", "mousemove", "--sync", str(sx + 40 + step % 2), str(sy + 30))
            return DESKTOP.geometry(window)[:2] != (x, y)

        wait_for(moved, 10, "the window to move")
        DESKTOP.run("xdotool", "mouseup", "1")
        nx, ny, _, _ = DESKTOP.geometry(window)
        self.assertNotEqual((nx, ny), (x, y))
        # The page's minimise button iconifies it.
        run.click_page(window, state["minimize"])
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in DESKTOP.net_wm_state(window), 10,
                 "the window to be iconic")
        self.assertFalse(DESKTOP.visible_window(TITLE))

    def test_bridge_and_navigation_in_the_real_web_view(self):
        server = ForeignServer()
        self.addCleanup(server.close)
        run = self.start(script="access.js", hold=True, script_vars={"FOREIGN": server.url})
        own = run.wait_event(lambda e: e.get("kind") == "own", "a call from the page")
        self.assertEqual(own["outcome"], "resolved")
        self.assertIn(own["value"]["phase"], ("unpacking", "installing"))
        # Page script sees neither the key nor the handler that carries it.
        hunt = run.wait_event(lambda e: e.get("kind") == "hunt", "the key hunt")
        self.assertEqual(hunt["call"], "resolved")
        self.assertGreater(hunt["seen"], 0)
        self.assertEqual(hunt["keyLike"], [])
        self.assertEqual((hunt["handler"], hunt["shell"]), ("undefined", "undefined"))
        # Calls the host cannot read in full settle at once, refused.
        settled = run.wait_event(lambda e: e.get("kind") == "settled", "odd calls")["settled"]
        outcomes = {label: result["outcome"] for label, result in settled.items()}
        self.assertEqual(outcomes, {"function args": "resolved",  # sent as null
                                    "lone surrogate name": "rejected", "long name": "rejected",
                                    "args over 64 KiB": "rejected",
                                    "args nested 40 deep": "rejected",
                                    "cyclic args": "rejected"})  # at once, by the page
        unnamed, named = "Command not allowed by ACL", "Command setup_state not allowed by ACL"
        self.assertEqual([settled[label]["value"] for label in
                          ("lone surrogate name", "long name", "args over 64 KiB",
                           "args nested 40 deep")], [unnamed, unnamed, named, named])
        # A frame of another origin finds no bridge, and nothing it sends is answered.
        frame = run.wait_event(lambda e: e.get("kind") == "frame", "the foreign frame")
        self.assertEqual(frame, {"kind": "frame", "origin": "null", "bridge": "undefined",
                                 "handler": "undefined", "parentBridge": "blocked",
                                 "parentChannel": "blocked", "replies": 0})
        # Navigations elsewhere are refused: the page stays and still works.
        stayed = run.wait_event(lambda e: e.get("kind") == "stayed", "the page after navigating")
        self.assertEqual(stayed["href"], "quorvex://localhost/setup.html")
        self.assertEqual(stayed["outcome"], "resolved")
        self.assertEqual([e for e in run.events if e.get("kind") == "loaded"],
                         [{"kind": "loaded", "href": "quorvex://localhost/setup.html"}])
        # The frame's setup_close never arrived: the run goes on to its normal end.
        os.remove(run.hold_file)
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), ["0:"])
        self.assertEqual(server.requests, [])
        run.assert_work_dir_removed()

    def test_status_line_reaches_screen_readers_as_a_polite_live_region(self):
        bus = SessionBus(DESKTOP)
        self.addCleanup(bus.close)
        run = self.start(hold=True, bus=bus)
        status = "Ставим приложение. Это займёт несколько секунд."
        run.wait_state("installing", status=status)

        def shown():
            node = bus.accessible("status")
            return node if node and node["text"] == status else None

        # As Orca reads the window: each change of this text is spoken, politely.
        node = wait_for(shown, 20, "the status line through AT-SPI", interval=0.3)
        self.assertEqual(node["role"], "status bar")
        live = {k: node["attributes"].get(k) for k in ("container-live", "container-atomic")}
        self.assertEqual(live, {"container-live": "polite", "container-atomic": "true"})

    def test_dropped_link_and_file_do_not_navigate(self):
        server = ForeignServer()
        self.addCleanup(server.close)
        run = self.start(hold=True)
        window = run.window()
        run.wait_state("installing", status=INSTALLING)
        page = os.path.join(run.dir, "dropped.html")  # would fetch from the server if shown
        with open(page, "w") as f:
            f.write(f'<!doctype html><img src="{server.url}/file">')
        for uri in (f"{server.url}/link", "file://" + page):
            source = DragSource(uri)
            self.addCleanup(source.close)
            # The same drag onto a window that takes drops arrives: the drags are real.
            source.drag_to(DESKTOP.find_window(DragSource.TARGET))
            source.wait_line(f"received {uri}")
            source.wait_line("drag-end")
            source.forget()
            source.drag_to(window, until=lambda: "data-requested" in source.lines)
            source.wait_line("drag-end")
            self.assertNotIn("data-requested", source.lines)
            source.close()
        self.assertTrue(DESKTOP.visible_window(TITLE))
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        # One page load only, the setup page's, and no request elsewhere.
        self.assertEqual([line for line in run.lines if line.startswith("quorvex-test: ")],
                         ['quorvex-test: "quorvex://localhost/setup.html"'])
        self.assertEqual(server.requests, [])
        self.assertEqual(run.read("app.log"), ["0:"])
        run.assert_work_dir_removed()


    # ---- one setup at a time ----------------------------------------------------
    def test_a_second_start_brings_the_first_window_to_the_front(self):
        first = self.start(hold=True)
        window = first.window()
        first.wait_state("installing", status=INSTALLING)
        # Out of sight, as under other windows or minimised by the user.
        DESKTOP.run("xdotool", "windowminimize", "--sync", str(window))
        wait_for(lambda: not DESKTOP.visible_window(TITLE), 10, "the window to be minimised")
        # A launcher's startup notification id, which the first window takes over.
        startup_id = "quorvex-e2e-second-start"
        run_dir = os.path.join(first.home, "run")  # the session's: the place is there
        second = self.start(env={"DESKTOP_STARTUP_ID": startup_id, "XDG_RUNTIME_DIR": run_dir})
        self.assertEqual(second.wait_exit(), 0)
        second.wait_stderr_line("Quorvex setup is already running: its window was brought "
                                "to the front")
        wait_for(lambda: DESKTOP.visible_window(TITLE), 10, "the first window to come back")
        wait_for(lambda: DESKTOP.active_window() == window, 10, "the first window to be active")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", DESKTOP.net_wm_state(window))
        self.assertIn(f'"{startup_id}"', DESKTOP.xprop("-id", str(window), "_NET_STARTUP_ID"))
        # No second window, and the second start wrote nothing and installed nothing.
        self.assertEqual(DESKTOP.windows(TITLE), [window])
        self.assertEqual(sorted(n for n in os.listdir(run_dir) if n.startswith("quorvex")), [
            f"quorvex-setup-{first.proc.pid}", f"quorvex-setup.{DESKTOP.display}.lock",
            f"quorvex-setup.{DESKTOP.display}.sock"])
        self.assertEqual(second.installer_pids(), [])
        os.remove(first.hold_file)
        first.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(first.wait_exit(), 0)
        self.assertEqual(len(first.installer_pids()), 1)
        self.assertEqual(first.read("app.log") + second.read("app.log"), ["0:"])  # started once
        # Both starts say in their logs what they did.
        self.assertIn("one setup: this one", first.run_log())
        self.assertIn("Quorvex setup is already running: its window was brought to the front",
                      second.run_log())
        self.assertEqual(second.run_log()[-1], "exit code 0")

    def test_a_killed_setup_does_not_block_the_next(self):
        first = self.start(hold=True)
        first.window()
        first.proc.kill()
        first.proc.wait()
        second = self.start(hold=True, env={"XDG_RUNTIME_DIR": os.path.join(first.home, "run")})
        second.wait_state("installing in its own window", status=INSTALLING)
        os.remove(second.hold_file)
        second.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(len(second.installer_pids()), 1)
        self.assertEqual(second.read("app.log"), ["0:"])

    # ---- when the web view fails ------------------------------------------------
    def test_page_comes_back_after_its_web_process_crashes_or_hangs(self):
        run = self.start(hold=True)
        window = run.window()
        run.wait_state("installing", status=INSTALLING)
        _, _, w, h = DESKTOP.geometry(window)
        # A crash; a hang that the shell finds by itself; a hang that WebKit finds,
        # which it does only while it waits for an answer: to a key press, after a
        # click (no button there) has put the focus into the page.
        cases = [("crash", signal.SIGKILL, False), ("hang", signal.SIGSTOP, False),
                 ("hang with keyboard input", signal.SIGSTOP, True)]
        loads = 1
        run.wait_for_loads(loads)
        known = set()
        for what, stop, keys in cases:
            with self.subTest(what):
                pid = run.new_web_process(known)
                known.add(pid)
                events = len(run.events)
                os.kill(pid, stop)
                if stop == signal.SIGSTOP:
                    self.addCleanup(kill_if_stopped_web_process, pid)
                if keys:
                    run.click_page(window, (w // 2, h - 30))
                    DESKTOP.key(window, "Escape")
                loads += 1
                run.wait_for_loads(loads)
                # The new page reads the run's state through the bridge again.
                run.wait_state("the page polling again", status=INSTALLING, after=events)
                wait_for(lambda: not alive(pid), 10, "the old web process to be gone")
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), ["0:"])
        self.assertEqual(len(run.installer_pids()), 1)
        run.assert_work_dir_removed()

    def test_a_web_process_stopped_for_a_while_keeps_its_page(self):
        # Stopped for 4 s (a machine busy with the installer, say) and then going on: a
        # hang shorter than the policy's tolerance costs the page nothing. The page
        # shows the bar's last step (91, some 11 s into the install) only after the
        # policy would have ended a hang of 5 s: the same page, the same process.
        run = self.start(hold=True)
        run.window()
        run.wait_for_loads(1)
        run.wait_state("installing", status=INSTALLING)
        pid = run.new_web_process(set())
        self.addCleanup(kill_if_stopped_web_process, pid)
        os.kill(pid, signal.SIGSTOP)
        time.sleep(4)  # the hang itself, not a wait for something to happen
        os.kill(pid, signal.SIGCONT)
        run.wait_state("the bar's last step", percent="91")
        self.assertTrue(alive(pid), "the web process was ended")
        self.assertEqual(run.page_loads(), 1, "the page was loaded again")
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.stderr_lines("Quorvex setup page lost"), [])

    def test_a_page_whose_every_reload_stalls_is_given_up_after_three(self):
        # The page freezes once shown, and every web process started for it afterwards
        # stalls before its page loads. Each stall is a reload, its process ended
        # first: given up only after three of them and the fourth load's deadline,
        # whatever WebKit or the ping report meanwhile; the run goes on without it.
        limits = {"QUORVEX_TEST_PAGE_LIMITS": "30000,2000,,1000"}
        run = self.start(hold=True, web_process_fault="stall 0", env=limits)
        run.window()
        run.wait_for_loads(1)
        run.wait_state("installing", status=INSTALLING)
        pid = run.new_web_process(set())
        self.addCleanup(kill_if_stopped_web_process, pid)
        run.set_web_process_fault("stall 5")
        os.kill(pid, signal.SIGSTOP)
        lost = run.wait_stderr_line("Quorvex setup page lost", timeout=60)
        self.assertEqual(lost, "Quorvex setup page lost (the page did not load again within 2 s, "
                               "after 3 reloads): the installation goes on without it")
        with open(run.fault_file) as f:
            self.assertEqual(f.read().split()[1], "2", "three reloads, three web processes")
        self.assertEqual(run.page_loads(), 1)
        os.remove(run.hold_file)
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual(run.read("app.log"), ["0:"])
        self.assertEqual(run.fault_processes(), [], "a stalled web process was left")

    def test_a_page_lost_for_good_is_left_and_the_run_goes_on(self):
        # The page is left when its web process dies a fourth time (three reloads), or
        # when the new one for a reload dies before it has sent WebKit its id, which
        # WebKit answers with g_error. The window goes, the run goes on: success starts
        # the application, a failure runs the wizard.
        crashed = "the web process crashed"
        no_pid = "readPIDFromPeer: Unexpected short read from PID socket."
        cases = [("dies a fourth time, the run succeeds", 4, None, [0], 0, ["/S"], ["0:"], crashed),
                 ("dies a fourth time, the run fails", 4, None, [1, 7], 7, ["/S", ""], [], crashed),
                 ("its next process dies early, the run succeeds", 1, "early 1", [0], 0, ["/S"],
                  ["0:"], no_pid)]
        for what, kills, fault, exit_codes, code, installer_args, app_log, reason in cases:
            with self.subTest(what):
                run = self.start(hold=True, exit_codes=exit_codes,
                                 web_process_fault=fault and "early 0")
                run.window()
                run.wait_state("installing", status=INSTALLING)
                run.wait_for_loads(1)
                if fault:
                    run.set_web_process_fault(fault)
                known = set()
                for kill in range(1, kills + 1):
                    pid = run.new_web_process(known)
                    known.add(pid)
                    os.kill(pid, signal.SIGKILL)
                    if kill < 4 and not fault:
                        run.wait_for_loads(1 + kill)
                lost = run.wait_stderr_line("Quorvex setup page lost")
                if fault:
                    # WebKit's fatal error leaves GTK no loop to draw with: the window
                    # goes, and the run goes on unseen.
                    wait_for(lambda: not DESKTOP.visible_window(TITLE), 20, "the window to go")
                else:
                    self.assert_native_view(run, INSTALLING)
                self.assertTrue(lost.startswith(f"Quorvex setup page lost ({reason}"), lost)
                self.assertTrue(lost.endswith("): the installation goes on without it"), lost)
                self.assertEqual(run.web_processes(), [])
                os.remove(run.hold_file)
                self.assertEqual(run.wait_exit(), code)
                self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")],
                                 installer_args)
                self.assertEqual(run.read("app.log"), app_log)
                run.assert_work_dir_removed()
                # The log says the same, and what came of the wizard.
                log = run.run_log()
                self.assertIn(lost, log)
                if code != 0:
                    self.assertTrue([line for line in log if line.startswith(
                        "installer started: ") and line.endswith(" (wizard)")], log)
                    self.assertIn(f"install run: the installer ended with exit code {code} (",
                                  "\n".join(log))
                self.assertEqual(log[-1], f"exit code {code}")

    def test_a_test_build_told_that_no_runtime_is_installed_runs_the_wizard(self):
        # QUORVEX_TEST_NO_WEB_RUNTIME=1 (src/shell/test_seams.h): as without a display,
        # although there is one: no window, the installer's own wizard (no arguments),
        # its exit code passed through.
        run = self.start(exit_codes=[4], env={"QUORVEX_TEST_NO_WEB_RUNTIME": "1"})
        self.assertEqual(run.wait_exit(), 4)
        self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")], [""])
        run.reader.join(10)  # all it wrote has been read
        self.assertEqual(run.page_loads(), 0, "no page was loaded")
        run.assert_work_dir_removed()

    def test_a_web_view_that_cannot_be_made(self):
        # Its web process dies at start. After it has sent WebKit its id, WebKit reports
        # it and the view is made once more; before that WebKit ends the program through
        # g_error, which the shell turns into going on without the page at once. The
        # install run started with the window either way (held here until the page is
        # given up): without a page its success starts the application, its failure
        # runs the wizard.
        crashed = "the web process crashed"
        no_pid = "readPIDFromPeer: Unexpected short read from PID socket."
        cases = [("crashes twice, the run succeeds", "late 2", [0], 0, ["/S"],
                  f"{crashed}; again: {crashed}"),
                 ("crashes twice, the run fails: the wizard", "late 2", [1, 5], 5, ["/S", ""],
                  f"{crashed}; again: {crashed}"),
                 ("dies before sending its id, the run fails: the wizard", "early 1", [1, 6], 6,
                  ["/S", ""], no_pid)]
        for what, fault, exit_codes, code, installer_args, reason in cases:
            with self.subTest(what):
                run = self.start(hold=True, exit_codes=exit_codes, web_process_fault=fault)
                lost = run.wait_stderr_line("Quorvex setup page lost")
                self.assertTrue(lost.startswith(f"Quorvex setup page lost ({reason}"), lost)
                self.assertTrue(lost.endswith("): the installation goes on without it"), lost)
                os.remove(run.hold_file)
                self.assertEqual(run.wait_exit(), code)
                self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")],
                                 installer_args)
                with open(run.fault_file) as f:
                    self.assertEqual(f.read().split()[1], "0", "every fault was taken")
                self.assertEqual(run.read("app.log"), ["0:"] if code == 0 else [])
                run.reader.join(10)  # all it wrote has been read (its children are done)
                wizard = run.stderr_lines("Quorvex setup window unavailable")
                if code == 0:
                    self.assertEqual(wizard, [])
                else:
                    self.assertEqual(len(wizard), 1, wizard)
                    self.assertIn(f"({reason}", wizard[0])
                    self.assertTrue(wizard[0].endswith(
                        "; the installation did not succeed: the installer ended with exit code "
                        "1): running the installer's wizard"), wizard[0])
                run.assert_work_dir_removed()

    def test_a_web_view_made_good_by_its_second_attempt(self):
        # A web process that crashes at its first start: made again, the page shows and
        # the run ends as always, without a word on stderr.
        run = self.start(exit_codes=[0], web_process_fault="late 1")
        self.assertEqual(run.wait_exit(), 0)
        self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")], ["/S"])
        self.assertEqual(run.read("app.log"), ["0:"])
        run.reader.join(10)
        self.assertEqual(run.stderr_lines("Quorvex setup "), [])
        with open(run.fault_file) as f:
            self.assertEqual(f.read().split()[1], "0")

    def test_a_web_process_frozen_at_its_start_holds_nobody(self):
        # The web process stops itself before it has sent WebKit its id: no load ever
        # ends, and WebKit reports nothing. The first load's deadline (2 s here) is that
        # attempt failing; the second attempt freezes too, and the setup goes on without
        # its page: the run's success starts the application, its failure runs the
        # wizard. Neither frozen process outlives the setup.
        limits = {"QUORVEX_TEST_PAGE_LIMITS": "2000,2000,"}
        stalled = "no answer within 2 s while loading the page"
        cases = [("the run succeeds", [0], 0, ["/S"], ["0:"]),
                 ("the run fails: the wizard", [1, 7], 7, ["/S", ""], [])]
        for what, exit_codes, code, installer_args, app_log in cases:
            with self.subTest(what):
                run = self.start(hold=True, exit_codes=exit_codes, web_process_fault="freeze 2",
                                 env=limits)
                lost = run.wait_stderr_line("Quorvex setup page lost")
                self.assertTrue(lost.startswith(
                    f"Quorvex setup page lost ({stalled}; again: {stalled})"), lost)
                self.assert_native_view(run, INSTALLING)
                os.remove(run.hold_file)
                self.assertEqual(run.wait_exit(), code)
                self.assertEqual([line.split(" ", 1)[1] for line in run.read("installer.log")],
                                 installer_args)
                self.assertEqual(run.read("app.log"), app_log)
                with open(run.fault_file) as f:
                    self.assertEqual(f.read().split()[1], "0", "both attempts froze")
                self.assertEqual(run.fault_processes(), [], "a frozen web process was left")
                run.assert_work_dir_removed()


class ForeignServer:
    """A web server of another origin on the loopback that records every request."""

    def __init__(self):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"<!doctype html><title>other</title><p>another origin</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class DragSource:
    """Another program's window offering `uri` for dragging, like a browser's link or a
    file manager's file (drag_source.cc), and its own drop target window."""

    SOURCE = "quorvex drag source"
    TARGET = "quorvex drop target"

    def __init__(self, uri):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([DRAG_SOURCE, uri], env=DESKTOP.env(),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for(lambda: DESKTOP.visible_window(self.SOURCE) and DESKTOP.visible_window(self.TARGET),
                 20, "the drag source's windows")

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, line, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: line in self.lines, timeout):
                raise AssertionError(f"the drag source did not report {line!r}: {self.lines}")

    def forget(self):
        with self.cond:
            self.lines.clear()

    def drag_to(self, window, until=None):
        x, y, w, h = DESKTOP.geometry(DESKTOP.find_window(self.SOURCE))
        tx, ty, tw, th = DESKTOP.geometry(window)
        DESKTOP.drag((x + w // 2, y + h // 2), (tx + tw // 2, ty + th // 2), until=until)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            self.reader.join(10)
            self.proc.stdout.close()
        wait_for(lambda: not DESKTOP.find_window(self.SOURCE), 10, "the drag source to go")


if __name__ == "__main__":
    unittest.main()
