"""KWin (kwin_wayland --virtual, truly headless, with a private session bus), and the daemon on
it as on a Plasma session: chosen by XDG_CURRENT_DESKTOP, moving, clicking and scrolling through
KWin's fake input, which KWin grants through the installed desktop file. The test keyboard types
through fake input too."""

import signal
import unittest

import grid
import nested
from harness import EVENT_TIMEOUT, KWinDesktopTest
from test_pointer import at

PLASMA = {"XDG_CURRENT_DESKTOP": "KDE"}


class KWinTest(nested.DesktopScenarios, KWinDesktopTest):
    daemon_env = PLASMA
    daemon_args = ()
    control_reason = ("control=wlroots reason=SWAYSOCK is unset and XDG_CURRENT_DESKTOP=KDE "
                      "names KDE (Plasma)")
    has_shortcut_inhibitor = True

    # A press on a window activates it in KWin 5.27, which takes the keyboard from the
    # overlay (exclusive keyboard interactivity or not): the mode ends with the focus, and the
    # held button is released. Measured here; nothing the daemon can change.
    test_mouse_mode_drags_with_the_lock = unittest.skip(
        "KWin 5.27 activates the window under a pressed button and takes the keyboard from "
        "the overlay")(nested.DesktopScenarios.test_mouse_mode_drags_with_the_lock)

    def test_a_press_that_takes_the_keyboard_ends_the_mode_without_a_held_button(self):
        self.start_mouse_mode()
        mark = self.probe.out.mark()
        daemon_mark = self.daemon.err.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        self.expect(["pointer button 272 pressed", "pointer button 272 released"], mark)
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus left", start=daemon_mark))
        # The daemon serves on: a new grid takes the keyboard again.
        self.open_grid()
        self.assertEqual(self.client("cancel")[:2], (0, ""))

    def test_kwin_killed_during_mouse_mode_ends_the_daemon(self):
        self.start_mouse_mode()
        socket_path = self.socket_path()
        self.assertTrue(socket_path.exists())
        self.desktop.kill(signal.SIGKILL)
        self.assertEqual(self.daemon.wait(EVENT_TIMEOUT), 1)
        self.assertIsNotNone(self.daemon.err.wait_for("tarvik: event loop failed: ", 1),
                             self.daemon.err.lines()[-5:])
        self.assertFalse(socket_path.exists(), "the socket file must be removed")

    def test_fake_input_is_granted_by_the_desktop_file(self):
        self.assertIsNotNone(self.daemon.wait_log("virtual_pointer=false"))
        self.assertIsNotNone(self.daemon.wait_log("fake_input=true"))
        self.assertIsNotNone(self.desktop.kwin.err.wait_for(
            lambda l: "authorized" in l and "tarvik-daemon" in l and "org_kde_kwin_fake_input" in l))


class KWinLensTest(KWinDesktopTest):
    """KWin has no screencopy: with a lens configured, refinement goes on unmagnified from the
    first key, and one info line says why."""

    def test_refinement_goes_on_without_magnification(self):
        probe = self.start_probe(args=("--fullscreen",))
        daemon = self.start_daemon("[grid]\nrefinement_zoom = 3.0\n", env=PLASMA)
        info = "the compositor offers no screen capture; refinement goes on without magnification"
        unmagnified = grid.Settings(refinement_zoom=1.0)
        output = ("out", 1280, 720)
        for point in ((900, 500), (300, 200)):
            cell = grid.cell_at(grid.root_level(unmagnified, [output]), *point)
            child = grid.cell_at(grid.child_level(unmagnified, cell, 1, output[1:]),
                                 *cell.target())
            mark = daemon.err.mark()
            self.assertEqual(self.client("grid")[:2], (0, ""))
            self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark))
            probe_mark = probe.out.mark()
            self.keyboard.type(cell.label)
            self.keyboard.tap("Return")
            self.keyboard.type(child.label)
            self.keyboard.tap("s")
            self.assertIsNotNone(probe.out.wait_for(at(*child.target()), EVENT_TIMEOUT,
                                                    start=probe_mark), probe.out.lines()[-6:])
            self.assertIsNotNone(probe.out.wait_for("pointer button 272 released",
                                                    EVENT_TIMEOUT, start=probe_mark))
        lines = daemon.err.lines()[:self.log_fence(daemon)]
        self.assertEqual(sum(info in l for l in lines), 1)
        self.assertFalse(any("screen capture timed out" in l or "cannot refresh screenshot" in l
                             for l in lines))


class KWinFractionalScaleTest(KWinDesktopTest):
    """KWin's output at scale 1.5: the overlay is drawn at 1.5 through the viewporter, and a
    click lands at the cell's centre in logical coordinates."""

    kwin_scale = 1.5

    def test_the_overlay_buffer_is_drawn_at_the_scale(self):
        probe = self.start_probe(args=("--fullscreen",))
        daemon = self.start_daemon(extra_args=("--log-level", "trace"), env=PLASMA)
        self.assertIsNotNone(daemon.wait_log("size=1280x720", start=0),
                             "the output is 1280x720 in logical pixels")
        # Off the centre, where KWin starts its pointer.
        cell = grid.cell_at(grid.root_level(grid.Settings(), [("out", 1280, 720)]), 900, 500)
        mark = daemon.err.mark()
        status, out, err = self.client("grid")
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark))
        self.assertIsNotNone(daemon.wait_log("overlay preferred scale output=", start=0))
        self.assertIsNotNone(daemon.wait_log(
            lambda l: "overlay committed output=" in l and "size=1920x1080" in l, start=mark),
            [l for l in daemon.err.lines() if "overlay" in l][-5:])
        probe_mark = probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        found = probe.out.wait_for(at(*cell.target()), EVENT_TIMEOUT, start=probe_mark)
        self.assertIsNotNone(found, probe.out.lines()[-8:])
        self.assertIsNotNone(probe.out.wait_for("pointer button 272 released", EVENT_TIMEOUT,
                                                start=probe_mark))


if __name__ == "__main__":
    unittest.main()
