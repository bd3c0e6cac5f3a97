#!/usr/bin/env python3
"""bench-install-start.py: how soon the setup starts its installer.

    bench-install-start.py [--rounds N] [--linux NAME=SETUP]... [--wine NAME=SETUP=RUNTIME_DLL]...
                           [--with-env WITH_ENV.exe]

For each setup named, and each round, runs it once in window mode and once with /S, in
an order rotated by one place each round, and reads from /proc when its processes
started: the setup itself, the installer it starts (held until it has been seen) and,
in window mode, the first process of its web view (WebKit's helper processes on Linux;
the runtime's browser program under Wine, the first one started since the setup). All
three come from the same clock (the
kernel's start times, in clock ticks since boot: 10 ms here), so their differences are
exact to a tick. Prints, per setup, the medians [min .. max] over the rounds of:

    window: setup start -> installer start
    window: setup start -> web view's first process
    window: web view's first process -> installer start (negative: the installer first)
    /S:     setup start -> installer start
    window - /S, per round

--linux SETUP: a Linux setup carrying tests/e2e/scripted_installer.sh (quorvex-setup-e2e),
run in a private Xvfb + openbox. --wine SETUP=RUNTIME_DLL: a Windows setup carrying the
fixture installer (quorvex-setup-fixture.exe), run under Wine in a private X desktop
against the fake runtime RUNTIME_DLL (its msedgewebview2.exe, if any, beside it), with
--with-env. Each installer succeeds, so every run ends with the application started.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
from desktop import Desktop, private_home_env, wait_for  # noqa: E402

TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
VERSION = "120.0.2210.91"
EDGE = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate"
PREFIX = ROOT / "build/wineprefix-bench-install"


def processes():
    """(pid, parent pid, start in ticks, command line) of every process."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        out.append((int(entry), int(fields[1]), int(fields[19]), cmdline))
    return out


def start_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


