"""Two outputs on headless Sway, the second one left of and above the origin (800x600 at
-800,-300), each covered by a probe window: the daemon with Sway's IPC (with and without its
virtual pointer) and with the protocols alone (--compositor wlroots, SWAYSOCK unset). Grid
clicks must land at the computed cell centre on both outputs; the focused output follows
`swaymsg focus output`."""

import time
import unittest

import grid
from harness import DesktopTest, Probe, EVENT_TIMEOUT
from test_pointer import at

MAIN = ("HEADLESS-1", 1280, 720)
LEFT = ("HEADLESS-2", 800, 600)
WLROOTS = {"args": ("--compositor", "wlroots"), "env": {"SWAYSOCK": None}}


class TwoOutputTest(DesktopTest):
    settings = grid.Settings()
    daemon_args = ()
    daemon_env = None
    config = None

    def setUp(self):
        super().setUp()
        self.desktop.swaymsg("create_output")
        # "--": the negative numbers are not swaymsg options.
        self.desktop.swaymsg("--", "output", "HEADLESS-2", "resolution", "800x600", "position",
                             "-800", "-300")
        rects = {o["name"]: o["rect"] for o in self.desktop.outputs()}
        self.assertEqual((rects["HEADLESS-2"]["x"], rects["HEADLESS-2"]["y"]), (-800, -300))
        self.desktop.swaymsg("focus", "output", "HEADLESS-1")
        self.probes = {"HEADLESS-1": self.start_probe()}
        self.desktop.swaymsg("focus", "output", "HEADLESS-2")
        self.probes["HEADLESS-2"] = self.start(Probe, self.desktop.env(), self.log_dir, 800, 600,
                                               (), "probe2")
        self.daemon = self.start_daemon(self.config, self.daemon_args, env=self.daemon_env)

    def open_grid(self, output, *args, command="grid"):
        self.desktop.swaymsg("focus", "output", output)
        probe = self.probes[output]
        mark = probe.out.mark()
        status, out, err = self.client(command, *args)
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(probe.out.wait_for("keyboard leave", EVENT_TIMEOUT, start=mark),
                             f"the overlay on {output} never took the keyboard")

    def expect(self, output, lines, start):
        probe = self.probes[output]
        index = start
        for expected in lines:
            predicate = expected if callable(expected) else (lambda l, e=expected: l == e)
            found = probe.out.wait_for(predicate, EVENT_TIMEOUT, start=index)
            self.assertIsNotNone(found, f"{output}'s probe never showed {expected!r}; last "
                                        f"lines: {probe.out.lines()[-8:]}")
            index = probe.out.lines().index(found, index) + 1
        return index

    def click_cells(self):
        """A left click at a cell of each output, each output focused in turn."""
        for (name, width, height), point in [(MAIN, (1000, 650)), (LEFT, (120, 70)),
                                             (MAIN, (40, 30)), (LEFT, (700, 550))]:
            with self.subTest(output=name, point=point):
                cell = grid.cell_at(grid.root_level(self.settings, [(name, width, height)]),
                                    *point)
                self.open_grid(name)
                mark = self.probes[name].out.mark()
                self.keyboard.type(cell.label)
                self.keyboard.tap("s")
                self.expect(name, [at(*cell.target()), "pointer button 272 pressed",
                                   "pointer button 272 released"], mark)


class SwayNegativeOutputTest(TwoOutputTest):
    def test_grid_clicks_land_on_both_outputs(self):
        self.click_cells()


class SwayNegativeOutputWithoutVirtualPointerTest(TwoOutputTest):
    with_pointer_device = True
    daemon_env = {"TARVIK_TEST_HIDE_GLOBALS": "zwlr_virtual_pointer_manager_v1"}

    def test_cursor_commands_are_corrected_by_the_bounding_box(self):
        self.assertIsNotNone(self.daemon.wait_log("virtual_pointer=false"))
        self.click_cells()


