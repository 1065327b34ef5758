"""The daemon's accessibility hint source against real GTK 3 and GTK 4 windows on headless
Sway and a private session bus: which controls it finds, that their rectangles are where the
controls are (a click at a target's centre reaches that control), scope, floating windows with
client-side decorations, scrolled-away controls, applications without accessibility, a stopped
application and cancel."""

import os
import signal
import subprocess
import time
import unittest

from pathlib import Path

from a11y import SYSTEM_PYTHON, SharedDesktopTest
from harness import EVENT_TIMEOUT, START_TIMEOUT, Process

NONSENSE = Path(__file__).resolve().parent / "apps" / "nonsense_app.py"

BUTTONS = ["B1", "B2", "B3", "B4", "B5", "B6"]


class SourceTest(SharedDesktopTest):
    def assert_inside(self, targets, left, right):
        for t in targets:
            self.assertTrue(left <= t.x and t.x + t.width <= right, f"{t} not in [{left}, {right})")

    def test_tiled_gtk3_and_gtk4_windows_give_their_controls_where_they_are(self):
        gtk3 = self.open(3, "Three", "--buttons", "6", "--entry", "E3", "--check", "C3")
        gtk4 = self.open(4, "Four", "--buttons", "6", "--entry", "E4", "--check", "C4")
        answer = self.query_until(lambda a: len(a.targets) >= 16)
        self.assertIsNone(answer.empty_reason)
        # Sway tiles the first window on the left half, the second on the right.
        left = [t for t in answer.targets if t.x < 640]
        right = [t for t in answer.targets if t.x >= 640]
        self.assertEqual(sorted(t.name for t in left if t.role == "push button"), BUTTONS)
        self.assertEqual(sorted(t.name for t in right if t.role == "push button"), BUTTONS)
        self.assertEqual([t.role for t in left if t.role not in ("push button",)],
                         ["text", "check box"])
        self.assertEqual([t.role for t in right if t.role not in ("push button",)],
                         ["text", "check box"])
        self.assert_inside(left, 0, 640)
        self.assert_inside(right, 640, 1280)
        # A click at a target's centre reaches that control, in either toolkit.
        for app, targets in ((gtk3, left), (gtk4, right)):
            for name in ("B2", "B6"):
                target = next(t for t in targets if t.name == name)
                with self.subTest(app=app.title, control=name):
                    self.assertEqual(self.click(app, *target.centre), f"clicked {name}")
            field = next(t for t in targets if t.role == "text")
            with self.subTest(app=app.title, control="text field"):
                self.assertIn(self.click(app, *field.centre), ("focused E3", "focused E4"))

    def test_window_scope_takes_the_focused_window_only(self):
        self.open(3, "Left", "--buttons", "3", "--name-prefix", "L")
        self.open(4, "Right", "--buttons", "3", "--name-prefix", "R")
        both = self.query_until(lambda a: len(a.targets) >= 6)
        self.assertEqual(both.named(), ["L1", "L2", "L3", "R1", "R2", "R3"])
        self.desktop.swaymsg('[title="Left"] focus')
        left = self.query("--scope", "window")
        self.assertEqual(left.named(), ["L1", "L2", "L3"])
        self.desktop.swaymsg('[title="Right"] focus')
        right = self.query("--scope", "window")
        self.assertEqual(right.named(), ["R1", "R2", "R3"])

    def test_floating_windows_with_client_side_decorations(self):
        tiled = self.open(3, "Under", "--buttons", "30", "--columns", "10", "--name-prefix", "U")
        for gtk in (3, 4):
            with self.subTest(gtk=gtk):
                title = f"Float{gtk}"
                app = self.open(gtk, title, "--headerbar", "--buttons", "3",
                                "--name-prefix", f"F{gtk}-")
                self.desktop.swaymsg(f'[title="{title}"] floating enable, resize set 500 300, '
                                     "move position 300 200")
                # Until the application has laid itself out at the new size and place: its
                # controls inside the window, the same in two answers running.
                inside = lambda a: len(a.named(f"F{gtk}-")) == 3 and all(  # noqa: E731
                    300 <= t.x and t.x + t.width <= 800 and 200 <= t.y and
                    t.y + t.height <= 500 for t in a.targets if t.name.startswith("F"))
                previous = [None]

                def settled(a):
                    places = [repr(t) for t in a.targets]
                    same, previous[0] = places == previous[0], places
                    return inside(a) and same

                answer = self.query_until(settled)
                for name in ("F{}-1", "F{}-3"):
                    target = answer.find(name.format(gtk))
                    self.assertEqual(self.click(app, *target.centre),
                                     f"clicked {name.format(gtk)}")
                # Tiled controls under the floating window are not labelled; the others are.
                for t in answer.targets:
                    if t.name.startswith("U"):
                        cx, cy = t.centre
                        self.assertFalse(300 <= cx < 800 and 200 <= cy < 500, t)
                self.assertGreater(len(answer.named("U")), 0)
                self.close(app)
        answer = self.query_until(lambda a: "U1" in a.named("U"))
        self.assertIn("U1", answer.named("U"), f"{answer.empty_reason}\n{self.last_log}")
        self.assertEqual(self.click(tiled, *answer.find("U1").centre), "clicked U1")

    def test_controls_scrolled_out_of_view_are_not_labelled(self):
        for gtk in (3, 4):
            with self.subTest(gtk=gtk):
                app = self.open(gtk, f"Scroll{gtk}", "--buttons", "1", "--scrolled", "40")
                answer = self.query_until(lambda a: len(a.named("S")) > 0)
                shown = answer.named("S")
                self.assertGreater(len(shown), 3)
                self.assertLess(len(shown), 40)
                # Rows shown are the first ones, and the last labelled one is really there.
                numbers = sorted(int(n[1:]) for n in shown)
                self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
                last = answer.find(f"S{numbers[-1]}")
                self.assertLessEqual(last.y + last.height, 720)
                self.assertEqual(self.click(app, *last.centre), f"clicked S{numbers[-1]}")
                self.close(app)

    def test_entries_of_an_open_gtk3_menu_are_left_out_and_the_menu_bar_stays(self):
        # GTK 3 gives them at their places inside the pop-up, which no Wayland client knows;
        # More, whose submenu is not open, is a menu like Tools, but in the pop-up.
        app = self.open(3, "Menus", "--buttons", "2", "--menu", "Tools")
        answer = self.query_until(lambda a: "Tools" in a.named())
        tools = answer.find("Tools")
        self.assertEqual(tools.role, "menu")
        mark = app.out.mark()
        x, y = tools.centre
        for command in (f"cursor set {x} {y}", "cursor press button1", "cursor release button1"):
            self.desktop.swaymsg("seat", "seat0", *command.split())
        self.assertIsNotNone(app.out.wait_for("menu Tools shown", EVENT_TIMEOUT, start=mark),
                             "the menu did not open")
        answer = self.query()
        self.assertEqual([t for t in answer.targets if t.role == "menu item"], [])
        self.assertEqual(sorted(answer.named()), ["B1", "B2", "Tools"])
        self.assertIn("left out a pop-up menu entry", self.last_log)

    def test_applications_without_accessibility_give_no_controls(self):
        self.open(3, "Quiet3", extra_env={"NO_AT_BRIDGE": "1"})
        self.open(4, "Quiet4", extra_env={"GTK_A11Y": "none"})
        answer = self.query()
        self.assertEqual(answer.targets, [])
        self.assertEqual(answer.empty_reason, "no accessibility")

    def test_a_stopped_application_costs_the_others_only_the_deadline(self):
        self.open(3, "Alive", "--buttons", "3", "--name-prefix", "A")
        stopped = self.open(4, "Stopped", "--buttons", "3", "--name-prefix", "Z")
        self.query_until(lambda a: len(a.targets) >= 6)
        os.kill(stopped.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            answer = self.query(deadline=300)
            elapsed = time.monotonic() - started
            self.assertEqual(answer.named(), ["A1", "A2", "A3"])
            self.assertGreaterEqual(answer.microseconds, 300_000)
            self.assertLess(answer.microseconds, 450_000)
            self.assertIn('skipped windows past the deadline: "Stopped"', self.last_log)
            self.assertLess(elapsed, 5)
            # Again, with the first query's calls to it still unanswered.
            self.assertEqual(self.query(deadline=300).named(), ["A1", "A2", "A3"])
        finally:
            os.kill(stopped.pid, signal.SIGCONT)
        self.assertEqual(self.query_until(lambda a: len(a.targets) == 6).named(),
                         ["A1", "A2", "A3", "Z1", "Z2", "Z3"])

    def test_only_stopped_applications_are_past_the_deadline(self):
        stopped = self.open(3, "Alone", "--buttons", "2")
        self.query_until(lambda a: len(a.targets) >= 2)
        os.kill(stopped.pid, signal.SIGSTOP)
        try:
            answer = self.query(deadline=200)
        finally:
            os.kill(stopped.pid, signal.SIGCONT)
        self.assertEqual(answer.empty_reason, "every application past the deadline")

    def test_cancel_ends_the_query_without_an_answer(self):
        self.open(3, "Cancelled", "--buttons", "3")
        self.query_until(lambda a: len(a.targets) >= 3)
        from harness import required_env
        name, x, y, w, h = self.output
        done = subprocess.run([required_env("TARVIK_E2E_HINT_QUERY"), name, str(x), str(y),
                               str(w), str(h), "--deadline", "200", "--cancel-after-start"],
                              capture_output=True, text=True, env=self.env(), timeout=10)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(), ["cancelled"])

    def test_a_query_leaves_the_accessibility_switch_on(self):
        self.open(3, "Switch", "--buttons", "1")
        self.query_settled(lambda a: len(a.targets) == 1)
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                               "--object-path", "/org/a11y/bus", "--method",
                               "org.freedesktop.DBus.Properties.Get", "org.a11y.Status",
                               "IsEnabled"], capture_output=True, text=True, env=self.env(),
                              timeout=10)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "(<true>,)"), done.stderr)

    def test_applications_answering_nonsense_cost_bounded_time_and_the_others_are_labelled(self):
        """A parent cycle, 100,000 matches, and places of negative size or far outside the
        window: the query ends within its deadline, each such window gives at most its one
        real control, and a sound application beside them is labelled in full."""
        sound = self.open(3, "Sound", "--buttons", "4", "--name-prefix", "S")
        odd = {}
        for tree in ("cycle", "huge", "places"):
            title = f"Nonsense-{tree}"
            app = Process(title, [SYSTEM_PYTHON, str(NONSENSE), "--title", title, "--tree", tree],
                          self.env(), self.log_dir)
            self.addCleanup(self.close, app)
            app.title = title
            self.assertIsNotNone(app.out.wait_for(f"ready {title}", START_TIMEOUT),
                                 f"{title} did not start: {app.err.lines()[-5:]}")
            odd[tree] = app
        titles = ["Sound"] + [a.title for a in odd.values()]
        answer = self.query_settled(
            lambda a: len(a.named("S")) == 4 and all(t in self.window_titles() for t in titles),
            deadline=2000)
        windows = {w["name"]: w for w in self.windows()}
        self.assertEqual(answer.named("S"), ["S1", "S2", "S3", "S4"])
        for tree in ("cycle", "places"):
            rect = windows[f"Nonsense-{tree}"]["rect"]
            inside = [t for t in answer.targets
                      if rect["x"] <= t.x < rect["x"] + rect["width"] and t.name == "nonsense"]
            # The one real button, 120x40 at 20,20 of the window; nothing else of its tree.
            self.assertEqual([(t.x - rect["x"], t.y - rect["y"], t.width, t.height)
                              for t in inside], [(20, 20, 120, 40)], tree)
        # The huge tree is cut at the walk's bound or the deadline, and the log says which.
        self.assertTrue(f'"Nonsense-huge" (pid {odd["huge"].pid})' in self.last_log or
                        "walked only the first 3000 elements of window title=Nonsense-huge"
                        in self.last_log, self.last_log[-2000:])
        self.assertTrue(sound.running() and all(a.running() for a in odd.values()))

    def test_no_window_on_the_output(self):
        answer = self.query()
        self.assertEqual(answer.empty_reason, "no window on the output")


if __name__ == "__main__":
    unittest.main()
