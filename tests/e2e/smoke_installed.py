"""An installed tarvik on headless Sway: the program users run starts the daemon program from
where the package put it, opens a grid, and a typed label clicks where the probe sees it.

Not a ctest test (the name does not start with test_): scripts/package-check runs it against
the installed package with TARVIK_EXECUTABLE=/usr/bin/tarvik and TARVIK_E2E_DAEMON_PROGRAM
naming the daemon program the package installs."""

import os
import unittest

import grid
from harness import DesktopTest, EVENT_TIMEOUT, required_env

OUTPUT = ("HEADLESS-1", 1280, 720)


class InstalledProgramTest(DesktopTest):
    def test_grid_label_clicks_through_the_installed_daemon_program(self):
        daemon_program = required_env("TARVIK_E2E_DAEMON_PROGRAM")
        probe = self.start_probe()
        daemon = self.start_daemon()
        # `tarvik daemon` replaced itself, in the same process, with the installed daemon
        # program rather than one from a build tree.
        self.assertEqual(os.readlink(f"/proc/{daemon.pid}/exe"), daemon_program)

        cell = grid.cell_at(grid.root_level(grid.Settings(), [OUTPUT]), 333, 222)
        mark = probe.out.mark()
        status, out, err = self.client("grid")
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(probe.out.wait_for("keyboard leave", EVENT_TIMEOUT, start=mark),
                             "the overlay never took the keyboard")

        mark = probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")  # left click at the cell's centre
        x, y = cell.target()
        index = mark
        for expected in (lambda l: l in (f"pointer motion {x:.2f} {y:.2f}",
                                         f"pointer enter {x:.2f} {y:.2f}"),
                         "pointer button 272 pressed", "pointer button 272 released"):
            found = probe.out.wait_for(expected, EVENT_TIMEOUT, start=index)
            self.assertIsNotNone(found, f"the probe never showed {expected!r} after line "
                                        f"{index}: {probe.out.lines()[mark:][-8:]}")
            index = probe.out.lines().index(found, index) + 1


if __name__ == "__main__":
    unittest.main()
