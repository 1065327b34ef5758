"""Overlays at each output's own pixel density on headless Sway: labels and lines finer than a
logical pixel at scales 2 and 3, clicks at the logical centres of cells (also after the lens),
the lens showing the screen at full resolution, a rotated output, a scaled output beside an
unscaled one, and a scale change while the daemon runs. Screenshots (grim) are physical."""

import time
import unittest

import grid
from harness import DesktopTest, Probe, EVENT_TIMEOUT
from test_pointer import OUTPUT, PointerTest, at

MAGENTA = "#ff00ffff"


def scaled(scale):
    return (f"output HEADLESS-1 resolution {1280 * scale}x{720 * scale} scale {scale}",)


def luminance(p):
    return sum(p) / 3


def is_line(p):
    return p[0] > 200 and p[1] < 60 and p[2] > 200


def wait_for_screenshot(desktop, name, predicate, output="HEADLESS-1"):
    """Screenshots until one satisfies predicate: Sway shows a commit at its next frame."""
    deadline = time.monotonic() + EVENT_TIMEOUT
    while True:
        shot = desktop.screenshot(name, output)
        if predicate(shot) or time.monotonic() > deadline:
            return shot
        time.sleep(0.1)


def line_run(shot, x, y):
    """The device columns of the vertical line through (x, y): (first, count)."""
    if not is_line(shot.pixel(x, y)):
        return None
    first = x
    while first > 0 and is_line(shot.pixel(first - 1, y)):
        first -= 1
    last = x
    while last + 1 < shot.width and is_line(shot.pixel(last + 1, y)):
        last += 1
    return first, last - first + 1


def label_detail(shot, box):
    """Measures of the label letters in box (device pixels): ink pixels, and neighbours going
    straight from full ink to background, which a picture enlarged smoothly never has."""
    x0, y0, x1, y1 = box
    ink = sharp = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            a, b = luminance(shot.pixel(x, y)), luminance(shot.pixel(x + 1, y))
            ink += a > 200
            sharp += (a > 220 and b < 60) or (b > 220 and a < 60)
    return ink, sharp


def block_mixture(shot, box, n):
    """Of the aligned n x n blocks (n = the scale: one logical pixel each) holding ink, the
    share that is not a single colour, as an enlarged logical-resolution picture would be."""
    x0, y0, x1, y1 = box
    blocks = mixed = 0
    for y in range(y0 - y0 % n, y1, n):
        for x in range(x0 - x0 % n, x1, n):
            colours = {shot.pixel(x + dx, y + dy) for dx in range(n) for dy in range(n)}
            if any(luminance(c) > 100 for c in colours):
                blocks += 1
                mixed += len(colours) > 1
    return mixed / max(blocks, 1)


class LabelDetailTest(DesktopTest):
    extra_sway_config = scaled(2)
    scale = 2
    # One logical pixel of line would be `scale` device pixels; half a logical pixel is one.
    border_width = 0.5
    line_pixels = 1

    def test_labels_and_lines_are_drawn_at_device_resolution(self):
        config = (f'[ui]\ngrid_border = "{MAGENTA}"\ngrid_border_width = {self.border_width}\n'
                  'overlay_background = "#000000ff"\n')
        self.start_daemon(config)
        self.assertEqual(self.client("grid")[0], 0)
        s = self.scale
        shot = wait_for_screenshot(self.desktop, f"grid-scale-{s}",
                                   lambda shot: is_line(shot.pixel(96 * s, 10 * s)))
        self.assertEqual((shot.width, shot.height), (1280 * s, 720 * s))
        # A grid line between two columns of cells (x = 96 logical), between label rows.
        root = grid.root_level(grid.Settings(), [OUTPUT])
        cell = grid.cell_at(root, 100, 100)
        run = line_run(shot, cell.x * s, (cell.y + 4) * s)
        self.assertIsNotNone(run, "no grid line at the cell's edge")
        self.assertEqual(run[1], self.line_pixels, f"line columns {run}")
        # The letters of the label at the centre of the cell.
        cx, cy = cell.target()
        box = ((cx - 16) * s, (cy - 8) * s, (cx + 16) * s, (cy + 8) * s)
        ink, sharp = label_detail(shot, box)
        self.assertGreater(ink, 20 * s * s, "no label drawn")
        self.assertGreater(sharp, 4 * s, "the letters' edges are blurred")
        self.assertGreater(block_mixture(shot, box, s), 0.4,
                           "the letters are enlarged logical pixels")


