"""tarvik hints where an application exposes no accessibility tree (GTK 3 started with
NO_AT_BRIDGE=1 GTK_A11Y=none), on headless Sway with a private session bus: the daemon captures
the screen, finds the buttons in the image, and its labels click them; beside a window that has a
tree, both are labelled, each from its own source; a floating window with a tree over the one
without gets no labels from the image below it; with hints.vision = "off" the grid comes as
before.

The daemon logs each control vision found ("vision control at=X,Y WxH"); which label each gets
is worked out from the labelling rules over those and the tree's controls, as in the other hint
tests."""

import datetime
import re
import subprocess
import time
import types
import unittest

from a11y import SharedDesktopTest, Target, label_places
from harness import CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, Daemon, required_env

NO_ACCESSIBILITY = {"NO_AT_BRIDGE": "1", "GTK_A11Y": "none"}
DEADLINE_MS = 3000
VISION_CONTROL = re.compile(r"vision control at=(\d+),(\d+) (\d+)x(\d+)")
DAY_MS = 24 * 60 * 60 * 1000


def log_ms(line):
    """The time of day of a daemon log line ("DBG 04:46:46.705Z ..."), in milliseconds."""
    clock = line.split()[1].rstrip("Z")
    hours, minutes, seconds = clock.split(":")
    return round(((int(hours) * 60 + int(minutes)) * 60 + float(seconds)) * 1000)


def centred_in(target, rect):
    """Whether `target`'s centre, where its label acts, lies in Sway's `rect`."""
    cx, cy = target.centre
    return (rect["x"] <= cx < rect["x"] + rect["width"] and
            rect["y"] <= cy < rect["y"] + rect["height"])


