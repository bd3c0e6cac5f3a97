"""One window-mode setup per user session, Windows under Wine: a second start while the
first runs the installer's wizard in its stead brings the wizard's window forward.

The window tests' runs, fake WebView2 runtime, Wine prefix and X desktop are reused
from test_window_wine.py (whose module globals this module fills); ctest gives both
modules the same lock, as they share the prefix. The wizard is the fixture installer
told to open a plain window (QUORVEX_FIXTURE_WINDOW) when started without /S.

Run by ctest (tests/wine/CMakeLists.txt) with the window tests' arguments.
"""
import unittest

import test_window_wine as window_tests
from test_window_wine import wait_for

WIZARD = "Quorvex fixture wizard"


def setUpModule():
    window_tests.setUpModule()


def tearDownModule():
    window_tests.tearDownModule()


class SingleSetupWineTest(unittest.TestCase):
    def start(self, commands=(), **kwargs):
        run = window_tests.Run(self, window_tests.ARGS.fixture_setup, list(commands), **kwargs)
        self.addCleanup(window_tests.WindowTest.check_runtime_released, self, run)
        return run

    def test_a_second_start_during_the_wizard_brings_the_wizards_window_forward(self):
        # The window mode hands over to the wizard: every attempt at the web view fails,
        # then the install run (exit code 7). The wizard's window, out of sight, comes
        # back and is made the foreground window; nothing else is started.
        desktop = window_tests.DESKTOP
        wizard_env = {"QUORVEX_FIXTURE_WINDOW": WIZARD}
        first = self.start(mode="entry-fails", fixture_exit=7, env=wizard_env)
        wait_for(lambda: desktop.visible_window(WIZARD) or first.proc.poll() is not None, 120,
                 "the wizard's window")
        wizard = desktop.find_window(WIZARD)
        self.assertIsNotNone(wizard, first.proc.poll())
        desktop.run("xdotool", "windowminimize", "--sync", str(wizard))
        wait_for(lambda: not desktop.visible_window(WIZARD), 20, "the wizard to be minimised")

        second = self.start(fixture_exit=7, env=wizard_env)
        self.assertEqual(second.wait(), 0, second.stderr)
        self.assertIn("Quorvex setup is already running the installer's wizard: its window was "
                      "brought to the front", second.stderr)
        wait_for(lambda: desktop.visible_window(WIZARD), 20, "the wizard's window to come back")
        wait_for(lambda: desktop.active_window() == wizard, 20, "the wizard to be active")
        self.assertEqual(desktop.windows(WIZARD), [wizard], "no second wizard")
        self.assertEqual(second.events(), [], "the second start loaded no runtime")
        self.assertFalse(second.installer_log.exists(), "no installer of its own")
        self.assertEqual(second.work_dirs(), [])
        self.assertEqual(len(first.installer_log.read_text().splitlines()), 2,
                         "the install run, then the wizard")

        desktop.key(wizard, "alt+F4")
        self.assertEqual(first.wait(), 7, first.stderr)
        self.assertEqual(first.work_dirs(), [])
        # Both starts say in their logs what they did.
        self.assertIn("Quorvex setup is already running the installer's wizard: its window was "
                      "brought to the front", second.run_log())
        self.assertEqual(second.run_log()[-1], "exit code 0")
        self.assertIn("one setup: this one", first.run_log())
        self.assertEqual(first.run_log()[-1], "exit code 7")


if __name__ == "__main__":
    window_tests.main()
