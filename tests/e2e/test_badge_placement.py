"""Where tarvik hints draws its badges over a toolbar of small buttons, with a real GTK 3 window
(apps/toolbar.py) on headless Sway and a private session bus. At the corner, each badge hides
most of its 24 px button; beside, every button keeps all its own pixels and has its badge
against its edge. Typing a first letter dims the other badges where they are, and a label still
clicks its own button."""

import subprocess
import time
import unittest

from a11y import HERE, SYSTEM_PYTHON, SharedDesktopTest
from harness import (CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, Daemon, Process,
                     required_env)

TOOLBAR = HERE / "apps" / "toolbar.py"
BUTTONS = 30  # two-letter labels, aa to bd
BUTTON = (0x00, 0xC0, 0x00)
BADGE = (0xFF, 0x00, 0xFF)
LEFT_CLICK = "s"


def config(placement):
    # An opaque badge without an outline: its background is exactly BADGE on a screenshot.
    return (f'[hints]\ndeadline_ms = 3000\nbadge_placement = "{placement}"\n'
            '[ui]\nbadge_background = "#ff00ffff"\nbadge_border_width = 0\n')


def label(index, count):
    """The label of the control `index` in reading order among `count` controls."""
    length = 1
    while 26 ** length < count:
        length += 1
    letters = ""
    for _ in range(length):
        letters = chr(ord("a") + index % 26) + letters
        index //= 26
    return letters


class BadgePlacementTest(SharedDesktopTest):
    def open_toolbar(self, title):
        app = Process(f"app-{title}", [SYSTEM_PYTHON, str(TOOLBAR), "--title", title,
                                       "--buttons", str(BUTTONS)], self.env(), self.log_dir)
        app.title = title
        self.addCleanup(self.close, app)
        if app.out.wait_for(f"ready {title}", START_TIMEOUT) is None:
            self.fail(f"window {title} did not open: {app.err.lines()[-5:]}")
        deadline = time.monotonic() + EVENT_TIMEOUT
        while title not in self.window_titles():
            self.assertLess(time.monotonic(), deadline, f"Sway never showed window {title}")
            time.sleep(0.02)
        self.wait_laid_out(app)
        return app

    def start_daemon(self, placement):
        daemon = Daemon(self.desktop, self.log_dir, config(placement),
                        name=f"daemon-{placement}",
                        env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        self.addCleanup(daemon.stop)
        self.assertIsNotNone(daemon.wait_log("daemon started", START_TIMEOUT),
                             "the daemon did not start")
        return daemon

    def show_hints(self, daemon):
        mark = daemon.err.mark()
        status, out, err = self.client("hints")
        self.assertEqual((status, out), (0, ""), err)
        line = daemon.wait_log("labelling controls output=", start=mark)
        self.assertIsNotNone(line, "the daemon labelled nothing")
        self.assertIn(f"count={BUTTONS}", line)
        self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark),
                             "the overlay never took the keyboard")

    def client(self, *args):
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.env(), timeout=CLIENT_TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def badge_pixels(self, shot, band):
        top, bottom = band
        return {(x, y) for y in range(top, bottom) for x in range(shot.width)
                if shot.pixel(x, y) == BADGE}

    def test_beside_leaves_every_button_whole_and_corner_hides_it(self):
        app = self.open_toolbar("Toolbar")
        answer = self.query_settled(lambda a: len(a.named("T")) == BUTTONS)
        buttons = sorted((t for t in answer.targets if t.name.startswith("T")),
                         key=lambda t: (t.y, t.x))
        self.assertTrue(all((t.width, t.height) == (24, 24) for t in buttons), buttons)
        top = min(t.y for t in buttons) - 40
        band = (max(top, 0), max(t.y + t.height for t in buttons) + 40)

        def own_pixels(shot, t):
            return [shot.pixel(x, y) for y in range(t.y, t.y + t.height)
                    for x in range(t.x, t.x + t.width)]

        plain = self.desktop.screenshot("plain")
        for t in buttons:
            self.assertEqual(set(own_pixels(plain, t)), {BUTTON}, f"{t} is not a flat button")

        for placement in ("corner", "beside"):
            with self.subTest(placement=placement):
                daemon = self.start_daemon(placement)
                self.show_hints(daemon)
                shot = self.desktop.wait_for_screenshot(
                    f"hints-{placement}",
                    lambda s: len(self.badge_pixels(s, band)) >= BUTTONS * 100)
                badges = self.badge_pixels(shot, band)
                for t in buttons:
                    hidden = sum(p != BUTTON for p in own_pixels(shot, t))
                    if placement == "corner":
                        self.assertGreater(hidden, 24 * 24 // 2, f"{t} at the corner")
                        continue
                    self.assertEqual(hidden, 0, f"a badge lies over {t}")
                    edge = ({(x, t.y - 1) for x in range(t.x, t.x + t.width)} |
                            {(x, t.y + t.height) for x in range(t.x, t.x + t.width)} |
                            {(t.x - 1, y) for y in range(t.y, t.y + t.height)} |
                            {(t.x + t.width, y) for y in range(t.y, t.y + t.height)})
                    self.assertTrue(edge & badges, f"no badge against {t}")

                if placement == "beside":
                    # Typing "b" dims the badges of a* in place and keeps b*'s where they were.
                    self.keyboard.type("b")
                    typed = self.desktop.wait_for_screenshot(
                        "hints-beside-typed",
                        lambda s: 0 < len(self.badge_pixels(s, band)) < len(badges) / 2)
                    kept = self.badge_pixels(typed, band)
                    self.assertTrue(0 < len(kept) < len(badges) / 2, len(kept))
                    self.assertLessEqual(kept, badges, "a badge moved while typing")
                    for t in buttons:
                        self.assertEqual(set(own_pixels(typed, t)), {BUTTON}, f"{t} typed")
                    # "ba" is the 27th button in reading order; its badge clicks it.
                    self.assertEqual(label(26, BUTTONS), "ba")
                    mark = app.out.mark()
                    self.keyboard.type("a")
                    self.keyboard.tap(LEFT_CLICK)
                    clicked = app.out.wait_for(lambda l: l.startswith("clicked "),
                                               EVENT_TIMEOUT, start=mark)
                    self.assertIsNotNone(clicked, "no button was clicked")
                    self.assertEqual(clicked.strip(), f"clicked {buttons[26].name}")
                self.client("cancel")
                daemon.stop()


if __name__ == "__main__":
    unittest.main()
