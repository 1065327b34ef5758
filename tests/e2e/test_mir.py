"""Mir (miral-shell) nested in the headless Sway with its wlroots protocols enabled, and the
daemon on it with the protocols alone.

The pointer scenarios start once miral-shell's splash window has closed (see start_mir): while
it is up, it takes every pointer event. Mir answers the input-method keyboard grab, while no
application has text input active, with a protocol error that ends that connection."""

import unittest

import nested
from harness import NestedDesktopTest, start_mir


class MirTest(nested.DesktopScenarios, NestedDesktopTest):
    start_nested = start_mir


class MirRejectedGrabTest(NestedDesktopTest):
    start_nested = start_mir

    def test_the_mode_ends_with_the_compositors_words_and_the_daemon_serves_on(self):
        probe = self.start_probe(args=("--fullscreen",))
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
                # The application has the keyboard again: the next keys are its own.
                probe_mark = probe.out.mark()
                self.keyboard.tap("x")
                found = probe.out.wait_for("keyboard key 45 released", start=probe_mark)
                self.assertIsNotNone(found, probe.out.lines()[-8:])
                self.assertIn("keyboard key 45 pressed", probe.out.lines()[probe_mark:])
        self.assertEqual(self.client("cancel")[:2], (0, ""))
        self.assertTrue(daemon.running())


if __name__ == "__main__":
    unittest.main()