class LabelDetailAtScale3Test(LabelDetailTest):
    extra_sway_config = scaled(3)
    scale = 3
    border_width = 1
    line_pixels = 3


# The lens shows the capture exactly: no labels, cell fills or lines over it.
LENS_CONFIG = """
[grid]
refinement_zoom = 3.0
[ui]
lens_animation_ms = 0
cell_background = "#00000000"
label_background = "#00000000"
label_foreground = "#00000000"
matched_background = "#00000000"
matched_foreground = "#00000000"
grid_border = "#00000000"
selected_background = "#00000000"
selected_border = "#00000000"
show_action_hints = false
"""


class ScaledPointerTest(PointerTest):
    extra_sway_config = scaled(2)
    settings = grid.Settings(refinement_zoom=3.0)
    config = LENS_CONFIG
    probe_args = ("--scale", "2")
    scale = 2
    output = OUTPUT

    def setUp(self):
        DesktopTest.setUp(self)
        self.probe = self.start(Probe, self.desktop.env(), self.log_dir, self.output[1],
                                self.output[2], self.probe_args)
        self.daemon = self.start_daemon(self.config)

    def root(self):
        return grid.root_level(self.settings, [self.output])

    def open_grid(self, *args, command="grid"):
        """The grid, once the daemon's overlay has the keyboard (the probe may not be the
        focused window, or may get the focus back for a moment after an earlier mode)."""
        mark = self.daemon.err.mark()
        status, out, err = self.client(command, *args)
        self.assertEqual((status, out), (0, ""), err)
        # Focus lines of the mode before may still arrive; only those after the request count.
        request = self.daemon.wait_log("received IPC command", start=mark)
        self.assertIsNotNone(request)
        after = self.daemon.err.lines().index(request, mark)
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered", start=after))

    def desktop_shot(self):
        """The desktop once the probe's pattern is on the screen."""
        return wait_for_screenshot(
            self.desktop, "desktop",
            lambda shot: len({shot.pixel(x, 410) for x in range(400, 480)}) > 2)

    def refine(self, point, child_point):
        """Opens the grid, picks the cell at point and refines it; the child cell at
        child_point, and a screenshot of the lens."""
        cell = grid.cell_at(self.root(), *point)
        child = grid.cell_at(grid.child_level(self.settings, cell, 1, self.output[1:]),
                             *child_point)
        self.open_grid()
        self.keyboard.type(cell.label)
        self.keyboard.tap("Return")
        return cell, child

    def assert_lens_shows(self, desktop, cell):
        """Every device pixel inside the lens is the desktop pixel nearest-neighbour sampling
        of the full-resolution capture picks, away from the lens frame (waiting for the lens
        to be shown)."""
        shot = wait_for_screenshot(self.desktop, "lens",
                                   lambda shot: self.lens_match(desktop, shot, cell) > 0.95)
        self.lens_match(desktop, shot, cell, check=True)

    def lens_match(self, desktop, shot, cell, check=False):
        s = self.scale
        lx, ly, lw, lh = grid.lens_rect(self.settings, cell, self.output[1:])
        inset = 9 * s
        checked = matched = 0
        for v in range(inset, lh * s - inset, 3):
            fy = (v + 0.5) * cell.height / lh
            if abs(fy - round(fy)) < 0.02:
                continue
            for u in range(inset, lw * s - inset, 3):
                fx = (u + 0.5) * cell.width / lw
                if abs(fx - round(fx)) < 0.02:
                    continue
                source = desktop.pixel(cell.x * s + int(fx), cell.y * s + int(fy))
                checked += 1
                matched += shot.pixel(lx * s + u, ly * s + v) == source
        if check:
            self.assertGreater(checked, 500)
            self.assertGreater(matched, checked * 0.95,
                               f"{matched} of {checked} lens pixels show the desktop at full "
                               "resolution")
        return matched / max(checked, 1)


