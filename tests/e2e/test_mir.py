"""Mir (miral-shell) nested in the headless Sway with its wlroots protocols enabled, and the
daemon on it with the protocols alone.

Measured here with Mir 2.12.1 nested on Wayland: no event of a virtual pointer reaches any
client, whatever the frames and extents (a bare client sending motion_absolute and a click, at
an extent of 2^31 or of the output's size, reaches nobody either), so the pointer scenarios are
skipped with that reason. Mir also answers the input-method keyboard grab, while no application
has text input active, with a protocol error that ends that connection."""

import unittest

import nested
from harness import NestedDesktopTest, start_mir

VIRTUAL_POINTER_UNDELIVERED = ("Mir 2.12 nested on Wayland delivers no virtual-pointer event to "
                               "clients (checked with a bare client too)")


def _skipped(test):
    return unittest.skip(VIRTUAL_POINTER_UNDELIVERED)(test)


class MirTest(nested.DesktopScenarios, NestedDesktopTest):
    start_nested = start_mir

    test_grid_keys_click_at_the_cell_centre = _skipped(
        nested.DesktopScenarios.test_grid_keys_click_at_the_cell_centre)
    test_action_left_clicks_once = _skipped(nested.DesktopScenarios.test_action_left_clicks_once)
    test_mouse_mode_moves_the_pointer = _skipped(
        nested.DesktopScenarios.test_mouse_mode_moves_the_pointer)
    test_mouse_mode_drags_with_the_lock = _skipped(
        nested.DesktopScenarios.test_mouse_mode_drags_with_the_lock)
    test_a_scroll_arrives = _skipped(nested.DesktopScenarios.test_a_scroll_arrives)


class MirRejectedGrabTest(NestedDesktopTest):
    start_nested = start_mir

    def test_the_mode_ends_with_the_compositors_words_and_the_daemon_serves_on(self):
        self.start_probe(args=("--fullscreen",))
        daemon = self.start_daemon("[general]\npreserve_focus = true\n",
                                   ("--compositor", "wlroots"))
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                mark = daemon.err.mark()
                status, out, err = self.client("grid")
                self.assertEqual((status, out), (0, ""), err)
                lost = daemon.wait_log("keyboard capture lost: ", start=mark)
                self.assertIsNotNone(lost, "the rejected grab went unnoticed")
                # Mir's own text names the request it refused.
                self.assertIn("Protocol error 3 on object wl_display@1: ", lost)
                self.assertIn("grab_keyboard", lost)
                self.assertIsNotNone(daemon.wait_log("input-method keyboard grab released",
                                                     start=mark))
        self.assertEqual(self.client("cancel")[:2], (0, ""))
        self.assertTrue(daemon.running())


if __name__ == "__main__":
    unittest.main()
