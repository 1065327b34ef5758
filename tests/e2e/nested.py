"""What every desktop with a layer shell must do, run against another compositor than Sway (a
compositor nested in the headless Sway, or KWin; see harness.py): the daemon starts without a
configuration file, a grid cell's label and an action key act at the cell's centre,
`--action left` and a double click click there, mouse mode moves the pointer and drags with the
button lock, and a scroll arrives. The probe window, fullscreen on the one 1280x720 output,
reports what arrives.

DesktopScenarios is mixed into a test case of each desktop (test_phoc, test_mir, test_kwin)."""

import time

import grid
from harness import EVENT_TIMEOUT
from test_pointer import at

OUTPUT = ("output", 1280, 720)
NO_INHIBITOR_WARNING = ("the compositor offers no keyboard shortcut inhibition; its own key "
                        "bindings take precedence during a mode")


class DesktopScenarios:
    settings = grid.Settings()
    config = None
    daemon_env = None
    # phoc and Mir set nothing that names them: the user asks for the protocols.
    daemon_args = ("--compositor", "wlroots")
    # How the daemon chooses its control, as its log says.
    control_reason = "control=wlroots reason=--compositor wlroots"
    has_shortcut_inhibitor = False
    # Whether a press activates the window under it, taking the keyboard from the overlay
    # until the daemon asks for it back (KWin).
    press_takes_keyboard = False

    def setUp(self):
        super().setUp()
        self.probe = self.start_probe(args=("--fullscreen",))
        self.daemon = self.start_daemon(self.config, self.daemon_args, env=self.daemon_env)

    def expect(self, lines, start, timeout=EVENT_TIMEOUT):
        """Each expected probe line (text or predicate) in this order after `start`; the index
        after the last one."""
        index = start
        for expected in lines:
            predicate = expected if callable(expected) else (lambda l, e=expected: l == e)
            found = self.probe.out.wait_for(predicate, timeout, start=index)
            self.assertIsNotNone(found, f"the probe never showed {expected!r}; last lines: "
                                        f"{self.probe.out.lines()[-8:]}")
            index = self.probe.out.lines().index(found, index) + 1
        return index

    def open_grid(self, *args):
        mark = self.daemon.err.mark()
        status, out, err = self.client("grid", *args)
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered", start=mark),
                             "the overlay never took the keyboard")

    def cell(self, x, y):
        return grid.cell_at(grid.root_level(self.settings, [OUTPUT]), x, y)

    def test_starts_without_configuration(self):
        """Warning once where the compositor cannot inhibit its shortcuts."""
        fence = self.log_fence(self.daemon)
        lines = self.daemon.err.lines()[:fence]
        warnings = sum(NO_INHIBITOR_WARNING in l for l in lines)
        self.assertEqual(warnings, 0 if self.has_shortcut_inhibitor else 1, lines[-20:])
        self.assertTrue(any("compositor control chosen " + self.control_reason in l
                            for l in lines), lines[:5])

    def test_grid_keys_click_at_the_cell_centre(self):
        cases = [
            ("s", (333, 222), ["pointer button 272 pressed", "pointer button 272 released"]),
            ("f", (1000, 100), ["pointer button 273 pressed", "pointer button 273 released"]),
            ("c", (640, 360), ["pointer button 272 pressed", "pointer button 272 released",
                               "pointer button 272 pressed", "pointer button 272 released"]),
        ]
        for key, point, events in cases:
            with self.subTest(key=key):
                cell = self.cell(*point)
                self.open_grid()
                mark = self.probe.out.mark()
                self.keyboard.type(cell.label)
                self.keyboard.tap(key)
                self.expect([at(*cell.target())] + events, mark)

    def test_action_left_clicks_once(self):
        cell = self.cell(900, 500)
        self.open_grid("--action", "left")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        after = self.expect([at(*cell.target()), "pointer button 272 pressed",
                             "pointer button 272 released"], mark)
        # A right click through the socket marks the end of what the grid sent.
        self.assertEqual(self.client("click", "right")[0], 0)
        fence = self.expect(["pointer button 273 pressed"], after) - 1
        self.assertNotIn("pointer button 272 pressed", self.probe.out.lines()[after:fence])

    def start_mouse_mode(self):
        # Off the output's centre, where KWin starts its pointer (a warp there shows no motion).
        cell = self.cell(400, 300)
        self.open_grid("--action", "mouse")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target())], mark)
        self.wait_for_mouse_mode_keys()
        return cell

    def hold_down_key(self, mark):
        """Holds j (down) until the pointer moves; the probe line index after the motion."""
        self.keyboard.down("j")
        after_motion = self.expect([lambda l: l.startswith("pointer motion")], mark)
        self.keyboard.up("j")
        return after_motion

    def test_mouse_mode_moves_the_pointer(self):
        cell = self.start_mouse_mode()
        after_motion = self.hold_down_key(self.probe.out.mark())
        y = float(self.probe.out.lines()[after_motion - 1].split()[3])
        self.assertGreater(y, cell.target()[1], "j moves the pointer down")
        self.client("cancel")

    def test_mouse_mode_drags_with_the_lock(self):
        self.start_mouse_mode()
        mark = self.probe.out.mark()
        daemon_mark = self.daemon.err.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        self.expect(["pointer button 272 pressed"], mark)
        if self.press_takes_keyboard:
            # A key typed before the overlay has the keyboard back goes to the pressed window.
            self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered",
                                                      start=daemon_mark))
        after_motion = self.hold_down_key(mark)
        self.assertNotIn("pointer button 272 released", self.probe.out.lines()[mark:after_motion])
        self.keyboard.tap("v")
        self.expect(["pointer button 272 released"], after_motion)
        self.client("cancel")

    def wait_for_mouse_mode_keys(self):
        """Taps scroll_down until its scroll arrives: from then on mouse mode has the keys."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while time.monotonic() < deadline:
            mark = self.probe.out.mark()
            self.keyboard.tap("e")
            if self.probe.out.wait_for("pointer axis 0 15.00", 1.0, start=mark) is not None:
                return
        self.fail("mouse mode never got the keys")

    def test_a_scroll_arrives(self):
        cell = self.cell(300, 600)
        self.open_grid("--action", "move")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target())], mark)
        mark = self.probe.out.mark()
        self.assertEqual(self.client("scroll", "down", "--step", "45")[0], 0)
        self.assertEqual(self.client("scroll", "left")[0], 0)
        self.expect(["pointer axis 0 45.00", "pointer axis 1 -15.00"], mark)