class ScaledClickTest(ScaledPointerTest):
    def test_clicks_land_on_the_logical_centres_of_cells(self):
        desktop = self.desktop_shot()
        cell = grid.cell_at(self.root(), 333, 222)
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        # The mode ends with the click; the keyboard returns to the probe before the next one.
        self.expect([at(*cell.target()), "pointer button 272 pressed", "keyboard enter"], mark)

        cell, child = self.refine((610, 350), (640, 360))
        self.assert_lens_shows(desktop, cell)
        mark = self.probe.out.mark()
        self.keyboard.type(child.label)
        self.keyboard.tap("s")
        self.expect([at(*child.target()), "pointer button 272 pressed"], mark)

    def test_the_lens_shows_the_screen_at_full_resolution(self):
        desktop = self.desktop_shot()
        self.assertEqual((desktop.width, desktop.height), (2560, 1440))
        # The probe's light squares alternate their blue from one device column to the next.
        row = [desktop.pixel(x, 410) for x in range(404, 412)]
        self.assertNotEqual(row[0][2], row[1][2], "the probe shows no device-pixel detail")
        cell, _ = self.refine((610, 350), (640, 360))
        self.assert_lens_shows(desktop, cell)
        self.client("cancel")


class RotatedOutputTest(ScaledPointerTest):
    extra_sway_config = ("output HEADLESS-1 transform 90",)
    probe_args = ()
    scale = 1
    output = ("HEADLESS-1", 720, 1280)

    def test_the_grid_covers_the_turned_output_upright_and_clicks_land_on_its_cells(self):
        desktop = self.desktop_shot()
        self.assertEqual((desktop.width, desktop.height), (720, 1280))
        # The lens, cut from a capture the compositor hands over turned, shows the desktop.
        cell, child = self.refine((600, 1100), (610, 1110))
        self.assert_lens_shows(desktop, cell)
        mark = self.probe.out.mark()
        self.keyboard.type(child.label)
        self.keyboard.tap("s")
        self.expect([at(*child.target()), "pointer button 272 pressed"], mark)

        # Labels in all four corners, and those of letters without ascenders or descenders
        # are wider than tall: upright.
        self.daemon.stop()
        self.daemon = self.start_daemon(
            '[ui]\nlabel_background = "#0000ffff"\nlabel_foreground = "#00ff00ff"\n')
        self.open_grid()
        shot = wait_for_screenshot(self.desktop, "grid",
                                   lambda shot: shot.pixel(360, 640) != desktop.pixel(360, 640))

        def ink(cell):
            cx, cy = cell.target()
            return [(x, y) for y in range(cy - 12, cy + 12) for x in range(cx - 24, cx + 24)
                    if shot.pixel(x, y)[1] > 200 and shot.pixel(x, y)[0] < 80]

        for point in [(40, 40), (680, 40), (40, 1240), (680, 1240)]:
            self.assertGreater(len(ink(grid.cell_at(self.root(), *point))), 20,
                               f"no label at {point}")
        flat = [c for c in self.root() if set(c.label) <= set("acemnorsuvwxz")]
        self.assertGreater(len(flat), 5)
        for cell in flat:
            points = ink(cell)
            xs = [x for x, _ in points]
            ys = [y for _, y in points]
            self.assertGreater(max(xs) - min(xs), max(ys) - min(ys) + 2,
                               f"the label {cell.label} is not upright")