class LinuxRun:
    def __init__(self, desktop, setup, silent):
        self.dir = Path(tempfile.mkdtemp(prefix="quorvex-bench-install-"))
        (self.dir / "hold").touch()
        env = desktop.env({**private_home_env(str(self.dir / "home")), "E2E_DIR": str(self.dir)})
        self.proc = subprocess.Popen([setup, *(["/S"] if silent else [])], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.setup_start = start_ticks(self.proc.pid)

    def installer_start(self):
        log = self.dir / "installer.log"
        line = wait_for(lambda: log.exists() and log.read_text().strip(), 60, "the installer")
        return start_ticks(int(line.split()[0]))

    def web_start(self):
        starts = [start for pid, parent, start, cmd in processes()
                  if parent == self.proc.pid and "WebKit" in cmd.split(" ")[0]]
        return min(starts) if starts else None

    def finish(self):
        (self.dir / "hold").unlink()
        self.proc.wait(60)
        shutil.rmtree(self.dir, ignore_errors=True)


class WineRun:
    def __init__(self, desktop, setup, runtime_folder, with_env, silent):
        self.dir = Path(tempfile.mkdtemp(prefix="quorvex-bench-install-"))
        self.temp = self.dir / "temp"
        self.temp.mkdir()
        self.release = self.dir / "release"
        self.setup = setup
        temp = winpath(self.temp) + "\\"
        env = desktop.env({"QUORVEX_WINEPREFIX": str(PREFIX), "QUORVEX_FIXTURE_INSTALL": "1",
                           "QUORVEX_FIXTURE_WAIT_FILE": winpath(self.release)})
        self.proc = subprocess.Popen(
            [str(ROOT / "scripts/wine-run"), with_env, f"TEMP={temp}", f"TMP={temp}",
             "--reg", rf"{EDGE}\Clients\{RUNTIME_ID}", "pv", VERSION,
             "--reg", rf"{EDGE}\ClientState\{RUNTIME_ID}", "EBWebView", runtime_folder,
             "--", winpath(setup), *(["/S"] if silent else [])],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = Path(setup).name.lower()
        found = wait_for(lambda: [start for _, _, start, cmd in processes()
                                  if cmd.lower().lstrip('"').split(" ")[0].endswith(name)],
                         60, "the setup process")
        self.setup_start = min(found)

    def _mine(self, cmd):
        return winpath(self.temp).lower() in cmd.lower()

    def installer_start(self):
        found = wait_for(lambda: [start for _, _, start, cmd in processes()
                                  if "quorvex-installer.exe" in cmd.lower() and self._mine(cmd)],
                         60, "the installer")
        return min(found)

    def web_start(self):
        # Wine shows a program's path alone, without its arguments: the browser is the
        # runtime's program (rundll32 for older fakes) started since this setup.
        starts = [start for _, _, start, cmd in processes()
                  if start >= self.setup_start and
                  cmd.lower().lstrip('"').split(" ")[0].endswith(("msedgewebview2.exe",
                                                                   "rundll32.exe"))]
        return min(starts) if starts else None

    def finish(self):
        self.release.touch()
        self.proc.wait(120)
        shutil.rmtree(self.dir, ignore_errors=True)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def measure(make, silent):
    run = make(silent)
    try:
        installer = run.installer_start()
        # The installer is held meanwhile, so the web view's processes are there to see.
        web = None if silent else wait_for(run.web_start, 60, "the web view's first process")
        return ((installer - run.setup_start) * TICK_MS,
                None if web is None else (web - run.setup_start) * TICK_MS)
    finally:
        run.finish()


def spread(values):
    return (f"{statistics.median(values):7.0f} ms [{min(values):.0f} .. {max(values):.0f}]"
            if values else "n/a")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--linux", action="append", default=[])
    parser.add_argument("--wine", action="append", default=[])
    parser.add_argument("--with-env")
    args = parser.parse_args()
    if args.with_env:
        args.with_env = str(Path(args.with_env).resolve())
    candidates = []  # (name, make(silent))
    desktop = Desktop()
    try:
        for arg in args.linux:
            name, setup = arg.split("=", 1)
            setup = str(Path(setup).resolve())
            candidates.append((f"linux {name}",
                               lambda silent, s=setup: LinuxRun(desktop, s, silent)))
        keeper = None
        if args.wine:
            server = desktop.env({"WINEPREFIX": str(PREFIX), "QUORVEX_WINEPREFIX": str(PREFIX)})
            subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=server, capture_output=True)
            # Wine's desktop process (explorer.exe) starts with the first window and ends
            # some time after the last: a window kept open throughout keeps its start out
            # of every run, as on Windows, whose desktop is always there.
            keeper = subprocess.Popen([str(ROOT / "scripts/wine-run"), "notepad.exe"], env=server,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for arg in args.wine:
            name, setup, dll = arg.split("=", 2)
            setup, dll = str(Path(setup).resolve()), str(Path(dll).resolve())
            # Each setup gets its runtime in a folder of its own, registered per run.
            version_dir = PREFIX / "drive_c/bench-runtimes" / name / VERSION
            client = version_dir / "EBWebView/x64/EmbeddedBrowserWebView.dll"
            client.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(dll, client)
            browser = Path(dll).with_name("msedgewebview2.exe")
            if browser.exists():
                shutil.copy(browser, version_dir / "msedgewebview2.exe")
            folder = rf"C:\bench-runtimes\{name}\{VERSION}"
            candidates.append((f"wine {name}", lambda silent, s=setup, f=folder: WineRun(
                desktop, s, f, args.with_env, silent)))
        figures = {name: {"window": [], "web": [], "web->installer": [], "silent": [], "diff": []}
                   for name, _ in candidates}
        jobs = [(name, make, silent) for name, make in candidates for silent in (False, True)]
        # Not timed: the first window of a fresh Wine server also starts its desktop
        # process, and the first start of a program reads it from a cold cache.
        for _, make, silent in jobs:
            measure(make, silent)
        for round_ in range(args.rounds):
            shift = round_ % len(jobs)
            results = {}
            for name, make, silent in jobs[shift:] + jobs[:shift]:
                results[(name, silent)] = measure(make, silent)
            for name, _ in candidates:
                (window, web), (silent, _) = results[(name, False)], results[(name, True)]
                f = figures[name]
                f["window"].append(window)
                f["silent"].append(silent)
                f["diff"].append(window - silent)
                if web is not None:
                    f["web"].append(web)
                    f["web->installer"].append(window - web)
            print(f"round {round_ + 1}/{args.rounds} done", file=sys.stderr)
    finally:
        if args.wine:
            if keeper is not None:
                keeper.kill()
            subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
        desktop.close()
    print(f"{args.rounds} rounds, order rotated each round; process start times from /proc "
          f"({TICK_MS:.0f} ms ticks); median [min .. max]")
    for name, f in figures.items():
        print(name)
        print(f"  window: setup start -> installer start         {spread(f['window'])}")
        print(f"  window: setup start -> web view's first process {spread(f['web'])}")
        print(f"  window: web view's first process -> installer   {spread(f['web->installer'])}")
        print(f"  /S:     setup start -> installer start         {spread(f['silent'])}")
        print(f"  window - /S, per round                         {spread(f['diff'])}")


if __name__ == "__main__":
    main()
