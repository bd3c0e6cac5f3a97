"""The Linux setup window end to end: the real program (test-hooks variant) with a
scripted installer, in a private X desktop (Xvfb + openbox), driven through xdotool.

Run: QUORVEX_E2E_SETUP=<build>/tests/e2e/Debug/quorvex-setup-e2e python3 -m unittest -v test_window
(ctest sets the variable).
"""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from desktop import Desktop, private_home_env, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Установка Quorvex"
SETUP = os.environ.get("QUORVEX_E2E_SETUP", "")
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

    def __init__(self, script="observe.js", exit_codes=(), hold=False, script_vars=None):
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
        env = DESKTOP.env({**home_env, "E2E_DIR": self.dir, "QUORVEX_TEST_SCRIPT": script_path})
        self.events = []
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([SETUP], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    hold_file = property(lambda self: os.path.join(self.dir, "hold"))

    def _read(self):
        for line in self.proc.stderr:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                if line.startswith("quorvex-test-event: "):
                    self.events.append(json.loads(line.split(": ", 1)[1]))
                self.cond.notify_all()

    def wait_event(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for event in self.events:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    raise AssertionError(f"no event {what}; stderr: {self.lines[-20:]}")
                self.cond.wait(min(left, 0.5))

    def wait_state(self, what, timeout=20, **fields):
        return self.wait_event(
            lambda e: e.get("kind") == "state" and all(e.get(k) == v for k, v in fields.items()),
            what, timeout)

    def window(self):
        return wait_for(lambda: DESKTOP.visible_window(TITLE) and DESKTOP.find_window(TITLE),
                        20, "the setup window")

    def click_page(self, window, point):
        x, y, _, _ = DESKTOP.geometry(window)
        DESKTOP.click(x + point[0], y + point[1])

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout)

    def read(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def installer_pids(self):
        return [int(line.split()[0]) for line in self.read("installer.log")]

    def work_dir(self):
        return os.path.join(self.home, "tmp", f"quorvex-setup-{self.proc.pid}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # The reader thread is left to end by itself: a left-running installer inherits
        # the setup's stderr and holds the pipe open until it ends.
        if os.path.exists(self.hold_file):
            os.remove(self.hold_file)  # lets a left-running installer end
        shutil.rmtree(self.dir, ignore_errors=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(")")[1].split()[0] != "Z"


class WindowTest(unittest.TestCase):
    def start(self, **kwargs):
        run = SetupRun(**kwargs)
        self.addCleanup(run.close)
        return run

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
        run.wait_state("installing", status="Ставим приложение. Это займёт несколько секунд.")
        os.remove(run.hold_file)
        run.wait_state("launching", title="Quorvex установлен")
        launching_at = time.monotonic()
        self.assertEqual(run.wait_exit(), 0)
        closed_after = time.monotonic() - launching_at
        self.assertGreater(closed_after, 0.9)
        self.assertLess(closed_after, 6)
        self.assertEqual(run.read("app.log"), ["0:"])  # once, without arguments
        self.assertEqual(len(run.installer_pids()), 1)
        self.assertFalse(os.path.exists(run.work_dir()))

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
        self.assertFalse(os.path.exists(run.work_dir()))

    def test_window_manager_close_while_installing(self):
        run = self.start(hold=True)
        window = run.window()
        run.wait_state("installing", status="Ставим приложение. Это займёт несколько секунд.")
        DESKTOP.key(window, "alt+F4")  # openbox's Close: WM_DELETE_WINDOW
        self.assertEqual(run.wait_exit(), 0)
        [installer] = run.installer_pids()
        self.assertTrue(alive(installer), "the installer is left running")
        self.assertEqual(run.read("app.log"), [])
        # The exit clean-up runs on this path too, the running installer's file included.
        self.assertFalse(os.path.exists(run.work_dir()))

    def test_minimise_button_and_title_strip_drag(self):
        run = self.start(hold=True)
        window = run.window()
        state = run.wait_state("installing", status="Ставим приложение. Это займёт несколько секунд.")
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

    def test_access_list_in_the_real_web_view(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        url = f"http://127.0.0.1:{server.server_address[1]}/other.html"
        run = self.start(script="access.js", hold=True, script_vars={"FOREIGN_URL": url})
        own = run.wait_event(lambda e: e.get("kind") == "own", "a call from the page")
        self.assertEqual(own["outcome"], "resolved")
        self.assertIn(own["value"]["phase"], ("unpacking", "installing"))
        wrong = run.wait_event(lambda e: e.get("kind") == "wrong-key", "a wrong-key call")
        self.assertEqual(wrong["outcome"], "pending")
        again = run.wait_event(lambda e: e.get("kind") == "own-again", "a later call")
        self.assertEqual(again["outcome"], "resolved")
        foreign = run.wait_event(lambda e: e.get("kind") == "foreign", "a call from elsewhere")
        self.assertEqual(foreign["outcome"], "rejected")
        self.assertEqual(foreign["value"], "Command setup_state not allowed by ACL")


class QuietForeignPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>other</title><p>another origin</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    unittest.main()