class MixedScalesTest(ScaledPointerTest):
    extra_sway_config = scaled(2)
    config = f'[ui]\ngrid_border = "{MAGENTA}"\n'
    settings = grid.Settings()

    def test_each_output_is_drawn_at_its_density_and_labels_continue(self):
        self.desktop.swaymsg("create_output")
        self.desktop.swaymsg("output", "HEADLESS-2", "resolution", "1280x720", "position",
                             "1280", "0", "scale", "1")
        self.assertIsNotNone(self.daemon.wait_log(
            "output available name=HEADLESS-2 position=1280,0 size=1280x720 scale=1"))
        before = self.desktop.screenshot("plain-before", "HEADLESS-2")
        outputs = [("HEADLESS-1", 1280, 720), ("HEADLESS-2", 1280, 720)]
        root = grid.root_level(self.settings, outputs)
        first = grid.cell_at([c for c in root if c.output == "HEADLESS-1"], 700, 400)
        self.open_grid("--scope", "all")
        dense = wait_for_screenshot(self.desktop, "dense",
                                    lambda shot: is_line(shot.pixel(first.x * 2, first.y * 2 + 8)))
        plain = wait_for_screenshot(self.desktop, "plain",
                                    lambda shot: shot.rgb != before.rgb, "HEADLESS-2")
        self.assertEqual((dense.width, plain.width), (2560, 1280))
        self.assertNotEqual(plain.rgb, before.rgb, "nothing drawn on the unscaled output")
        # A one-pixel line is two whole device pixels on the dense output.
        self.assertEqual(line_run(dense, first.x * 2, first.y * 2 + 8)[1], 2)
        cx, cy = first.target()
        self.assertGreater(block_mixture(dense, ((cx - 16) * 2, (cy - 8) * 2,
                                                 (cx + 16) * 2, (cy + 8) * 2), 2), 0.4)
        # The labels of the second output follow those of the first: a click there by its
        # label lands where the probe on that output sees it.
        self.client("cancel")
        self.desktop.swaymsg("focus", "output", "HEADLESS-2")
        second_probe = self.start(Probe, self.desktop.env(), self.log_dir, 1280, 720, (),
                                  "probe-2")
        second = grid.cell_at([c for c in root if c.output == "HEADLESS-2"], 300, 500)
        self.assertGreater(second.label, first.label)
        self.open_grid("--scope", "all")
        mark = second_probe.out.mark()
        self.keyboard.type(second.label)
        self.keyboard.tap("s")
        found = second_probe.out.wait_for(at(*second.target()), EVENT_TIMEOUT, start=mark)
        self.assertIsNotNone(found, f"probe-2 saw {second_probe.out.lines()[-6:]}")



class ScaleChangeTest(PointerTest):
    config = f'[ui]\ngrid_border = "{MAGENTA}"\n'

    def wait_for_overlay(self, scale, mark):
        """Until the daemon has the output at `scale` and its new overlay is configured."""
        listed = self.daemon.wait_log(
            f"output available name=HEADLESS-1 position=0,0 size=1280x720 scale={scale}",
            start=mark)
        self.assertIsNotNone(listed)
        after = self.daemon.err.lines().index(listed, mark)
        self.assertIsNotNone(self.daemon.wait_log("overlay configured output=HEADLESS-1",
                                                  start=after))

    def test_a_new_scale_is_picked_up_while_idle_and_during_a_mode(self):
        cell = grid.cell_at(self.root(), 500, 300)
        mark = self.daemon.err.mark()
        self.desktop.swaymsg("output", "HEADLESS-1", "resolution", "2560x1440", "scale", "2")
        self.wait_for_overlay(2, mark)
        self.open_grid()
        shot = wait_for_screenshot(self.desktop, "scale-2",
                                   lambda shot: is_line(shot.pixel(cell.x * 2, cell.y * 2 + 8)))
        self.assertEqual(line_run(shot, cell.x * 2, cell.y * 2 + 8)[1], 2)

        # During the mode: the change ends it like any output change, and the next grid is
        # drawn at the new scale and clicks where it should.
        mark = self.daemon.err.mark()
        probe_mark = self.probe.out.mark()
        self.desktop.swaymsg("output", "HEADLESS-1", "resolution", "1280x720", "scale", "1")
        self.wait_for_overlay(1, mark)
        self.assertIsNotNone(self.probe.out.wait_for("keyboard enter", EVENT_TIMEOUT,
                                                     start=probe_mark))
        self.open_grid()
        mark = self.probe.out.mark()
        self.keyboard.type(cell.label)
        self.keyboard.tap("s")
        self.expect([at(*cell.target()), "pointer button 272 pressed"], mark)

if __name__ == "__main__":
    unittest.main()
