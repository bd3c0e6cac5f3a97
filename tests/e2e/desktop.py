"""A private X desktop for end-to-end tests: Xvfb, openbox, xdotool and ImageMagick.

One Desktop per test module: Xvfb picks a free display itself (-displayfd), and
openbox runs with screen margins so that the work area differs from the screen and
centring can be checked against it. Every wait polls for a state with a deadline;
nothing here sleeps for a fixed time to let something happen.
"""

import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1280, 800)
# Openbox subtracts these from the screen in _NET_WORKAREA, like a panel would.
MARGINS = {"top": 30, "left": 60, "right": 0, "bottom": 0}

OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>{top}</top><bottom>{bottom}</bottom><left>{left}</left><right>{right}</right></margins>
  <focus><focusNew>yes</focusNew></focus>
  <placement><policy>Smart</policy></placement>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>
"""


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def private_home_env(home):
    """Creates `home` with private (0700) temporary and XDG folders inside and returns
    the environment entries that point a setup run at them, so a run never touches the
    caller's profile; with the renderer setting every WebKit window under Xvfb needs."""
    env = {"HOME": home}
    for var, sub in (("TMPDIR", "tmp"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], mode=0o700)
    # Xvfb has no GPU: WebKit's DMA-BUF renderer would paint nothing there.
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    return env


