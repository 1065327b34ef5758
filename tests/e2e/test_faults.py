"""Faults under a running daemon on headless Sway: the keyboard's client vanishing during a
drag, the daemon killed during a drag and started again, and outputs changing under a grid and
under a pending lens capture. Every wait is bounded and every process is the test's own, so a
fault that hangs the daemon fails the test instead of stalling it."""

import signal
import unittest

import grid
from harness import DesktopTest, Keyboard, EVENT_TIMEOUT
from test_pointer import OUTPUT, PointerTest, at

SECOND = ("HEADLESS-2", 800, 600)


class FaultTest(PointerTest):
    def client_ok(self, *args):
        status, out, err = self.client(*args)
        self.assertEqual((status, out), (0, ""), err)

    def lock_button(self, key, code):
        """Mouse mode with a button locked down; the index of the probe's press line."""
        self.open_grid(command="mouse")
        mark = self.probe.out.mark()
        self.keyboard.tap("v")
        self.keyboard.tap(key)
        return self.expect([f"pointer button {code} pressed"], mark) - 1

    def assert_serving(self, point=(500, 300)):
        """The daemon answers and its grid still clicks where the layout says."""
        self.assertTrue(self.daemon.running(), "\n".join(self.daemon.err.lines()[-10:]))
        cell = grid.cell_at(self.root(), *point)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        self.expect([at(*cell.target()), "pointer button 272 pressed",
                     "pointer button 272 released"], mark)


class VanishingKeyboardTest(FaultTest):
    def test_a_keyboard_client_killed_during_a_drag_releases_the_button(self):
        pressed = self.lock_button("s", 272)
        # Not an orderly unplug: the client dies and Sway tears its device down.
        self.keyboard.stop(signal.SIGKILL)
        self.expect(["pointer button 272 released"], pressed)
        self.keyboard = self.start(Keyboard, self.desktop.env(), self.log_dir)
        self.assert_serving()


class KilledDaemonTest(FaultTest):
    daemon_env = None

    def setUp(self):
        DesktopTest.setUp(self)
        self.probe = self.start_probe()
        self.daemon = self.start_daemon(self.config, env=self.daemon_env)

    def test_a_daemon_killed_during_a_drag_is_replaced_by_a_working_one(self):
        pressed = self.lock_button("d", 274)
        self.daemon.stop(signal.SIGKILL)
        # Sway 1.7 removes the vanished virtual pointer's device without a release: the button
        # stays down in the seat, the pointer stays grabbed by the surface of the press, and
        # later warps never reach it (the next grid's click would land where the drag began).
        # Only a release from some pointer ends that, so the next daemon sends one for each of
        # its buttons at start-up; the probe, which got a new wl_pointer meanwhile, is not told.
        # Sway has torn the dead client down once the probe has the keyboard back; a key typed
        # after that reaches the probe after anything the teardown sent it.
        self.expect(["keyboard enter"], pressed)
        mark = self.probe.out.mark()
        self.keyboard.tap("x")
        fence = self.expect(["keyboard key 45 pressed"], mark) - 1
        self.assertNotIn("pointer button 274 released", self.probe.out.lines()[pressed:fence])
        self.assertTrue(self.socket_path().exists())
        self.daemon = self.start_daemon(name="next", env=self.daemon_env)
        self.assert_serving()
        # The button the old daemon held does not stick to the new one's actions.
        mark = self.probe.out.mark()
        self.client_ok("click", "middle")
        self.expect(["pointer button 274 pressed", "pointer button 274 released"], mark)


class KilledFallbackDaemonTest(KilledDaemonTest):
    """The same through Sway's cursor commands: the held button is the seat's own pointer's,
    and the next daemon releases it with the same commands."""
    with_pointer_device = True
    daemon_env = {"TARVIK_TEST_HIDE_GLOBALS": "zwlr_virtual_pointer_manager_v1"}


class OutputChangeTest(FaultTest):
    """Sway 1.7 can neither unplug nor disable a headless output ("output X disable" fails to
    commit, there is no "unplug"), so removal itself is covered by the Wayland display tests
    against the in-process compositor. Here the second output changes its layout, which takes
    the daemon through the same rebuild while a mode, and then a lens capture, is pending."""

    config = "[grid]\nrefinement_zoom = 3.0\n"

    def setUp(self):
        DesktopTest.setUp(self)
        self.desktop.swaymsg("create_output")
        self.desktop.swaymsg("output", SECOND[0], "resolution", f"{SECOND[1]}x{SECOND[2]}",
                             "position", str(OUTPUT[1]), "0")
        self.desktop.swaymsg("focus", "output", OUTPUT[0])
        self.probe = self.start_probe()
        self.daemon = self.start_daemon(self.config)
        self.assertIsNotNone(self.daemon.wait_log(f"output available name={SECOND[0]}"))

    def move_second(self, y):
        mark = self.daemon.err.mark()
        self.desktop.swaymsg("output", SECOND[0], "position", str(OUTPUT[1]), str(y))
        return mark

    def test_a_layout_change_during_grid_mode_ends_it_and_the_next_grid_works(self):
        self.open_grid("--scope", "all")
        probe_mark = self.probe.out.mark()
        mark = self.move_second(100)
        self.assertIsNotNone(self.daemon.wait_log(
            "rebuilding output surfaces reason=output changed", start=mark))
        self.assertIsNotNone(self.daemon.wait_log(
            f"output available name={SECOND[0]} position={OUTPUT[1]},100", start=mark))
        # The mode ended: the overlay gave the keyboard back to the probe.
        self.assertIsNotNone(self.probe.out.wait_for("keyboard enter", EVENT_TIMEOUT,
                                                     start=probe_mark))
        self.assert_serving()

    def test_a_layout_change_while_the_lens_capture_is_pending_leaves_the_daemon_serving(self):
        # The capture is requested when Return descends into the cell; the change follows at
        # once, but Sway may finish the capture first, so only the outcome is asserted: the
        # daemon lives, reports no failure of its own, and its next grid clicks.
        for n, y in enumerate((50, 0, 200)):
            with self.subTest(move=n):
                cell = grid.cell_at(self.root(), 600 + 40 * n, 300)
                self.open_grid()
                self.keyboard.type(cell.label)
                mark = self.daemon.err.mark()
                self.keyboard.tap("Return")
                self.move_second(y)
                self.assertIsNotNone(self.daemon.wait_log(
                    "rebuilding output surfaces reason=output changed", start=mark))
                self.assertTrue(self.daemon.running())
                # A fresh point each round, or the pointer would already be there.
                self.assert_serving((200 + 150 * n, 500))
        crashes = [l for l in self.daemon.err.lines() if l.startswith(("PNC", "tarvik: "))]
        self.assertEqual(crashes, [])


if __name__ == "__main__":
    unittest.main()
