"""KWin (kwin_wayland --virtual, truly headless, with a private session bus), and the daemon on
it as on a Plasma session: chosen by XDG_CURRENT_DESKTOP, moving, clicking and scrolling through
KWin's fake input, which KWin grants through the installed desktop file. The test keyboard types
through fake input too."""

import shutil
import signal
import time
import unittest
from pathlib import Path

import grid
import nested
from a11y import App
from harness import EVENT_TIMEOUT, KWinDesktopTest, Process, daemon_program
from test_pointer import at

PLASMA = {"XDG_CURRENT_DESKTOP": "KDE"}


class KWinTest(nested.DesktopScenarios, KWinDesktopTest):
    daemon_env = PLASMA
    daemon_args = ()
    control_reason = ("control=wlroots reason=SWAYSOCK is unset and XDG_CURRENT_DESKTOP=KDE "
                      "names KDE (Plasma)")
    has_shortcut_inhibitor = True
    press_takes_keyboard = True

    def test_a_click_in_mouse_mode_keeps_the_keys(self):
        """KWin activates the clicked window, which takes the keyboard; the overlay asks for it
        again and the mode goes on."""
        self.start_mouse_mode()
        mark = self.probe.out.mark()
        daemon_mark = self.daemon.err.mark()
        self.keyboard.tap("s")
        after = self.expect(["pointer button 272 pressed", "pointer button 272 released"], mark)
        for line in ("keyboard focus left", "asked for the keyboard again after a press took it",
                     "keyboard focus entered"):
            found = self.daemon.wait_log(line, start=daemon_mark)
            self.assertIsNotNone(found, f"{line!r} never logged")
            daemon_mark = self.daemon.err.lines().index(found, daemon_mark) + 1
        self.keyboard.tap("e")
        self.expect(["pointer axis 0 15.00"], after)
        self.assertFalse(any(l.startswith("keyboard key") for l in self.probe.out.lines()[mark:]),
                         "a key reached the clicked window")
        self.client("cancel")

    def test_kwin_killed_during_a_drag_ends_the_daemon(self):
        """No release can reach a compositor that is gone; the daemon ends as it does when Sway
        goes, from the middle of a drag too."""
        self.start_mouse_mode()
        mark = self.probe.out.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        self.expect(["pointer button 272 pressed"], mark)
        socket_path = self.socket_path()
        self.assertTrue(socket_path.exists())
        self.desktop.kill(signal.SIGKILL)
        self.assertEqual(self.daemon.wait(EVENT_TIMEOUT), 1)
        self.assertIsNotNone(self.daemon.err.wait_for("tarvik: event loop failed: ", 1),
                             self.daemon.err.lines()[-5:])
        self.assertFalse(socket_path.exists(), "the socket file must be removed")

    def test_a_daemon_killed_during_a_drag_is_replaced_by_a_working_one(self):
        self.start_mouse_mode()
        mark = self.probe.out.mark()
        daemon_mark = self.daemon.err.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        pressed = self.expect(["pointer button 272 pressed"], mark)
        # The press gave the probe the keyboard (its enter comes before the press); the overlay
        # has it back before the daemon dies.
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered", start=daemon_mark))
        self.daemon.stop(signal.SIGKILL)
        # KWin mostly keeps the buttons of a fake-input client that went away pressed: then only
        # the next daemon's release at start-up lets go. Now and then it lets go itself as it
        # tears the client down (seen once in about twenty runs, on a loaded machine). Once the
        # probe has the keyboard back, KWin has torn the dead client down; a key typed then
        # comes after anything that sent.
        self.expect(["keyboard enter"], pressed)
        mark = self.probe.out.mark()
        self.keyboard.tap("x")
        fence = self.expect(["keyboard key 45 pressed"], mark)
        released = self.probe.out.lines()[pressed:fence].count("pointer button 272 released")
        self.assertLessEqual(released, 1)
        self.daemon = self.start_daemon(self.config, self.daemon_args, name="next",
                                        env=self.daemon_env)
        if not released:
            self.expect(["pointer button 272 released"], fence)
        cell = self.cell(900, 500)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        self.expect([at(*cell.target()), "pointer button 272 pressed",
                     "pointer button 272 released"], mark)

    def test_fake_input_is_granted_by_the_desktop_file(self):
        self.assertIsNotNone(self.daemon.wait_log("virtual_pointer=false"))
        self.assertIsNotNone(self.daemon.wait_log("fake_input=true"))
        self.assertIsNotNone(self.desktop.kwin.err.wait_for(
            lambda l: "authorized" in l and "tarvik-daemon" in l and "org_kde_kwin_fake_input" in l))


class KWinWithoutGrantTest(KWinDesktopTest):
    """A daemon program that no desktop file names gets no fake input from KWin: it stops with
    one error that names both pointer paths it looked for."""

    def test_the_daemon_stops_naming_what_it_lacks(self):
        elsewhere = Path(self.log_dir) / "elsewhere"
        elsewhere.mkdir()
        program = elsewhere / "tarvik-daemon"
        shutil.copy2(daemon_program(), program)
        home = Path(self.log_dir) / "daemon-home"
        home.mkdir()
        daemon = self.start(Process, "daemon", [str(program), "daemon"],
                            self.desktop.env(HOME=str(home), **PLASMA), self.log_dir)
        self.assertEqual(daemon.wait(EVENT_TIMEOUT), 1, daemon.err.lines()[-5:])
        self.assertIn("tarvik: required Wayland global is unavailable: "
                      "zwlr_virtual_pointer_manager_v1 (the requested global was not found in "
                      "the registry) or org_kde_kwin_fake_input (the requested global was not "
                      "found in the registry)", daemon.err.lines())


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


class KWinVisionTest(KWinDesktopTest):
    """KWin has no window tree to ask and no screencopy: `tarvik hints` over a GTK 3 window
    started with accessibility off gives the grid at once, each reason logged, well within the
    screen capture's deadline (1 s)."""

    def test_hints_without_a_capture_give_the_grid_at_once(self):
        self.start(App, self.desktop.env(), self.log_dir, 3, "Blind", "--buttons", "6",
                   extra_env={"NO_AT_BRIDGE": "1", "GTK_A11Y": "none"})
        daemon = self.start_daemon(env=PLASMA)
        mark = daemon.err.mark()
        started = time.monotonic()
        status, out, err = self.client("hints", "--action", "left")
        took = time.monotonic() - started
        self.assertEqual((status, out), (0, ""), err)
        self.assertLess(took, 1.0, "hints waited for a capture that cannot come")
        line = daemon.wait_log("showing the grid instead", start=mark)
        self.assertIsNotNone(line, daemon.err.lines()[mark:][-8:])
        self.assertIn('reason="no window tree: the desktop does not tell where windows are"', line)
        self.assertIsNotNone(daemon.wait_log(
            "vision: the compositor offers no screen capture; 1 windows without controls "
            "stay unlabelled", start=mark))
        self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark))
        fence = self.log_fence(daemon)
        self.assertFalse(any("screen capture timed out" in l or "vision found" in l
                             for l in daemon.err.lines()[mark:fence]))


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
