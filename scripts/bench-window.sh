#!/usr/bin/env bash
# Figures of the Linux setup window, over several runs in a private Xvfb + openbox:
#   - time from process start to the window's first paint, for the setup (trace
#     build of the Release configuration, demo payload) and for a bare WebKitGTK
#     window loading the same page from a local file, alternating in the same run;
#   - time from process start to the first setup_state answer;
#   - resident memory of the setup process alone, without WebKit's helper processes
#     (VmRSS split into private RssAnon and shared-library RssFile at the first
#     paint, and the VmHWM peak), beside the bare window's.
#   scripts/bench-window.sh [runs]   (default 7)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVEX_BUILD_DIR:-$root/build/bench-window}"
runs="${1:-7}"

cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --config Release -j2 --target quorvex-setup-traced quorvex-bare-webview \
  quorvex_window_description

SETUP="$build/tests/e2e/Release/quorvex-setup-traced" \
BARE="$build/tests/e2e/Release/quorvex-bare-webview" \
DESCRIPTION="$build/src/shell/Release/quorvex_window_description" \
PAGE="$root/ui/setup.html" RUNS="$runs" E2E="$root/tests/e2e" \
/usr/bin/python3 - <<'PY'
import json, os, statistics, subprocess, sys, tempfile, time
sys.path.insert(0, os.environ["E2E"])
from desktop import Desktop, private_home_env

def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        return None

def run(desktop, argv, extra_env, stream):
    # Every run installs the demo application into its own home; removed afterwards.
    with tempfile.TemporaryDirectory(prefix="quorvex-bench-", ignore_cleanup_errors=True) as home:
        env = desktop.env({**private_home_env(home + "/home"), **extra_env})
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(argv, env=env, text=True, stdout=subprocess.PIPE if stream == "out" else subprocess.DEVNULL,
                                stderr=subprocess.PIPE if stream == "err" else subprocess.DEVNULL)
        pipe = proc.stdout if stream == "out" else proc.stderr
        marks, mem, hwm = {}, {}, 0
        os.set_blocking(pipe.fileno(), False)
        buffer = ""
        while proc.poll() is None:
            hwm = max(hwm, status_kib(proc.pid, "VmHWM") or 0)
            try:
                buffer += pipe.read() or ""
            except (BlockingIOError, TypeError):
                pass
            while "\n" in buffer:
                line, buffer = buffer.split("\n", 1)
                if line.startswith("quorvex-trace "):
                    _, mark, ns = line.split()
                    marks[mark] = (int(ns) - t0) / 1e6
                    if mark == "first-paint":
                        mem = {k: status_kib(proc.pid, k) for k in ("VmRSS", "RssAnon", "RssFile")}
            time.sleep(0.005)  # sampling period of the memory probe, not a wait for a state
        return marks, mem, hwm

# The bare window gets the setup window's size, from the setup's own description.
window = json.loads(subprocess.run([os.environ["DESCRIPTION"]], capture_output=True, text=True,
                                   check=True).stdout)
size = [str(window["width"]), str(window["height"])]
desktop = Desktop()
setup_paint, setup_reply, bare_paint, hwm = [], [], [], []
setup_mem, bare_mem = [], []
try:
    for i in range(int(os.environ["RUNS"])):
        m, r, h = run(desktop, [os.environ["SETUP"]], {"QUORVEX_TRACE": "1"}, "err")
        setup_paint.append(m["first-paint"]); setup_reply.append(m["first-reply"])
        setup_mem.append(r); hwm.append(h)
        m, r, _ = run(desktop, [os.environ["BARE"], os.environ["PAGE"], *size, "--quit-after-paint"], {}, "out")
        bare_paint.append(m["first-paint"]); bare_mem.append(r)
finally:
    desktop.close()

def show(name, values, unit):
    print(f"{name:44s} median {statistics.median(values):8.1f} {unit}   "
          f"min {min(values):8.1f}   max {max(values):8.1f}")
print(f"runs: {len(setup_paint)} (Xvfb 1280x800, openbox, Release build)")
show("setup: start -> first paint", setup_paint, "ms")
show("bare WebKitGTK window: start -> first paint", bare_paint, "ms")
show("setup: start -> first setup_state answer", setup_reply, "ms")
for key in ("VmRSS", "RssAnon", "RssFile"):
    show(f"setup process {key} at first paint", [m[key] / 1024 for m in setup_mem], "MiB")
    show(f"bare window process {key} at first paint", [m[key] / 1024 for m in bare_mem], "MiB")
show("setup process VmHWM (peak)", [v / 1024 for v in hwm], "MiB")
ratio = statistics.median(setup_paint) / statistics.median(bare_paint)
print(f"first paint, setup / bare (medians): {ratio:.3f}")
PY