class WlrootsControlTest(TwoOutputTest):
    daemon_args = WLROOTS["args"]
    daemon_env = WLROOTS["env"]

    def test_the_choice_is_logged(self):
        self.assertIsNotNone(self.daemon.wait_log(
            "compositor control chosen control=wlroots reason=--compositor wlroots"))

    def test_grid_clicks_land_on_the_focused_output(self):
        self.click_cells()
        self.assertIsNotNone(self.daemon.wait_log("focus probe output=HEADLESS-2"))

    def test_mouse_mode_drags_with_the_lock(self):
        cell = grid.cell_at(grid.root_level(self.settings, [LEFT]), 400, 300)
        self.open_grid("HEADLESS-2", "--action", "mouse")
        probe = self.probes["HEADLESS-2"]
        mark = probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect("HEADLESS-2", [at(*cell.target())], mark)
        # Mouse mode shows its overlay again after the grid: let the keyboard focus settle.
        time.sleep(0.4)
        mark = probe.out.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        self.expect("HEADLESS-2", ["pointer button 272 pressed"], mark)
        self.keyboard.down("j")
        time.sleep(0.3)
        self.keyboard.up("j")
        after_motion = self.expect("HEADLESS-2", [lambda l: l.startswith("pointer motion")],
                                   mark)
        time.sleep(0.2)
        self.assertNotIn("pointer button 272 released", probe.out.lines()[mark:])
        self.keyboard.tap("v")
        self.expect("HEADLESS-2", ["pointer button 272 released"], after_motion)

    def test_one_shot_click_and_scroll_act_at_the_pointer(self):
        cell = grid.cell_at(grid.root_level(self.settings, [LEFT]), 400, 300)
        self.open_grid("HEADLESS-2", "--action", "move")
        mark = self.probes["HEADLESS-2"].out.mark()
        self.keyboard.type(cell.label)
        self.expect("HEADLESS-2", [at(*cell.target())], mark)
        mark = self.probes["HEADLESS-2"].out.mark()
        self.assertEqual(self.client("click", "right")[0], 0)
        self.assertEqual(self.client("scroll", "down", "--step", "45")[0], 0)
        self.expect("HEADLESS-2", ["pointer button 273 pressed", "pointer button 273 released",
                                   "pointer axis 0 45.00"], mark)


class WlrootsFocusedWindowScrollTest(TwoOutputTest):
    daemon_args = WLROOTS["args"]
    daemon_env = WLROOTS["env"]
    config = '[scroll]\ntarget = "focused-window"\n'

    def test_warns_once_and_scrolls_at_the_pointer(self):
        warning = "scroll.target = \"focused-window\" needs the focused window"
        self.assertIsNotNone(self.daemon.wait_log(warning))
        cell = grid.cell_at(grid.root_level(self.settings, [MAIN]), 300, 200)
        self.open_grid("HEADLESS-1", "--action", "move")
        mark = self.probes["HEADLESS-1"].out.mark()
        self.keyboard.type(cell.label)
        self.expect("HEADLESS-1", [at(*cell.target())], mark)
        mark = self.probes["HEADLESS-1"].out.mark()
        self.assertEqual(self.client("scroll", "up")[0], 0)
        self.expect("HEADLESS-1", ["pointer axis 0 -15.00"], mark)
        # The pointer stays where it was (the compositor may repeat its position).
        stayed = at(*cell.target())
        lines = self.probes["HEADLESS-1"].out.lines()[mark:]
        self.assertTrue(all(stayed(l) for l in lines if l.startswith("pointer motion")), lines)
        self.assertEqual(sum(warning in l for l in self.daemon.err.lines()), 1)


class WlrootsStartupTest(DesktopTest):
    def test_the_control_is_chosen_from_the_option_and_the_environment(self):
        cases = [
            ("no-virtual-pointer", ("--compositor", "wlroots"),
             {"SWAYSOCK": None, "TARVIK_TEST_HIDE_GLOBALS": "zwlr_virtual_pointer_manager_v1"},
             "tarvik: required Wayland global is unavailable: zwlr_virtual_pointer_manager_v1 "
             "(the requested global was not found in the registry) or org_kde_kwin_fake_input "
             "(the requested global was not found in the registry)"),
            ("nothing-names-a-compositor", (), {"SWAYSOCK": None},
             "tarvik: SWAYSOCK is unset; cannot connect to Sway"),
            ("sway-without-its-socket", ("--compositor", "sway"), {"SWAYSOCK": None,
                                                                    "NIRI_SOCKET": "/x"},
             "tarvik: SWAYSOCK is unset; cannot connect to Sway"),
        ]
        for name, args, env, message in cases:
            with self.subTest(name):
                daemon = self.start_daemon(extra_args=args, name=name, env=env, wait=False)
                self.assertEqual(daemon.wait(EVENT_TIMEOUT), 1)
                self.assertIn(message, daemon.err.lines())

    def test_another_compositors_variable_chooses_the_protocols(self):
        daemon = self.start_daemon(env={"SWAYSOCK": None, "LABWC_PID": "1"})
        self.assertIsNotNone(daemon.wait_log(
            "compositor control chosen control=wlroots reason=SWAYSOCK is unset and LABWC_PID is "
            "set (labwc)"))
        self.assertEqual(self.client("grid")[0], 0)
        self.assertEqual(self.client("cancel")[0], 0)


if __name__ == "__main__":
    unittest.main()
