#!/usr/bin/env bash
# Runs the Windows setup's window mode under Wine, in a private Xvfb, against the
# project's fake WebView2 runtime (tests/wine/fake_webview2_runtime.cc): no real
# runtime runs under Wine. The fake is registered as an installed runtime, plays the
# page (it loads setup.html and mark.svg from the setup and polls setup_state every
# 120 ms until the launch) and paints the last answer in the window. Writes a
# screenshot of the window to the path printed at the end and exits with the setup's
# exit code. The installation lands in the Wine prefix build/wineprefix-window, the
# one the window tests use.
#   scripts/run-window-wine.sh SETUP.exe FAKE_RUNTIME.dll WITH_ENV.exe [screenshot.png]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $# -ge 3 ]] || { echo "usage: $0 SETUP.exe FAKE_RUNTIME.dll WITH_ENV.exe [shot.png]" >&2; exit 2; }
SETUP="$(realpath "$1")" FAKE="$(realpath "$2")" WITH_ENV="$(realpath "$3")" \
SHOT="$(realpath -m "${4:-$root/build/setup-window-wine.png}")" ROOT="$root" \
exec /usr/bin/python3 - <<'PY'
import json, os, shutil, subprocess, sys, tempfile
from pathlib import Path
root = Path(os.environ["ROOT"])
sys.path.insert(0, str(root / "tests/e2e"))
from desktop import Desktop, wait_for

prefix = root / "build/wineprefix-window"
runtime_id = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
version = "120.0.2210.91"
folder = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + version
edge = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate"
winpath = lambda p: "Z:" + str(p).replace("/", "\\")

desktop = Desktop()
env = desktop.env({"QUORVEX_WINEPREFIX": str(prefix)})
server = dict(env, WINEPREFIX=str(prefix))
work = Path(tempfile.mkdtemp(prefix="quorvex-run-window-"))
try:
    # A server started in another display would own the desktop: start afresh here.
    subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=server, capture_output=True)
    # Make the prefix (first use), then put the fake where a runtime keeps its client.
    subprocess.run([str(root / "scripts/wine-run"), "cmd.exe", "/c", "exit", "0"], env=env,
                   capture_output=True, check=True)
    client = prefix / "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application" / \
        version / "EBWebView/x64/EmbeddedBrowserWebView.dll"
    client.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(os.environ["FAKE"], client)
    # Its browser program, built beside it, where a runtime keeps msedgewebview2.exe.
    shutil.copy(Path(os.environ["FAKE"]).with_name("msedgewebview2.exe"),
                client.parents[2] / "msedgewebview2.exe")

    hold = work / "hold"
    hold.touch()
    script = work / "script.jsonl"
    script.write_text(json.dumps({"do": "hold", "file": winpath(hold)}) + "\n" +
                      json.dumps({"do": "poll", "until": "launching"}) + "\n")
    run_env = dict(env, QUORVEX_FAKE_SCRIPT=winpath(script), QUORVEX_FAKE_LOG=winpath(work / "log"))
    setup = subprocess.Popen([str(root / "scripts/wine-run"), os.environ["WITH_ENV"],
                              "--reg", rf"{edge}\Clients\{runtime_id}", "pv", version,
                              "--reg", rf"{edge}\ClientState\{runtime_id}", "EBWebView", folder,
                              "--", winpath(os.environ["SETUP"])], env=run_env)
    print(f"running {os.environ['SETUP']} in a private Xvfb ({desktop.display}) under Wine")
    window = wait_for(lambda: desktop.find_window("Установка Quorvex") or setup.poll() is not None,
                      120, "the setup window")
    if window is not True:
        wait_for(lambda: b'"do":"hold"' in (work / "log").read_bytes()
                 if (work / "log").exists() else False, 60, "the page to load")
        x, y, w, h = desktop.geometry(window)
        subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                        os.environ["SHOT"]], env=env, check=True)
        hold.unlink()
    code = setup.wait(300)
    print(f"setup exited with {code}")
    if window is not True:
        print(f"screenshot of the running window: {os.environ['SHOT']}")
    local = next(u for u in (prefix / "drive_c/users").iterdir() if u.name != "Public")
    app = local / "AppData/Local/Quorvex"
    if app.exists():
        print(f"installed in {app}: {', '.join(sorted(p.name for p in app.iterdir()))}")
    sys.exit(code)
finally:
    subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
    desktop.close()
    shutil.rmtree(work, ignore_errors=True)
PY
