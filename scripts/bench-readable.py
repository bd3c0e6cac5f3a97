#!/usr/bin/env python3
"""bench-readable.py: how soon the setup window shows something readable, and how soon a
page that stalls is given up, on Linux (the GTK window under Xvfb) and on Windows (the
Win32 window under Wine, against the fake web view runtime).

    bench-readable.py [--linux-build DIR] [--windows-build DIR] [--rounds N] [--stalls]

Readable (--rounds runs of each case, each platform): from the window's appearance to the
first moment it shows words, the page (its load has finished) or the native view, both
read from the run's log (each line carries the milliseconds since the start):
  - a normal start;
  - a runtime that answers after 20 s (Linux: the first web process frozen and the
    load's deadline at 20 s; Windows: the fake's environment 20 s late);
  - a page that never comes (Linux: every web process frozen; Windows: the fake's
    environment never completes).
The installer is held meanwhile, so the run does not end first; each setup is killed
once its figure is in.

--stalls (once each, with the shipped deadlines): from a stall of the shown page to the
page given up ("Quorvex setup page lost" in the log), against the README's bound:
  - Linux: the web process stopped, and every one started for the page afterwards
    stalling before its page loads;
  - Windows: a page that never asks for the state (the fake's silent page), and a render
    process that hangs for good on a runtime whose processes cannot be listed.

Uses the test variants (quorvex-setup-e2e, quorvex-setup-fixture) of Debug builds by
default. A benchmark, not a test: it prints figures and asserts nothing.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
from desktop import Desktop, private_home_env  # noqa: E402

RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
VERSION = "120.0.2210.91"
FOLDER = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + VERSION
EDGE = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate"
PREFIX = ROOT / "build/wineprefix-window"
LINE = re.compile(r"^\s*(\d+) ms  (.*)$")


def log_lines(folder):
    """(ms, text) of every line of the one log in `folder` (none yet: [])."""
    files = glob.glob(os.path.join(folder, "Quorvex-setup-*.log"))
    if not files:
        return []
    out = []
    with open(files[0], encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line.rstrip("\n"))
            if m:
                out.append((int(m.group(1)), m.group(2)))
    return out


def first(lines, pattern):
    for ms, text in lines:
        if re.search(pattern, text):
            return ms
    return None


def readable_ms(folder, proc, timeout=60):
    """Milliseconds from "window: shown" to the page's load or the native view."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = log_lines(folder)
        shown = first(lines, r"^window: shown$")
        seen = [t for t in (first(lines, r"^page \d+\.\d+: loaded$"),
                            first(lines, r"^window: the native view shows")) if t is not None]
        if shown is not None and seen:
            return min(seen) - shown
        if proc.poll() is not None:
            break
        time.sleep(0.05)  # sampling period of the log, not a wait for a state
    raise SystemExit(f"bench-readable: nothing readable in {folder}: {lines}")


