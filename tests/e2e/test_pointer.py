"""Pointer actions on headless Sway, seen by the probe window that covers the output: grid
actions at the chosen cell's centre, refinement, mouse mode, one-shot clicks and scrolls, and
the compositor-command fallback without a virtual pointer. Cell positions are worked out from
the layout rules (grid.py), never taken from a run."""

import time
import unittest

import grid
from harness import DesktopTest, EVENT_TIMEOUT

OUTPUT = ("HEADLESS-1", 1280, 720)


def at(x, y):
    """Matches the probe line that puts the pointer at (x, y)."""
    ends = (f"pointer motion {x:.2f} {y:.2f}", f"pointer enter {x:.2f} {y:.2f}")
    return lambda line: line in ends


def is_vertical_scroll(line):
    return line.startswith("pointer axis 0 ")


def mouse_mode_keys_arrive(keyboard, out, timeout=EVENT_TIMEOUT):
    """Waits until mouse mode gets the keys, after a grid's mouse action has chosen its cell and
    the overlay is shown again: taps scroll_up until the probe sees the scroll. A key that
    reaches the daemon comes after Sway has given the overlay the keyboard, so no focus change
    is still on its way to drop a held key. Returns the index of the scroll's line."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        mark = out.mark()
        keyboard.tap("u")
        if out.wait_for(is_vertical_scroll, 1.0, start=mark) is not None:
            return next(i for i in range(mark, len(out.lines()))
                        if is_vertical_scroll(out.lines()[i]))
    raise AssertionError("mouse mode never got the keys")


class PointerTest(DesktopTest):
    settings = grid.Settings()
    config = None

    daemon_args = ()

    def setUp(self):
        super().setUp()
        self.probe = self.start_probe()
        self.daemon = self.start_daemon(self.config, self.daemon_args)

    def expect(self, lines, start, timeout=EVENT_TIMEOUT):
        """Each expected line (text or predicate) in this order, after `start`; returns the
        index after the last one."""
        index = start
        for expected in lines:
            predicate = expected if callable(expected) else (lambda l, e=expected: l == e)
            found = self.probe.out.wait_for(
                lambda l, p=predicate: p(l), timeout,
                start=index)
            self.assertIsNotNone(found, f"probe never showed {expected!r} after line {index}; "
                                        f"last lines: {self.probe.out.lines()[-8:]}")
            index = self.probe.out.lines().index(found, index) + 1
        return index

    def open_grid(self, *args, command="grid"):
        """Starts a mode from idle and waits until its overlay has the keyboard."""
        # A mode asked for while Sway has not yet taken the keyboard from the last one's
        # overlay makes the focus come and go more than once before it settles, and keys typed
        # in between reach the window instead.
        focus = [n for n, l in enumerate(self.daemon.err.lines()) if "keyboard focus " in l]
        if focus and self.daemon.err.lines()[focus[-1]].endswith("entered"):
            self.assertIsNotNone(self.daemon.wait_log("keyboard focus left", start=focus[-1]),
                                 "the last mode's overlay kept the keyboard")
        mark = self.daemon.err.mark()
        status, out, err = self.client(command, *args)
        self.assertEqual((status, out), (0, ""), err)
        # The overlay takes the keyboard once it is shown at full size. Asked of the daemon, not
        # the probe: after a keyboard is plugged in again the probe may never have had it.
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered", start=mark),
                             "the overlay never took the keyboard")
        # Sway 1.7 may tell the overlay it has the keyboard while keys still reach the window
        # that had it; the window's own leave is the event that settles it.
        probe_focus = [l for l in self.probe.out.lines() if l in ("keyboard enter", "keyboard leave")]
        if probe_focus and probe_focus[-1] == "keyboard enter":
            entered = len(self.probe.out.lines()) - 1
            while self.probe.out.lines()[entered] != "keyboard enter":
                entered -= 1
            self.assertIsNotNone(self.probe.out.wait_for("keyboard leave", EVENT_TIMEOUT, entered),
                                 "the window kept the keyboard")

    def root(self):
        return grid.root_level(self.settings, [OUTPUT])

    def click_fence(self):
        """A right click through the daemon's socket, once everything the daemon did before
        has reached the probe: the index of its press, so that lines before it are complete."""
        mark = self.probe.out.mark()
        self.assertEqual(self.client("click", "right")[0], 0)
        return self.expect(["pointer button 273 pressed"], mark) - 1

    def scroll_fence(self):
        """A scroll_up key in mouse mode: the index of its scroll line, after every pointer
        event of the keys before it."""
        mark = self.probe.out.mark()
        self.keyboard.tap("u")
        return self.expect([is_vertical_scroll], mark) - 1

    def pointer_position(self, end=None):
        lines = self.probe.out.lines()
        for line in reversed(lines[:end]):
            parts = line.split()
            if parts[:2] in (["pointer", "motion"], ["pointer", "enter"]):
                return float(parts[2]), float(parts[3])
        return None


class GridActionTest(PointerTest):
    def test_action_keys_act_at_the_cell_centre(self):
        cases = [
            ("s", (333, 222), ["pointer button 272 pressed", "pointer button 272 released",
                               "pointer frame"]),
            ("f", (1000, 100), ["pointer button 273 pressed", "pointer button 273 released"]),
            ("d", (50, 700), ["pointer button 274 pressed", "pointer button 274 released"]),
            ("c", (640, 360), ["pointer button 272 pressed", "pointer button 272 released",
                               "pointer button 272 pressed", "pointer button 272 released"]),
            ("u", (200, 500), ["pointer axis_source 0", "pointer axis 0 -15.00",
                               "pointer axis_discrete 0 -1"]),
            ("e", (900, 600), ["pointer axis 0 15.00", "pointer axis_discrete 0 1"]),
            ("y", (1200, 300), ["pointer axis 1 -15.00", "pointer axis_discrete 1 -1"]),
            ("o", (700, 30), ["pointer axis 1 15.00", "pointer axis_discrete 1 1"]),
        ]
        for key, point, events in cases:
            with self.subTest(key=key):
                cell = grid.cell_at(self.root(), *point)
                self.open_grid()
                mark = self.probe.out.mark()
                self.keyboard.type(cell.label)
                self.keyboard.tap(key)
                # Axis events come before the discrete step within one frame.
                ordered = [e for e in events if "axis_discrete" not in e]
                after = self.expect([at(*cell.target())] + ordered, mark)
                for extra in (e for e in events if "axis_discrete" in e):
                    self.assertIsNotNone(self.probe.out.wait_for(extra, EVENT_TIMEOUT, after - 2))
                self.client("cancel")

    def test_move_action_warps_without_a_click(self):
        cell = grid.cell_at(self.root(), 444, 333)
        self.open_grid("--action", "move")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target())], mark)
        fence = self.click_fence()
        self.assertFalse(any("button" in l for l in self.probe.out.lines()[mark:fence]))

    def test_back_unselects_and_cancel_leaves_without_acting(self):
        first = grid.cell_at(self.root(), 100, 100)
        second = next(c for c in self.root()
                      if c.label[0] == first.label[0] and c.label != first.label)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(first.label)
        self.keyboard.tap("BackSpace")  # unselects and drops the last letter
        self.keyboard.tap(second.label[1])
        self.keyboard.tap("s")
        self.expect([at(*second.target()), "pointer button 272 pressed"], mark)

        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(first.label)
        self.keyboard.tap("Escape")
        self.assertIsNotNone(self.probe.out.wait_for("keyboard enter", EVENT_TIMEOUT, mark))
        fence = self.click_fence()
        self.assertFalse(any("button" in l or "motion" in l
                             for l in self.probe.out.lines()[mark:fence]))


class RefinementTest(PointerTest):
    def refined(self, cell):
        """Waits until the level inside `cell` takes keys; a screenshot of it, or None."""
        return None

    def refine_and_click(self, point, child_point):
        root = self.root()
        cell = grid.cell_at(root, *point)
        child = grid.cell_at(grid.child_level(self.settings, cell, 1, OUTPUT[1:]), *child_point)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("Return")
        shot = self.refined(cell)
        self.keyboard.type(child.label)
        self.keyboard.tap("s")
        self.expect([at(*child.target()), "pointer button 272 pressed",
                     "pointer button 272 released"], mark)
        return cell, shot


class RefinementWithoutLensTest(RefinementTest):
    config = "[grid]\nrefinement_zoom = 1.0\n"
    settings = grid.Settings(refinement_zoom=1.0)

    def test_a_child_cell_is_chosen_inside_the_selected_cell(self):
        self.refine_and_click((500, 300), (530, 320))


class RefinementWithLensTest(RefinementTest):
    config = '[grid]\nrefinement_zoom = 3.0\n[ui]\nlens_border = "#00ff00ff"\n'
    settings = grid.Settings(refinement_zoom=3.0)

    def lens_frame_drawn(self, shot, cell):
        """Whether the lens frame is drawn around the lens rectangle (its top edge)."""
        lx, ly, lw, lh = grid.lens_rect(self.settings, cell, OUTPUT[1:])
        border = [shot.pixel(x, ly) for x in range(lx + 5, lx + lw - 5, 7)]
        return sum(1 for p in border if p[1] > 200 and p[0] < 80 and p[2] < 80) > len(border) // 2

    def refined(self, cell):
        # The lens waits for a fresh capture of the screen, dropping keys meanwhile, and then
        # grows into place; once its frame is where it ends, the child level takes keys.
        return self.desktop.wait_for_screenshot("lens",
                                                lambda s: self.lens_frame_drawn(s, cell))

    def test_the_lens_shows_the_magnified_desktop_and_the_click_lands_exactly(self):
        desktop = self.desktop.screenshot("desktop")
        cell, shot = self.refine_and_click((610, 350), (640, 360))
        lx, ly, lw, lh = grid.lens_rect(self.settings, cell, OUTPUT[1:])
        self.assertTrue(self.lens_frame_drawn(shot, cell), f"no lens frame at {lx},{ly} {lw}x{lh}")
        # Inside, the probe's 40-pixel checkers appear three times larger: a point of the
        # desktop and the point mapped into the lens look alike (colours dimmed by the grid).
        matches = 0
        samples = 0
        for dx in range(5, cell.width - 5, 9):
            for dy in range(5, cell.height - 5, 9):
                source = desktop.pixel(cell.x + dx, cell.y + dy)
                shown = shot.pixel(lx + dx * lw // cell.width, ly + dy * lh // cell.height)
                dark_source = max(source) < 40
                dark_shown = max(shown) < 60
                samples += 1
                matches += dark_source == dark_shown
        self.assertGreater(matches, samples * 0.8,
                           "the lens does not show the magnified desktop")


def travelled(seconds, initial=60.0, acceleration=1400.0, maximum=1800.0):
    """How far the pointer moves while a direction is held, by the documented speed curve
    (defaults: 60 px/s rising to 1800 px/s at 1400 px/s², ease-in-out), in 1 ms steps."""
    distance, step = 0.0, 0.001
    for n in range(int(seconds / step)):
        u = min((n + 0.5) * step * acceleration / (maximum - initial), 1.0)
        eased = 2 * u * u if u < 0.5 else 1 - (2 - 2 * u) ** 2 / 2
        distance += (initial + (maximum - initial) * eased) * step
    return distance


class MouseModeTest(PointerTest):
    # The key's arrival in the daemon is logged at trace level.
    daemon_args = ("--log-level", "trace")

    def key_times(self, code, start):
        """When the daemon got the press and the release of key `code`: the time it moved the
        pointer for, whatever the delays between the test and the daemon on a busy machine."""
        def arrival(pressed):
            line = self.daemon.wait_log(f"key arrived code={code} pressed={pressed} ", start=start)
            self.assertIsNotNone(line, f"the daemon never got key {code} pressed={pressed}")
            return int(line.rsplit("t_ns=", 1)[1]) / 1e9
        return arrival("true"), arrival("false")

    def test_holding_a_direction_moves_by_the_speed_curve(self):
        cell = grid.cell_at(self.root(), 300, 360)
        self.open_grid("--action", "mouse")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target())], mark)
        # Mouse mode shows its overlay again after the grid: wait until it has the keyboard, or
        # the focus change would drop the held key.
        mouse_mode_keys_arrive(self.keyboard, self.probe.out)
        start_x, start_y = self.pointer_position()
        log_mark = self.daemon.err.mark()
        self.keyboard.down("l")
        time.sleep(0.5)  # how long the key is held
        self.keyboard.up("l")
        # Every motion of the held key comes before the scroll of a key pressed after it.
        x, y = self.pointer_position(self.scroll_fence())
        pressed, released = self.key_times(38, log_mark)
        held = released - pressed
        expected = travelled(held)
        self.assertAlmostEqual(y, start_y, delta=0.01)
        self.assertGreater(x - start_x, expected * 0.6, f"held {held:.3f} s")
        self.assertLess(x - start_x, expected * 1.6, f"held {held:.3f} s")

    def test_the_lock_keeps_the_button_down_across_motion(self):
        self.open_grid(command="mouse")
        mark = self.probe.out.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("s")
        self.expect(["pointer button 272 pressed"], mark)
        self.keyboard.down("j")
        time.sleep(0.3)  # how long the key is held
        self.keyboard.up("j")
        self.expect([lambda l: l.startswith("pointer motion")], mark)
        fence = self.scroll_fence()
        self.assertNotIn("pointer button 272 released", self.probe.out.lines()[mark:fence])
        self.keyboard.tap("v")
        self.expect(["pointer button 272 released"], fence)

    def test_unplugging_the_keyboard_ends_the_mode_and_releases_buttons(self):
        self.open_grid(command="mouse")
        mark = self.probe.out.mark()
        self.keyboard.tap("v")
        self.keyboard.tap("d")
        self.expect(["pointer button 274 pressed"], mark)
        self.keyboard.unplug()
        self.expect(["pointer button 274 released"], mark)


class OneShotTest(PointerTest):
    def test_click_and_scroll_act_at_the_current_position(self):
        cell = grid.cell_at(self.root(), 800, 400)
        self.open_grid("--action", "move")
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.expect([at(*cell.target())], mark)

        mark = self.probe.out.mark()
        self.assertEqual(self.client("click", "right")[0], 0)
        self.expect(["pointer button 273 pressed", "pointer button 273 released"], mark)
        mark = self.probe.out.mark()
        self.assertEqual(self.client("scroll", "down", "--step", "45")[0], 0)
        self.expect(["pointer axis 0 45.00"], mark)
        self.assertIsNotNone(self.probe.out.wait_for("pointer axis_discrete 0 3", 1, mark))
        self.assertEqual(self.pointer_position(), tuple(float(v) for v in cell.target()))


class CompositorCommandFallbackTest(PointerTest):
    # Without the daemon's virtual pointer the seat needs a pointer device of its own.
    with_pointer_device = True

    def setUp(self):
        DesktopTest.setUp(self)
        self.probe = self.start_probe()
        self.daemon = self.start_daemon(
            env={"TARVIK_TEST_HIDE_GLOBALS": "zwlr_virtual_pointer_manager_v1"})
        self.assertIsNotNone(self.daemon.wait_log("virtual_pointer=false"))

    def test_click_and_scroll_go_through_cursor_commands(self):
        cell = grid.cell_at(self.root(), 250, 650)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        self.expect([at(*cell.target()), "pointer button 272 pressed",
                     "pointer button 272 released"], mark)
        mark = self.probe.out.mark()
        self.assertEqual(self.client("scroll", "down", "--step", "45")[0], 0)
        self.expect([lambda l: l.startswith("pointer axis 0 ")], mark)


if __name__ == "__main__":
    unittest.main()
