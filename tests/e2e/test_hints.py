"""tarvik hints on headless Sway without an accessibility bus and with hints.vision = "off" (the
probe's checked pattern would otherwise be found in the screen image): the daemon finds no
control to label, says why in its log, and shows the grid of the focused output instead, whose
labels act as any grid's. Cell positions come from the layout rules (grid.py)."""

import unittest

import grid
from test_pointer import PointerTest, at


class HintsWithoutAccessibilityTest(PointerTest):
    config = '[hints]\nvision = "off"\n'

    def test_the_grid_is_shown_instead_and_its_label_clicks(self):
        cell = grid.cell_at(self.root(), 321, 123)
        mark = self.daemon.err.mark()
        self.open_grid("--action", "left", command="hints")
        fallback = self.daemon.wait_log("no controls to label; showing the grid instead reason=",
                                        start=mark)
        self.assertIsNotNone(fallback, "the daemon never said why it showed the grid")

        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target()), "pointer button 272 pressed",
                     "pointer button 272 released"], mark)

    def test_scope_and_action_are_checked_before_anything_is_sent(self):
        mark = self.daemon.err.mark()
        for args, error in [(("--scope", "focused"), "invalid value: focused"),
                            (("--action", "tap"), "invalid value: tap"),
                            (("--output", "HEADLESS-1"), "unknown argument: --output")]:
            with self.subTest(args=args):
                status, out, err = self.client("hints", *args)
                self.assertEqual((status, out, err), (1, "", f"tarvik: {error}\n"))
        # Nothing reached the daemon: the fence is the first request it logs.
        fence = self.log_fence(self.daemon)
        self.assertFalse(any("received IPC command" in line
                             for line in self.daemon.err.lines()[mark:fence]))


if __name__ == "__main__":
    unittest.main()