class SessionBus:
    """A private D-Bus session bus on the desktop, with its accessibility bus, on which
    programs speak AT-SPI, the protocol of screen readers such as Orca. A program
    started with env() (and without NO_AT_BRIDGE) uses them. Closing the session bus
    ends both."""

    def __init__(self, desktop):
        self.dir = tempfile.mkdtemp(prefix="quorvex-e2e-bus-")
        self.desktop = desktop
        # The accessibility bus puts its socket under XDG_RUNTIME_DIR: a private one.
        env = desktop.env({"XDG_RUNTIME_DIR": self.dir, "HOME": self.dir})
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], env=env, capture_output=True, text=True,
                             timeout=30, check=True).stdout.split()
        self.address, self.pid = out[0], int(out[1])
        # Asking for the accessibility bus starts it. Its address is then handed to
        # each program outright: otherwise they would take the one that an earlier
        # window of the same display left on the root window, long gone with its home.
        reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                                "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"],
                               env={**env, "DBUS_SESSION_BUS_ADDRESS": self.address},
                               capture_output=True, text=True, timeout=30, check=True)
        self.accessibility_address = reply.stdout.strip()

    def env(self):
        """Environment entries that put a program on these buses."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address,
                "AT_SPI_BUS_ADDRESS": self.accessibility_address}

    def accessible(self, element_id):
        """What AT-SPI tells about the element with the DOM id (atspi_tree.py), or None."""
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"),
                              element_id], env=self.desktop.env(self.env()),
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return json.loads(out)

    def window(self, title):
        """What AT-SPI tells about the window named `title` and everything in it
        (atspi_tree.py --window): a list of nodes, each with its role, name, text, object
        attributes and whether it shows; [] while there is no such window."""
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"),
                              "--window", title], env=self.desktop.env(self.env()),
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return json.loads(out)

    def listen(self, seconds):
        """A screen reader's ear on the bus for `seconds` (atspi_tree.py --listen), once it
        listens: the process, whose output lines are what it heard."""
        ear = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"),
                                "--listen", str(seconds)], env=self.desktop.env(self.env()),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert json.loads(ear.stdout.readline()) == {"listening": True}
        return ear

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Desktop:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvex-e2e-x-")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number
        rc = os.path.join(self.dir, "rc.xml")
        with open(rc, "w") as f:
            f.write(OPENBOX_RC.format(**MARGINS))
        self.wm = subprocess.Popen(["openbox", "--config-file", rc], env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_WORKAREA(CARDINAL)" in self.xprop("-root", "_NET_WORKAREA"),
                 20, "openbox to manage the screen")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "XDG_SESSION"))}
        env["DISPLAY"] = self.display
        env.pop("XAUTHORITY", None)
        env["GDK_BACKEND"] = "x11"
        env["NO_AT_BRIDGE"] = "1"
        if extra:
            env.update(extra)
        return env

    def close(self):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- X queries -------------------------------------------------------------
    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True,
                                timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr}")
        return result.stdout

    def xprop(self, *args):
        return self.run("xprop", *args, check=False)

    def work_area(self):
        values = re.findall(r"\d+", self.xprop("-root", "_NET_WORKAREA").split("=", 1)[1])
        return tuple(int(v) for v in values[:4])

    def find_window(self, title):
        out = self.run("xdotool", "search", "--name", f"^{re.escape(title)}$", check=False)
        ids = [int(w) for w in out.split()]
        return ids[0] if ids else None

    def windows(self, title):
        """Every window (shown or not) with exactly this title."""
        out = self.run("xdotool", "search", "--name", f"^{re.escape(title)}$", check=False)
        return [int(w) for w in out.split()]

    def active_window(self):
        out = self.run("xdotool", "getactivewindow", check=False).split()
        return int(out[0]) if out else None

    def visible_window(self, title):
        out = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$",
                       check=False)
        return bool(out.split())

    def geometry(self, window):
        """Position and size of the client area in root coordinates."""
        out = self.run("xwininfo", "-id", str(window), check=False)
        if not out:
            return None
        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def net_wm_state(self, window):
        return self.xprop("-id", str(window), "_NET_WM_STATE", "WM_STATE")

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def drag(self, start, end, until=None, hover=1.0):
        """A real drag with the left button from `start` to `end` (root coordinates):
        past GTK's drag threshold, then moving over `end` (a drag target answers to
        motion) until `until()` holds or `hover` seconds have passed, then the drop."""
        self.run("xdotool", "mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
        for step in range(1, 6):
            self.run("xdotool", "mousemove", "--sync", str(start[0] + 4 * step),
                     str(start[1] + 4 * step))
        deadline = time.monotonic() + hover
        step = 0
        while time.monotonic() < deadline and not (until and until()):
            step += 1
            self.run("xdotool", "mousemove", "--sync", str(end[0] + step % 3), str(end[1]))
            time.sleep(0.02)
        self.run("xdotool", "mouseup", "1")

    def key(self, window, keys):
        """Real key presses into the focused `window` (the window manager sees them;
        xdotool's --window would send synthetic events that key bindings ignore)."""
        self.run("xdotool", "windowactivate", "--sync", str(window), "key", keys)

    def screenshot(self, rect, path):
        """Writes the screen rectangle (x, y, w, h) to the PNG file `path`."""
        x, y, w, h = rect
        self.run("import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                 str(path))

    def read_text(self, rect, path):
        """The text a reader of the screen sees in the rectangle, by OCR (tesseract,
        Russian and English): the screenshot, kept at `path`, grey, inverted and
        enlarged, as light text on black reads poorly as it is. A list of lines."""
        self.screenshot(rect, path)
        prepared = subprocess.run(
            ["convert", str(path), "-colorspace", "Gray", "-negate", "-resize", "300%",
             "-threshold", "60%", "png:-"], capture_output=True, timeout=30, check=True).stdout
        out = subprocess.run(["tesseract", "stdin", "stdout", "-l", "rus+eng", "--psm", "6"],
                             input=prepared, capture_output=True, timeout=60, check=True).stdout
        return [line.strip() for line in out.decode().splitlines() if line.strip()]

    def brightness(self, rect):
        """Mean and maximum luminance (0..1) of a screen rectangle."""
        x, y, w, h = rect
        shot = subprocess.run(["import", "-silent", "-window", "root", "png:-"], env=self.env(),
                              capture_output=True, timeout=30, check=True).stdout
        out = subprocess.run(
            ["convert", "png:-", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
             "-format", "%[fx:mean] %[fx:maxima]", "info:"],
            input=shot, capture_output=True, timeout=30, check=True).stdout.decode()
        mean, peak = out.split()
        return float(mean), float(peak)


def shows_text(lines, text, threshold=0.85):
    """Whether OCR `lines` hold `text`: a line (or two neighbours joined, for a wrapped
    one) that reads like it (difflib's ratio at least `threshold`, with "ё" read as
    "е"). OCR reads a letter wrong now and then; a text of another phase is far off."""
    def plain(s):
        return s.replace("ё", "е").replace("Ё", "Е").replace("…", "...")
    candidates = lines + [a + " " + b for a, b in zip(lines, lines[1:])]
    return any(difflib.SequenceMatcher(None, plain(text), plain(c)).ratio() >= threshold
               for c in candidates)

