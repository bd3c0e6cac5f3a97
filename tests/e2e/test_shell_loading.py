"""How the Linux setup program comes by its window shell: the GTK + WebKitGTK shell is a
module embedded in the program and loaded only when the window mode (or its display
check) needs it. No display is needed here.

ctest's environment (see CMakeLists.txt):
  QUORVEX_SETUP               the shipped program
  QUORVEX_SETUP_BROKEN_SHELL  a program whose embedded "module" cannot be loaded (a
                              static archive), with tests/e2e's scripted installer
"""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

SETUP = os.environ.get("QUORVEX_SETUP", "")
BROKEN = os.environ.get("QUORVEX_SETUP_BROKEN_SHELL", "")
TOOLKIT_LIBRARIES = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libglib",
                     "libgobject", "libgio", "libcairo", "libpango")


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class ShellLoading(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qv-shell-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        for sub in ("home", "tmp", "data"):
            os.mkdir(os.path.join(self.root, sub))
        # No DISPLAY or WAYLAND_DISPLAY: the window mode's display check fails, which
        # is reached only after the shell has been loaded.
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.root + "/home",
                    "TMPDIR": self.root + "/tmp", "XDG_DATA_HOME": self.root + "/data",
                    "E2E_DIR": self.root}
        self.installer_log = os.path.join(self.root, "installer.log")

    def run_setup(self, exe, *args):
        return subprocess.run([exe, *args], cwd=self.root, env=self.env, capture_output=True,
                              text=True, timeout=60, preexec_fn=no_core_dump)

    def installer_runs(self):
        if not os.path.exists(self.installer_log):
            return []
        with open(self.installer_log) as f:
            return [line.split(" ", 1)[1] if " " in line else "" for line in f.read().splitlines()]

    def test_program_links_no_toolkit(self):
        needed = subprocess.run(["readelf", "--dynamic", "--wide", SETUP], capture_output=True,
                                text=True, check=True).stdout
        names = [line.split("[", 1)[1].rstrip("]") for line in needed.splitlines()
                 if "(NEEDED)" in line]
        self.assertTrue(names, needed)
        self.assertEqual([n for n in names if n.startswith(TOOLKIT_LIBRARIES)], [])

    def test_silent_mode_never_loads_the_shell(self):
        result = self.run_setup(BROKEN, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.installer_runs(), ["/S"])

    def test_shell_that_cannot_load_is_fatal(self):
        result = self.run_setup(BROKEN)
        self.assertEqual(result.returncode, -signal.SIGABRT, result.stderr)
        self.assertRegex(result.stderr, r"^failed to start Quorvex setup: /proc/self/fd/\d+: "
                                        r".*invalid ELF header")
        # Not mistaken for a missing web view runtime: the installer's wizard never ran.
        self.assertEqual(self.installer_runs(), [])
        self.assertEqual(os.listdir(os.path.join(self.root, "tmp")), [])


if __name__ == "__main__":
    unittest.main()
