"""tarvik hints with real GTK 3 and GTK 4 applications on headless Sway and a private session
bus: labels on the controls the applications report, a label and an action key at the
control's centre, text fields, both windows or the focused one, floating windows, scrolled-away
controls, applications without accessibility (labels from the screen image), a stopped
application, cancel during the query, refinement inside a control, and labels shown again from
what the daemon remembers of unchanged windows.

Which label a control gets is worked out from the rules (reading order of the rectangles, the
shortest label length for the count) over the controls the hint source reports on its own
(hint_query.cpp) just before; the daemon must label the same controls the same way."""

import os
import signal
import subprocess
import time
import unittest

import grid
from a11y import SharedDesktopTest, labels
from harness import CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, Daemon, required_env

LEFT_CLICK = "s"  # the grid's left-click action key
DESCEND = "Return"
# Generous: on a loaded machine an application may take longer than a person's 300 ms to
# answer, and the daemon rightly labels without it; only the stopped application's test is about
# the deadline, and it bounds the wait by it.
DEADLINE_MS = 3000
CONFIG = f"[hints]\ndeadline_ms = {DEADLINE_MS}\n"


class HintsTest(SharedDesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            home = cls.log_dir / "daemon-home"
            home.mkdir(parents=True, exist_ok=True)
            config = home / "config.toml"
            config.write_text(CONFIG)
            env = cls.desktop.env(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                                  DBUS_SESSION_BUS_ADDRESS=cls.bus.address)
            cls.daemon = Daemon.__new__(Daemon)
            super(Daemon, cls.daemon).__init__(
                "daemon", [required_env("TARVIK_EXECUTABLE"), "--log-level", "debug", "daemon",
                           "--config", str(config)], env, cls.log_dir)
            cls._class_cleanups.append(cls.daemon.stop)
            if cls.daemon.wait_log("daemon started", START_TIMEOUT) is None:
                raise RuntimeError("the daemon did not start")
        except BaseException:
            cls.tearDownClass()
            raise

    def tearDown(self):
        self.client("cancel")

    def hints(self, *args, count=None):
        """tarvik hints; waits until the daemon has labelled `count` controls (or says it
        shows the grid when count is None) and returns that log line."""
        mark = self.daemon.err.mark()
        status, out, err = self.client("hints", *args)
        self.assertEqual((status, out), (0, ""), err)
        if count is None:
            line = self.daemon.wait_log("showing the grid instead", start=mark)
        else:
            line = self.daemon.wait_log("labelling controls output=", start=mark)
            self.assertIsNotNone(line, "the daemon labelled nothing")
            self.assertIn(f"count={count}", line)
        self.assertIsNotNone(line)
        # The answer comes once the labels are drawn; keys reach them once the overlay has the
        # keyboard.
        self.assertIsNotNone(self.daemon.wait_log("keyboard focus entered", start=mark),
                             "the overlay never took the keyboard")
        return line

    def choose(self, app, label, *keys, expect):
        mark = app.out.mark()
        self.keyboard.type(label)
        for key in keys:
            self.keyboard.tap(key)
        line = app.out.wait_for(lambda l: l.split(" ")[0] in ("clicked", "focused", "pressed", "toggled"),
                                EVENT_TIMEOUT, start=mark)
        self.assertIsNotNone(line, f"{app.title} saw nothing after {label} {keys}")
        self.assertTrue(line.startswith(expect), f"{line!r} is not {expect!r}")
        return line

    def test_a_label_and_the_click_key_click_the_control_and_focus_a_text_field(self):
        app = self.open(3, "Main", "--buttons", "6", "--entry", "Field")
        answer = self.query_settled(lambda a: len(a.targets) == 7)
        names = labels(answer)
        self.hints(count=7)
        self.choose(app, names["B4"], LEFT_CLICK, expect="clicked B4")
        self.hints("--action", "left", count=7)
        field = next(t.name for t in answer.targets if t.role == "text")
        self.choose(app, names[field], expect="focused Field")

    def test_two_tiled_windows_are_labelled_and_window_scope_takes_the_focused_one(self):
        left = self.open(3, "Left", "--buttons", "3", "--name-prefix", "L")
        right = self.open(4, "Right", "--buttons", "3", "--name-prefix", "R")
        both = self.query_settled(lambda a: len(a.targets) == 6)
        self.hints(count=6)
        self.choose(right, labels(both)["R2"], LEFT_CLICK, expect="clicked R2")
        self.desktop.swaymsg('[title="Left"] focus')
        only_left = self.query("--scope", "window")
        self.assertEqual(only_left.named(), ["L1", "L2", "L3"])
        self.hints("--scope", "window", count=3)
        self.choose(left, labels(only_left)["L3"], LEFT_CLICK, expect="clicked L3")

    def test_a_floating_window_over_a_tiled_one(self):
        self.open(3, "Below", "--buttons", "3", "--name-prefix", "U")
        app = self.open(3, "Floating", "--headerbar", "--buttons", "3", "--name-prefix", "F")
        self.desktop.swaymsg('[title="Floating"] floating enable, resize set 500 300, '
                             "move position 600 300")
        answer = self.query_settled(lambda a: len(a.named("F")) == 3 and all(
            600 <= t.x and t.x + t.width <= 1100 and 300 <= t.y and t.y + t.height <= 600
            for t in a.targets if t.name.startswith("F")))
        self.hints(count=len({(t.x, t.y, t.width, t.height) for t in answer.targets}))
        self.choose(app, labels(answer)["F2"], LEFT_CLICK, expect="clicked F2")

    def test_controls_scrolled_out_of_view_get_no_label(self):
        app = self.open(4, "Scrolled", "--buttons", "1", "--scrolled", "40")
        # How many rows the scrolled area shows depends on the height Sway tiles it to.
        self.wait_laid_out(app)
        answer = self.query_settled(lambda a: len(a.named("S")) > 3)
        shown = answer.named("S")
        self.assertLess(len(shown), 40)
        self.hints(count=len(answer.targets))
        last = max(shown, key=lambda n: int(n[1:]))
        self.choose(app, labels(answer)[last], LEFT_CLICK, expect=f"clicked {last}")

    def test_an_application_without_accessibility_is_looked_for_in_the_screen_image(self):
        app = self.open(3, "Quiet", extra_env={"NO_AT_BRIDGE": "1"})
        # Drawn before the capture: an empty window gives vision nothing (the pointer, which
        # headless Sway draws into the image, is not labelled). Laid out at its tile's size is
        # not yet on screen: the dark text of each of the three buttons (B1 to B3, side by side
        # in the window's top left) must show, which the pointer alone cannot fake.
        self.wait_laid_out(app)
        rect = next(w["rect"] for w in self.windows() if w["name"] == app.title)
        buttons = [[(rect["x"] + x, rect["y"] + y) for y in range(40) for x in range(x0, x0 + 50)]
                   for x0 in (0, 60, 125)]
        drawn = lambda shot: all(any(max(shot.pixel(x, y)) < 100 for x, y in button)
                                 for button in buttons)
        self.assertTrue(drawn(self.desktop.wait_for_screenshot("quiet-drawn", drawn)),
                        "the window's buttons never showed")
        mark = self.daemon.err.mark()
        status, out, err = self.client("hints")
        self.assertEqual((status, out), (0, ""), err)
        found = self.daemon.wait_log("vision found", start=mark)
        self.assertIsNotNone(found, "the daemon did not look at the screen")
        self.assertIn("in 1 windows", found)
        self.assertIsNotNone(self.daemon.wait_log("labelling controls output=", start=mark))

    def test_a_stopped_application_costs_the_others_the_deadline_and_the_daemon_serves_on(self):
        alive = self.open(3, "Alive", "--buttons", "3", "--name-prefix", "A")
        stopped = self.open(4, "Stopped", "--buttons", "3", "--name-prefix", "Z")
        # Stopped while a configure of Sway's is still unanswered, the window could be left out
        # of the tree's visible windows; both first take the size of their tiles.
        self.wait_laid_out(alive)
        self.wait_laid_out(stopped)
        self.query_settled(lambda a: len(a.targets) == 6)
        os.kill(stopped.pid, signal.SIGSTOP)
        try:
            answer = self.query()
            self.assertEqual(answer.named(), ["A1", "A2", "A3"])
            mark = self.daemon.err.mark()
            started = time.monotonic()
            self.hints(count=3)
            self.assertLess(time.monotonic() - started, DEADLINE_MS / 1000 + 3)
            self.assertIsNotNone(self.daemon.wait_log(
                'skipped windows past the deadline: "Stopped"', start=mark))
            self.choose(alive, labels(answer)["A2"], LEFT_CLICK, expect="clicked A2")
            # Still serving: another query while the first one's calls are unanswered, once the
            # clicked application is idle again (a loaded machine may keep it busy past the
            # deadline with its redraw).
            self.query_settled(lambda a: a.named() == ["A1", "A2", "A3"])
            self.hints(count=3)
            self.assertEqual(self.client("cancel")[:2], (0, ""))
        finally:
            os.kill(stopped.pid, signal.SIGCONT)

    def test_cancel_during_the_query_ends_it_and_late_replies_are_ignored(self):
        self.open(3, "Waiting", "--buttons", "2")
        stopped = self.open(3, "Frozen", "--buttons", "2", "--name-prefix", "Z")
        self.query_settled(lambda a: len(a.targets) == 4)
        os.kill(stopped.pid, signal.SIGSTOP)
        resumed = False
        try:
            mark = self.daemon.err.mark()
            hints = subprocess.Popen([required_env("TARVIK_EXECUTABLE"), "hints"],
                                     env=self.desktop.env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            self.assertIsNotNone(self.daemon.wait_log("asking for controls", start=mark))
            self.assertEqual(self.client("cancel")[:2], (0, ""))
            out, err = hints.communicate(timeout=CLIENT_TIMEOUT)
            self.assertNotEqual(hints.returncode, 0, (out, err))
            os.kill(stopped.pid, signal.SIGCONT)
            resumed = True
            # The stopped application answers the daemon's calls in order; once it has answered
            # a query of its own, the daemon has had the late replies too.
            self.assertEqual(self.query_settled(lambda a: len(a.targets) == 4).named(),
                             ["B1", "B2", "Z1", "Z2"])
            fence = self.log_fence_index()
            late = [l for l in self.daemon.err.lines()[mark:fence]
                    if "labelling controls" in l or "hint query done" in l]
            self.assertEqual(late, [])
        finally:
            if not resumed:
                os.kill(stopped.pid, signal.SIGCONT)

    def log_fence_index(self):
        mark = self.daemon.err.mark()
        self.assertEqual(self.client("cancel")[:2], (0, ""))
        found = self.daemon.wait_log('received IPC command="Cancel"', start=mark)
        self.assertIsNotNone(found)
        return self.daemon.err.lines().index(found, mark)

    def settled_labels(self, mark):
        """After hints(): how the labels came to be ("asked", "confirmed" or "relabelled"), once
        keys act on what the applications say now."""
        summary = self.daemon.wait_log("hint query:", start=mark)
        self.assertIsNotNone(summary)
        if "remembered" not in summary:
            return "asked"
        found = self.daemon.wait_log(
            lambda l: "remembered controls confirmed" in l or "labelling them again" in l,
            start=mark)
        self.assertIsNotNone(found, "the remembered labels were never checked")
        if "confirmed" in found:
            return "confirmed"
        at = self.daemon.err.lines().index(found, mark)
        self.assertIsNotNone(self.daemon.wait_log("labelling controls output=", start=at + 1))
        return "relabelled"

    def remembered_hints(self, count):
        """hints() until an answer comes from what the daemon remembers: an application may
        report a control's place once more after its first query (GTK 3 when it loses the
        keyboard to the overlay), which makes the daemon forget the window that once."""
        for _ in range(5):
            mark = self.daemon.err.mark()
            self.hints(count=count)
            if "windows remembered" in self.daemon.wait_log("hint query:", start=mark):
                return mark
            self.settled_labels(mark)
            self.client("cancel")
        self.fail("no request was answered from what the daemon remembered")

    def test_remembered_labels_come_back_and_never_act_on_a_scrolled_away_place(self):
        app = self.open(3, "Remembered", "--buttons", "1", "--scrolled", "40")
        self.wait_laid_out(app)
        before = self.query_settled(lambda a: len(a.named("S")) > 3)
        count = len(before.targets)
        mark = self.daemon.err.mark()
        self.hints(count=count)
        self.assertEqual(self.settled_labels(mark), "asked")
        self.client("cancel")
        # Nothing changed: the same labels at once, confirmed by the application, and the
        # keys typed meanwhile act.
        mark = self.remembered_hints(count)
        shown = before.named("S")
        last = max(shown, key=lambda n: int(n[1:]))
        self.choose(app, labels(before)[last], LEFT_CLICK, expect=f"clicked {last}")
        self.assertEqual(self.settled_labels(mark), "confirmed")
        # The pointer rests on the last visible row: scrolling there moves every row up,
        # which GTK does not always announce.
        self.assertEqual(self.client("scroll", "down", "--step", "5")[:2], (0, ""))
        after = self.query_settled(lambda a: a.named("S") != shown)
        self.assertNotEqual(after.named("S"), shown)
        mark = self.daemon.err.mark()
        self.hints(count=len(after.targets))
        self.assertIn(self.settled_labels(mark), ("asked", "relabelled"))
        target = max(after.named("S"), key=lambda n: int(n[1:]))
        self.choose(app, labels(after)[target], LEFT_CLICK, expect=f"clicked {target}")

    def test_an_event_from_the_application_forgets_its_windows(self):
        app = self.open(3, "Growing", "--buttons", "2", "--reveal", "Extra")
        answer = self.query_settled(lambda a: len(a.targets) == 3)
        self.hints(count=3)
        self.client("cancel")
        # The overlay took the keyboard from the window and gave it back: focus changes move no
        # control, so the window is remembered.
        mark = self.remembered_hints(3)
        self.assertEqual(self.settled_labels(mark), "confirmed")
        self.client("cancel")
        # A new button, in the same window at the same place: only the application's event
        # tells, and the next request asks afresh.
        mark = app.out.mark()
        self.hints(count=3)
        self.choose(app, labels(answer)["More"], LEFT_CLICK, expect="clicked More")
        self.assertIsNotNone(app.out.wait_for("revealed Extra", start=mark))
        grown = self.query_settled(lambda a: len(a.targets) == 4)
        mark = self.daemon.err.mark()
        self.hints(count=4)
        self.assertEqual(self.settled_labels(mark), "asked")
        self.choose(app, labels(grown)["Extra"], LEFT_CLICK, expect="clicked Extra")

    def test_refinement_inside_a_control(self):
        app = self.open(3, "Pad", "--buttons", "1", "--pad", "P")
        answer = self.query_settled(lambda a: len(a.targets) == 2)
        pad = next(t for t in answer.targets if t.role != "push button")
        cell = grid.Cell("HEADLESS-1", labels(answer)[pad.name], pad.x, pad.y, pad.width,
                         pad.height)
        child = grid.cell_at(grid.child_level(grid.Settings(), cell, 1, (1280, 720)),
                             pad.x + pad.width - 30, pad.y + pad.height - 20)
        self.hints(count=2)
        line = self.choose(app, cell.label, DESCEND, *child.label, LEFT_CLICK, expect="pressed P")
        x, y = child.target()
        self.assertEqual(line, f"pressed P {x - pad.x} {y - pad.y}")


if __name__ == "__main__":
    unittest.main()