def stop(proc, work=None):
    """Ends the setup and, for a Linux run in `work`, what the fault library was loaded
    into (a frozen web process outlives a killed setup)."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(60)
    marker = f"QUORVEX_WEB_PROCESS_FAULT={os.path.join(str(work), 'fault')}".encode()
    for entry in os.listdir("/proc") if work else ():
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    os.kill(int(entry), signal.SIGKILL)
        except (OSError, ValueError):
            pass


def web_processes(parent):
    """The live WebKit web processes that are children of `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue
        state, ppid = rest.split()[:2]
        if int(ppid) == parent and state != "Z" and name.endswith("(WebKitWebProces"):
            found.append(int(entry))
    return found


class Linux:
    def __init__(self, desktop, build):
        self.desktop = desktop
        self.setup = str(build / "tests/e2e/Debug/quorvex-setup-e2e")
        self.fault_lib = str(build / "tests/e2e/Debug/quorvex-web-process-fault.so")

    def start(self, fault=None, limits=None):
        work = tempfile.mkdtemp(prefix="quorvex-bench-readable-")
        home = os.path.join(work, "home")
        env = self.desktop.env({**private_home_env(home), "E2E_DIR": work})
        open(os.path.join(work, "hold"), "w").close()
        with open(os.path.join(work, "exit-codes"), "w") as f:
            f.write("0\n")
        if fault:
            with open(os.path.join(work, "fault"), "w") as f:
                f.write(fault + "\n")
            env.update(LD_PRELOAD=self.fault_lib,
                       QUORVEX_WEB_PROCESS_FAULT=os.path.join(work, "fault"))
        if limits:
            env["QUORVEX_TEST_PAGE_LIMITS"] = limits
        proc = subprocess.Popen([self.setup], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        return proc, work, os.path.join(home, ".local/state/quorvex")

    def cases(self):
        return {"a normal start": {},
                "a runtime that answers after 20 s": {"fault": "freeze 1",
                                                      "limits": "30000,20000"},
                "a page that never comes": {"fault": "freeze 9"}}

    def stall(self):
        """Seconds from stopping the shown page's web process (every later one stalls)
        to the page given up."""
        proc, work, logs = self.start(fault="stall 0")
        try:
            while first(log_lines(logs), r"^page \d+\.\d+: loaded$") is None:
                time.sleep(0.05)
            pids = web_processes(proc.pid)
            with open(os.path.join(work, "fault"), "w") as f:
                f.write("stall 9\n")
            stopped = time.monotonic()
            os.kill(pids[0], signal.SIGSTOP)
            while first(log_lines(logs), r"Quorvex setup page lost") is None:
                time.sleep(0.05)
            return time.monotonic() - stopped
        finally:
            stop(proc, work)
            shutil.rmtree(work, ignore_errors=True)


class Windows:
    def __init__(self, desktop, build):
        self.desktop = desktop
        self.build = build
        self.env = desktop.env({"QUORVEX_WINEPREFIX": str(PREFIX)})
        self.wine_run = str(ROOT / "scripts/wine-run")
        self.end_all()
        fake = build / "tests/wine/Debug/EmbeddedBrowserWebView.dll"
        client = PREFIX / "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application" / \
            VERSION / "EBWebView/x64/EmbeddedBrowserWebView.dll"
        client.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(fake, client)
        shutil.copy(fake.with_name("msedgewebview2.exe"), client.parents[2] / "msedgewebview2.exe")

    def end_all(self):
        """Ends every program of the prefix: a setup whose wine-run was killed runs on."""
        server = dict(self.env, WINEPREFIX=str(PREFIX))
        subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=server, capture_output=True)

    @staticmethod
    def winpath(path):
        return "Z:" + str(path).replace("/", "\\")

    def start(self, mode="", limits=None, script=()):
        work = Path(tempfile.mkdtemp(prefix="quorvex-bench-readable-"))
        temp = work / "temp"
        temp.mkdir()
        (work / "script.jsonl").write_text("".join(json.dumps(c) + "\n" for c in script))
        env = dict(self.env, QUORVEX_FAKE_MODE=mode,
                   QUORVEX_FAKE_SCRIPT=self.winpath(work / "script.jsonl"),
                   QUORVEX_FIXTURE_WAIT_FILE=self.winpath(work / "release"))
        if limits:
            env["QUORVEX_TEST_PAGE_LIMITS"] = limits
        argv = [self.wine_run, str(self.build / "tests/wine/Debug/with_env.exe"),
                f"TEMP={self.winpath(temp)}\\", f"TMP={self.winpath(temp)}\\",
                "--reg", rf"{EDGE}\Clients\{RUNTIME_ID}", "pv", VERSION,
                "--reg", rf"{EDGE}\ClientState\{RUNTIME_ID}", "EBWebView", FOLDER, "--",
                self.winpath(self.build / "tests/fixtures/Debug/quorvex-setup-fixture.exe")]
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        return proc, work, str(temp)

    def cases(self):
        return {"a normal start": {},
                "a runtime that answers after 20 s": {"mode": "environment-delay=20000"},
                "a page that never comes": {"mode": "environment-hangs"}}

    def stall(self, mode, script, since):
        """Seconds from the stall (the first log line that matches `since`) to the page
        given up."""
        proc, work, logs = self.start(mode=mode, script=script)
        try:
            while first(log_lines(logs), r"Quorvex setup page lost") is None:
                if proc.poll() is not None:
                    raise SystemExit(f"bench-readable: the setup ended: {log_lines(logs)}")
                time.sleep(0.05)
            lines = log_lines(logs)
            return (first(lines, r"Quorvex setup page lost") - first(lines, since)) / 1000
        finally:
            (work / "release").touch()
            stop(proc)
            self.end_all()
            shutil.rmtree(work, ignore_errors=True)


def spread(values):
    return (f"{statistics.median(values):6.0f} ms [{min(values):.0f} .. {max(values):.0f}]")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--linux-build", default=str(ROOT / "build/linux"))
    parser.add_argument("--windows-build", default=str(ROOT / "build/windows"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--stalls", action="store_true")
    args = parser.parse_args()

    desktop = Desktop()
    try:
        platforms = {"Linux": Linux(desktop, Path(args.linux_build)),
                     "Windows (Wine)": Windows(desktop, Path(args.windows_build))}
        print("window shown to something readable (the page, or the native view):")
        for name, platform in platforms.items():
            for case, options in platform.cases().items():
                figures = []
                for _ in range(args.rounds):
                    proc, work, logs = platform.start(**options)
                    try:
                        figures.append(readable_ms(logs, proc))
                    finally:
                        if isinstance(work, Path):
                            (work / "release").touch()
                            stop(proc)
                            platform.end_all()
                        else:
                            stop(proc, work)
                        shutil.rmtree(work, ignore_errors=True)
                print(f"  {name:15} {case:36} {spread(figures)}  ({args.rounds} runs)")
        if args.stalls:
            print("a stalled page to the page given up (the shipped deadlines):")
            linux, windows = platforms["Linux"], platforms["Windows (Wine)"]
            print(f"  Linux           web process stopped, every reload stalls  "
                  f"{linux.stall():5.1f} s  (bound 100 s; 55 s when each process ends at once)")
            poll = [{"do": "poll", "until": "installing"}]
            silent = windows.stall("silent-page", [], r"^page \d+\.\d+: loaded$")
            print(f"  Windows (Wine)  a page that never asks for the state      "
                  f"{silent:5.1f} s  (bound 100 s)")
            hung = windows.stall("no-environment8,hang-repeat=2000",
                                 poll + [{"do": "hang-render"}], r"does not answer$")
            print(f"  Windows (Wine)  a render process hung for good            "
                  f"{hung:5.1f} s  (bound 100 s)")
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(desktop.env({}), WINEPREFIX=str(PREFIX)),
                       capture_output=True)
        desktop.close()


if __name__ == "__main__":
    main()
