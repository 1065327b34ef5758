"""Keyboard layouts on headless Sway: the test keyboard sends a keymap of its own, and the grid
is selected and clicked from it. On `us,ru` with the Russian layout locked the keys produce
Cyrillic letters and are read by their names in the US layout, through the overlay's keyboard
and through the input-method grab; on Dvorak the labels follow the letters the keys produce;
on a layout with no Latin letters at all there is nothing to fall back to."""

import unittest

import grid
from harness import DesktopTest, Keyboard, EVENT_TIMEOUT
from test_pointer import OUTPUT, at

# Evdev codes of the keys that carry these letters on a US keyboard.
US_CODES = {letter: code for code, letter in enumerate("qwertyuiop", 16)}
US_CODES.update({letter: code for code, letter in enumerate("asdfghjkl", 30)})
US_CODES.update({letter: code for code, letter in enumerate("zxcvbnm", 44)})


class LayoutTest(DesktopTest):
    with_keyboard = False
    layout = None
    variant = None
    group = None
    config = None
    settings = grid.Settings()

    def setUp(self):
        super().setUp()
        self.keyboard = self.start(Keyboard, self.desktop.env(), self.log_dir, False,
                                   self.layout, self.variant, self.group)
        self.probe = self.start_probe()
        self.daemon = self.start_daemon(self.config)

    def open_grid(self):
        mark = self.probe.out.mark()
        status, out, err = self.client("grid")
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(self.probe.out.wait_for("keyboard leave", EVENT_TIMEOUT, start=mark))

    def type_by_position(self, letters):
        """The keys that carry these letters on a US keyboard, whatever they produce here."""
        for letter in letters:
            self.keyboard.send(f"code {US_CODES[letter]} tap")

    def select_and_click(self, point, type_keys):
        cell = grid.cell_at(grid.root_level(self.settings, [OUTPUT]), *point)
        self.open_grid()
        mark = self.probe.out.mark()
        type_keys(cell.label + "s")
        found = self.probe.out.wait_for("pointer button 272 pressed", EVENT_TIMEOUT, start=mark)
        self.assertIsNotNone(found, f"no click; last lines: {self.probe.out.lines()[-8:]}")
        lines = self.probe.out.lines()[mark:]
        self.assertTrue(any(at(*cell.target())(l) for l in lines), lines)


class RussianLockedTest(LayoutTest):
    layout, variant, group = "us,ru", ",", 1

    def test_the_us_keys_select_and_click(self):
        # The lock reached the seat: the focused window reads the Russian layout.
        self.assertIsNotNone(self.probe.out.wait_for("keyboard group 1", EVENT_TIMEOUT))
        self.select_and_click((900, 500), self.type_by_position)


class RussianLockedPreserveFocusTest(RussianLockedTest):
    config = "[general]\npreserve_focus = true\n"

    def open_grid(self):
        # The keyboard stays with the probe; the grab takes the keys.
        mark = self.daemon.err.mark()
        status, out, err = self.client("grid")
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(self.daemon.wait_log("input-method keyboard grab started",
                                                  start=mark))


class DvorakTest(LayoutTest):
    layout, variant = "us", "dvorak"

    def test_labels_follow_the_letters_the_keys_produce(self):
        # "tap x" presses the key that produces x on Dvorak, wherever it lies.
        self.select_and_click((200, 600), self.keyboard.type)


class NoLatinLayoutTest(LayoutTest):
    layout = "ru"

    def test_nothing_falls_back_and_escape_still_leaves(self):
        cell = grid.cell_at(grid.root_level(self.settings, [OUTPUT]), 640, 360)
        self.open_grid()
        mark = self.probe.out.mark()
        self.type_by_position(cell.label + "s")
        self.keyboard.tap("Escape")
        self.assertIsNotNone(self.probe.out.wait_for("keyboard enter", EVENT_TIMEOUT, mark))
        self.assertFalse(any("button" in l for l in self.probe.out.lines()[mark:]))


if __name__ == "__main__":
    unittest.main()