class VisionTest(SharedDesktopTest):
    def start_daemon(self, vision=None):
        config = f"[hints]\ndeadline_ms = {DEADLINE_MS}\n"
        if vision is not None:
            config += f'vision = "{vision}"\n'
        daemon = Daemon(self.desktop, self.log_dir, config,
                        env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address},
                        name=f"daemon-{self._testMethodName}")
        self.addCleanup(daemon.stop)
        self.assertIsNotNone(daemon.wait_log("daemon started", START_TIMEOUT),
                             "the daemon did not start")
        return daemon

    def client(self, *args):
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def hints(self, daemon):
        """tarvik hints --action left, once its labels are up: the vision log line, the targets
        vision found (reading order), and the labelling line."""
        mark = daemon.err.mark()
        self.client("hints", "--action", "left")
        labelling = daemon.wait_log("labelling controls output=", start=mark)
        self.assertIsNotNone(labelling, "the daemon labelled nothing")
        # The focus lines of the last mode's end may still come after the mark: only an enter
        # after the labels counts.
        labelled_at = daemon.err.lines().index(labelling, mark)
        self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=labelled_at),
                             "the overlay never took the keyboard")
        lines = daemon.err.lines()[mark:]
        found = next((l for l in lines if "vision found" in l), None)
        self.assertIsNotNone(found, "no vision line in the log")
        targets = []
        for line in lines:
            m = VISION_CONTROL.search(line)
            if m:
                x, y, w, h = m.groups()
                targets.append(Target(f"target {x} {y} {w} {h} vision|"))
        targets.sort(key=lambda t: (t.y, t.x))
        return found, targets, labelling

    def park_pointer(self):
        """Puts the pointer in the output's far corner. Headless Sway draws it into the image,
        where it would break the frame of a button under it, and a new daemon does not know
        where an earlier test left it."""
        self.desktop.swaymsg("seat", "-", "cursor", "set", "1279", "719")

    def wait_kept_ready(self, daemon, start):
        """Waits until the daemon's last word since `start` on the image it keeps ready says
        that the image shows the screen: the watch for the next change is in place."""
        words = ("screen image kept ready", "screen watch in place", "no screen image kept ready")
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            said = [l for l in daemon.err.lines()[start:] if any(w in l for w in words)]
            if said and "screen watch in place" in said[-1]:
                return
            if time.monotonic() > deadline:
                self.fail(f"no image kept ready: {said[-3:]}")
            time.sleep(0.02)

    def wait_repainted_and_kept_ready(self, daemon, start, app, app_start):
        """A window that gets the keyboard back when a mode ends draws itself anew, as late as
        a loaded machine makes it. Waits for that frame (the window says when it began it), for
        the image kept ready to have copied a frame no older, and for the watch to be in place
        after that copy."""
        line = app.out.wait_for(lambda l: l.startswith("painting active "), EVENT_TIMEOUT,
                                start=app_start)
        self.assertIsNotNone(line, f"{app.title} never drew itself with the keyboard again")
        began = datetime.datetime.fromtimestamp(float(line.split()[2]), datetime.timezone.utc)
        began_ms = ((began.hour * 60 + began.minute) * 60 + began.second) * 1000 + \
            began.microsecond // 1000
        words = ("screen image kept ready", "screen watch in place", "no screen image kept ready")
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            said = [l for l in daemon.err.lines()[start:] if any(w in l for w in words)]
            copied = next((i for i, l in enumerate(said)
                           if "screen image kept ready" in l and
                           (log_ms(l) - began_ms) % DAY_MS < DAY_MS // 2), None)
            if copied is not None and "screen watch in place" in said[-1]:
                return
            if time.monotonic() > deadline:
                self.fail(f"no image kept ready after the window's frame at {line}: {said[-3:]}")
            time.sleep(0.02)

    def choose(self, daemon, app, label):
        """Types `label`; the line `app` printed for the click."""
        mark = app.out.mark()
        daemon_mark = daemon.err.mark()
        self.keyboard.type(label)
        self.assertIsNotNone(daemon.wait_log("keyboard focus left", start=daemon_mark),
                             f"the label {label} did not act")
        line = app.out.wait_for(lambda l: l.startswith("clicked "), EVENT_TIMEOUT, start=mark)
        self.assertIsNotNone(line, f"{app.title} saw no click after {label}")
        return line

    def test_labels_act_on_the_buttons_of_a_window_without_accessibility(self):
        app = self.open(3, "Blind", "--buttons", "6", extra_env=NO_ACCESSIBILITY)
        self.wait_laid_out(app)
        self.park_pointer()
        daemon = self.start_daemon()
        clicked, done = set(), []
        for _ in range(6):
            found, targets, labelling = self.hints(daemon)
            self.assertIn(f"count={len(targets)}", labelling)
            self.assertIn("in 1 windows", found)
            # The six buttons, each 53x34 at scale 1. Where the compositor draws the pointer
            # into the image (headless Sway does), it hides the frame of the button just
            # clicked, which may then go unlabelled; the others must all be there.
            buttons = [t for t in targets if t.width >= 40 and t.height >= 25]
            self.assertGreaterEqual(len(buttons), 6 - len(done[-1:]), found)
            t = next(b for b in buttons
                     if not any(d.x <= b.centre[0] < d.x + d.width and
                                d.y <= b.centre[1] < d.y + d.height for d in done))
            places = label_places(types.SimpleNamespace(targets=targets))
            line = self.choose(daemon, app, places[(t.x, t.y, t.width, t.height)])
            clicked.add(line.split()[1])
            done.append(t)
        self.assertEqual(clicked, {f"B{n}" for n in range(1, 7)})

    def test_a_window_with_a_tree_and_one_without_are_both_labelled(self):
        seen = self.open(3, "Seen", "--buttons", "3", "--name-prefix", "S")
        blind = self.open(3, "Blind", "--buttons", "3", extra_env=NO_ACCESSIBILITY)
        self.wait_laid_out(seen)
        self.wait_laid_out(blind)
        answer = self.query_settled(lambda a: len(a.targets) == 3)
        self.assertEqual(answer.named(), ["S1", "S2", "S3"])
        daemon = self.start_daemon()

        found, targets, labelling = self.hints(daemon)
        self.assertIn("in 1 windows", found)
        self.assertGreaterEqual(len(targets), 3, found)
        area = next(w["rect"] for w in self.windows() if w["name"] == "Blind")
        for t in targets:
            self.assertTrue(centred_in(t, area),
                            f"{t} lies outside the window without a tree, {area}")
        both = types.SimpleNamespace(targets=answer.targets + targets)
        self.assertIn(f"count={len(both.targets)}", labelling)
        places = label_places(both)
        s2 = answer.find("S2")
        self.assertEqual(self.choose(daemon, seen, places[(s2.x, s2.y, s2.width, s2.height)]),
                         "clicked S2")

        found, targets, _ = self.hints(daemon)
        places = label_places(types.SimpleNamespace(targets=answer.targets + targets))
        first = targets[0]
        self.assertEqual(
            self.choose(daemon, blind, places[(first.x, first.y, first.width, first.height)]),
            "clicked B1")

    def test_a_floating_window_over_a_bare_one_gets_no_labels_from_it(self):
        blind = self.open(3, "Blind", "--buttons", "6", extra_env=NO_ACCESSIBILITY)
        seen = self.open(3, "Seen", "--headerbar", "--buttons", "3", "--name-prefix", "S")
        self.desktop.swaymsg('[title="Seen"] floating enable, resize set 500 300, '
                             "move position 600 300")
        self.wait_laid_out(blind)
        self.park_pointer()
        answer = self.query_settled(lambda a: len(a.named("S")) == 3 and all(
            600 <= t.x and t.x + t.width <= 1100 and 300 <= t.y and t.y + t.height <= 600
            for t in a.targets))
        daemon = self.start_daemon()
        found, targets, labelling = self.hints(daemon)
        float_rect = next(w["rect"] for w in self.windows() if w["name"] == "Seen")
        for t in targets:
            self.assertFalse(centred_in(t, float_rect),
                             f"{t} lies on the floating window {float_rect}: {found}")
        buttons = [t for t in targets if t.width >= 40 and t.height >= 25]
        self.assertGreaterEqual(len(buttons), 6, found)
        self.assertIn(f"count={len(answer.targets) + len(targets)}", labelling)
        places = label_places(types.SimpleNamespace(targets=answer.targets + targets))
        s2 = answer.find("S2")
        self.assertEqual(self.choose(daemon, seen, places[(s2.x, s2.y, s2.width, s2.height)]),
                         "clicked S2")

    def test_labels_act_at_output_scale_2(self):
        """At scale 2 the daemon searches the copy reduced to logical pixels; the labels must
        still land on the buttons. The window opens once the output is at scale 2: a window
        that is there during the change is resized twice while the change is under way."""
        self.desktop.swaymsg("output", "HEADLESS-1", "resolution", "2560x1440", "scale", "2")
        self.addCleanup(self.desktop.swaymsg, "output", "HEADLESS-1", "resolution", "1280x720",
                        "scale", "1")
        app = self.open(3, "Blind", "--buttons", "6", extra_env=NO_ACCESSIBILITY)
        self.assertIsNotNone(app.out.wait_for("scale 2", EVENT_TIMEOUT),
                             "the window was never drawn at scale 2")
        self.wait_laid_out(app)
        self.park_pointer()
        daemon = self.start_daemon()
        self.assertIsNotNone(
            daemon.wait_log("output available name=HEADLESS-1 position=0,0 size=1280x720 scale=2",
                            start=0))
        for button in ("B1", "B6"):
            found, targets, _ = self.hints(daemon)
            self.assertIn("in 1 windows", found)
            buttons = [t for t in targets if t.width >= 40 and t.height >= 25]
            self.assertGreaterEqual(len(buttons), 5, found)
            t = buttons[0] if button == "B1" else buttons[-1]
            places = label_places(types.SimpleNamespace(targets=targets))
            self.assertEqual(self.choose(daemon, app, places[(t.x, t.y, t.width, t.height)]),
                             f"clicked {button}")

    def test_labels_follow_a_window_moved_while_the_image_is_kept_ready(self):
        """While idle, the daemon keeps the screen's image ready for the next request and uses
        it while nothing has changed on screen. Once the window moves, the next labels must be
        where its buttons are now, not where the kept image had them. The window changes its
        look in one frame when it gets the keyboard back, not in a transition that a loaded
        machine could draw with pauses long enough to pass for a still screen."""
        app = self.open(3, "Blind", "--buttons", "6", "--report-active", "--no-animations",
                        extra_env=NO_ACCESSIBILITY)
        self.wait_laid_out(app)
        self.park_pointer()
        daemon = self.start_daemon()
        self.hints(daemon)
        mark = daemon.err.mark()
        app_mark = app.out.mark()
        self.client("cancel")
        self.wait_repainted_and_kept_ready(daemon, mark, app, app_mark)

        found, targets, _ = self.hints(daemon)
        self.assertIn("the image kept ready while idle", found)
        buttons = [t for t in targets if t.width >= 40 and t.height >= 25]
        self.assertGreaterEqual(len(buttons), 6, found)
        places = label_places(types.SimpleNamespace(targets=targets))
        first = buttons[0]
        self.assertEqual(
            self.choose(daemon, app, places[(first.x, first.y, first.width, first.height)]),
            "clicked B1")

        mark = daemon.err.mark()
        self.desktop.swaymsg('[title="Blind"] floating enable, resize set 500 300, '
                             "move position 700 380")
        self.wait_laid_out(app)
        self.park_pointer()
        area = next(w["rect"] for w in self.windows() if w["name"] == "Blind")
        self.assertEqual((area["x"], area["y"]), (700, 380), area)
        # The window's light background where it is now, and none where it was.
        moved = lambda shot: (min(shot.pixel(area["x"] + area["width"] - 20,
                                             area["y"] + area["height"] - 20)) > 200 and
                              max(shot.pixel(40, 600)) < 100)
        self.assertTrue(moved(self.desktop.wait_for_screenshot("moved", moved)),
                        "the moved window never showed")
        # The image kept ready came with the window's move, and shows it.
        self.wait_kept_ready(daemon, mark)
        found, targets, _ = self.hints(daemon)
        self.assertIn("the image kept ready while idle", found)
        buttons = [t for t in targets if t.width >= 40 and t.height >= 25]
        self.assertGreaterEqual(len(buttons), 5, found)
        for t in targets:
            self.assertTrue(centred_in(t, area), f"{t} lies outside the moved window {area}")
        places = label_places(types.SimpleNamespace(targets=targets))
        last = buttons[-1]
        self.assertEqual(
            self.choose(daemon, app, places[(last.x, last.y, last.width, last.height)]),
            "clicked B6")

    def test_labels_follow_a_window_moved_just_before_the_request(self):
        """A script that moves a window and asks for hints straight after: the move is made but
        often not yet drawn when the request comes, and the image kept ready still shows the
        window where it was. The labels must be where the window is once they show."""
        app = self.open(3, "Blind", "--buttons", "3", extra_env=NO_ACCESSIBILITY)
        self.desktop.swaymsg('[title="Blind"] floating enable, resize set 400 200, '
                             "move position 100 100")
        self.wait_laid_out(app)
        self.park_pointer()
        daemon = self.start_daemon()
        self.hints(daemon)
        for n in range(8):
            mark = daemon.err.mark()
            self.client("cancel")
            self.wait_kept_ready(daemon, mark)
            x, y = (700, 380) if n % 2 == 0 else (100, 100)
            self.desktop.swaymsg('[title="Blind"]', "move", "position", str(x), str(y))
            found, targets, _ = self.hints(daemon)
            area = next(w["rect"] for w in self.windows() if w["name"] == "Blind")
            self.assertEqual((area["x"], area["y"]), (x, y), area)
            self.assertGreaterEqual(len(targets), 3, found)
            for t in targets:
                self.assertTrue(centred_in(t, area),
                                f"move {n}: {t} lies outside the window at {area}: {found}")
        self.client("cancel")

    def test_vision_off_gives_the_grid_as_before(self):
        app = self.open(3, "Blind", "--buttons", "6", extra_env=NO_ACCESSIBILITY)
        self.wait_laid_out(app)
        daemon = self.start_daemon(vision="off")
        mark = daemon.err.mark()
        self.client("hints", "--action", "left")
        line = daemon.wait_log("showing the grid instead", start=mark)
        self.assertIsNotNone(line)
        self.assertIn('reason="no accessibility"', line)
        self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark))
        self.assertFalse(any("vision" in l for l in daemon.err.lines()[mark:]))
        self.client("cancel")


if __name__ == "__main__":
    unittest.main()
