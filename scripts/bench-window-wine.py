#!/usr/bin/env python3
"""bench-window-wine.py: start-up of the Windows setup's window mode under Wine.

    bench-window-wine.py --setup SETUP.exe --with-env WITH_ENV.exe --fake-runtime DLL
                         --bare BARE_WINDOW.exe --description DESCRIPTION.exe [--rounds N]

In a private Xvfb (tests/e2e/desktop.py) and the window tests' Wine prefix, with the
fake web view runtime registered: the time from starting a process to its window
being shown (visible to the X server), for the setup (a fixture installer that fails at
once, so nothing is installed; the fake closes the window once the page has loaded)
and for a bare Win32 window program of the same size and title, both started the same
way (scripts/wine-run, then with_env.exe). Every round runs both, in an order rotated
each round; printed: each one's median time with its range, and the median of the
per-round ratios setup / bare with its minimum and maximum. A benchmark, not a test.
"""
import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/e2e"))
from desktop import Desktop  # noqa: E402

TITLE = "Установка Quorvex"
RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
VERSION = "120.0.2210.91"
FOLDER = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + VERSION
EDGE = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate"
PREFIX = ROOT / "build/wineprefix-window"


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


class Program:
    """One program to start: its argv and environment, what to do just before it starts
    and how to end it once its window has been seen."""

    def __init__(self, argv, env, before=lambda: None, close=lambda: None):
        self.argv, self.env, self.before, self.close = argv, env, before, close


def time_to_window(desktop, program):
    """Seconds from starting `program` to a visible window titled TITLE."""
    program.before()
    start = time.perf_counter()
    proc = subprocess.Popen(program.argv, env=program.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while not desktop.visible_window(TITLE):
        if proc.poll() is not None:
            sys.exit(f"bench-window-wine: {program.argv[-1]} ended ({proc.returncode}) "
                     "without a window")
        time.sleep(0.005)  # sampling period of the probe, not a wait for a state
    elapsed = time.perf_counter() - start
    program.close()
    proc.wait(120)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("setup", "with-env", "fake-runtime", "bare", "description"):
        parser.add_argument("--" + name, required=True, type=lambda p: str(Path(p).resolve()))
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    desktop = Desktop()
    env = desktop.env({"QUORVEX_WINEPREFIX": str(PREFIX)})
    server = dict(env, WINEPREFIX=str(PREFIX))
    work = Path(tempfile.mkdtemp(prefix="quorvex-bench-window-"))
    wine_run = str(ROOT / "scripts/wine-run")
    try:
        subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=server, capture_output=True)
        window = json.loads(subprocess.run([wine_run, args.description], env=env, check=True,
                                           capture_output=True, text=True).stdout)
        client = PREFIX / "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application" / \
            VERSION / "EBWebView/x64/EmbeddedBrowserWebView.dll"
        client.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(args.fake_runtime, client)
        # Its browser program, built beside it, where a runtime keeps msedgewebview2.exe.
        shutil.copy(Path(args.fake_runtime).with_name("msedgewebview2.exe"),
                    client.parents[2] / "msedgewebview2.exe")
        # The fake holds the page until the window has been seen, then closes it.
        hold = work / "hold"
        script = work / "script.jsonl"
        script.write_text(json.dumps({"do": "hold", "file": winpath(hold)}) + "\n" +
                          json.dumps({"do": "close"}) + "\n")
        temp = work / "temp"
        temp.mkdir()
        setup_env = dict(env, QUORVEX_FAKE_SCRIPT=winpath(script), QUORVEX_FIXTURE_EXIT="1")
        launch = [wine_run, args.with_env, f"TEMP={winpath(temp)}\\", f"TMP={winpath(temp)}\\"]
        commands = {
            "setup": Program(
                launch + ["--reg", rf"{EDGE}\Clients\{RUNTIME_ID}", "pv", VERSION,
                          "--reg", rf"{EDGE}\ClientState\{RUNTIME_ID}", "EBWebView", FOLDER,
                          "--", winpath(args.setup)],
                setup_env, before=hold.touch, close=lambda: hold.unlink(missing_ok=True)),
            "bare": Program(
                launch + ["--", winpath(args.bare), str(window["width"]), str(window["height"]),
                          TITLE],
                env),  # closes itself
        }
        names = list(commands)
        for name in names:  # warm-up: the server, its services, the file cache
            time_to_window(desktop, commands[name])
        times = {name: [] for name in names}
        ratios = []
        for round_index in range(args.rounds):
            order = names[round_index % len(names):] + names[:round_index % len(names)]
            this_round = {name: time_to_window(desktop, commands[name]) for name in order}
            for name in names:
                times[name].append(this_round[name])
            ratios.append(this_round["setup"] / this_round["bare"])

        def spread(values, scale, unit, digits):
            values = [v * scale for v in values]
            return (f"{statistics.median(values):7.{digits}f}{unit} "
                    f"[{min(values):.{digits}f} .. {max(values):.{digits}f}]")

        print(f"rounds: {args.rounds}, order rotated each round")
        print(f"  setup, start to window shown   {spread(times['setup'], 1e3, ' ms', 1)}")
        print(f"  bare window, start to shown    {spread(times['bare'], 1e3, ' ms', 1)}")
        print(f"  setup / bare (per round)       {spread(ratios, 1, '', 2)}")
    finally:
        subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
