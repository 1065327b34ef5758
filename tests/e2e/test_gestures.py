"""Pointer gestures at picked targets, seen by real GTK 3 windows (apps/gestures.py) on headless
Sway: a triple click that selects a line of a text view, drags that select text or move a
scale's knob, and what is left when a drag is abandoned or its daemon is killed. After each case
a plain click must behave as one, which shows that no button is left down.

Where the pointer lands is worked out from the grid rules (grid.py) and the places the window
reports for its words and widgets, never taken from a run."""

import re
import signal
import time
import unittest
from pathlib import Path

import grid
from a11y import SYSTEM_PYTHON, SharedDesktopTest
from a11y import labels as a11y_labels
from harness import (EVENT_TIMEOUT, START_TIMEOUT, Daemon, Keyboard, Process,
                     required_env)

HERE = Path(__file__).resolve().parent
GESTURES = HERE / "apps" / "gestures.py"
OUTPUT = ("HEADLESS-1", 1280, 720)
SETTINGS = grid.Settings()
DESCEND = "Return"
CONFIG = "[hints]\ndeadline_ms = 3000\n[grid]\nrefinement_zoom = 1.0\n"


class GestureApp(Process):
    """One gestures.py window; waits until it is mapped."""

    def __init__(self, env, log_dir, title, part):
        super().__init__(f"app-{title}", [SYSTEM_PYTHON, str(GESTURES), "--title", title,
                                          "--part", part], env, log_dir)
        self.title = title
        if self.out.wait_for(f"ready {title}", START_TIMEOUT) is None:
            self.stop()
            raise RuntimeError(f"window {title} did not open: {self.err.lines()[-5:]}")

    def last(self, kind, start=0):
        """The payload of the last `kind` line from `start` on, or None."""
        found = [l[len(kind) + 1:] for l in self.out.lines()[start:] if l.startswith(kind + " ")]
        return found[-1] if found else None


class GestureTest(SharedDesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.daemon = cls.start_class_daemon("daemon")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_class_daemon(cls, name, config_text=CONFIG, **extra_env):
        home = cls.log_dir / f"{name}-home"
        home.mkdir(parents=True, exist_ok=True)
        config = home / "config.toml"
        config.write_text(config_text)
        env = cls.desktop.env(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                              DBUS_SESSION_BUS_ADDRESS=cls.bus.address, **extra_env)
        daemon = Daemon.__new__(Daemon)
        super(Daemon, daemon).__init__(
            name, [required_env("TARVIK_EXECUTABLE"), "--log-level", "debug", "daemon",
                   "--config", str(config)], env, cls.log_dir)
        cls._class_cleanups.append(daemon.stop)
        if daemon.wait_log("daemon started", START_TIMEOUT) is None:
            raise RuntimeError(f"{name} did not start")
        return daemon

    def tearDown(self):
        self.client("cancel")

    # ---- the window ---------------------------------------------------------------------

    def open_part(self, title, part):
        app = GestureApp(self.env(), self.log_dir, title, part)
        self.addCleanup(self.close, app)
        self.wait_window(title)
        self.wait_laid_out(app)
        return app

    def places(self, app, kind):
        """{name: (x, y)} in output coordinates, from the window's reports after its last size
        and the position Sway gives its content."""
        lines = app.out.lines()
        sized = max(i for i, l in enumerate(lines) if l.startswith("size "))
        node = next(w for w in self.windows() if w["name"] == app.title)
        left = node["rect"]["x"] + node["window_rect"]["x"]
        top = node["rect"]["y"] + node["window_rect"]["y"]
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            lines = app.out.lines()[sized:]
            if "reported" in lines:
                found = {}
                for line in lines[:lines.index("reported")]:
                    parts = line.split(" ")
                    if parts[0] == kind:
                        found[parts[1]] = (left + int(parts[2]), top + int(parts[3]))
                return found
            if time.monotonic() > deadline:
                self.fail(f"{app.title} reported no {kind}")
            time.sleep(0.02)

    # ---- the daemon ---------------------------------------------------------------------

    # What the daemon logs once its keys come in: the overlay's own keyboard focus, or, with
    # the application's focus kept, the input-method grab.
    keys_ready = "keyboard focus entered"

    def open_mode(self, *args):
        mark = self.daemon.err.mark()
        status, out, err = self.client(*args)
        self.assertEqual((status, out), (0, ""), err)
        self.assertIsNotNone(self.daemon.wait_log(self.keys_ready, start=mark),
                             "the daemon never got the keyboard")
        return mark

    def refined(self, x, y):
        """The keys that pick (x, y) through one refinement, and where the pointer lands."""
        root = grid.cell_at(grid.root_level(SETTINGS, [OUTPUT]), x, y)
        child = grid.cell_at(grid.child_level(SETTINGS, root, 1, OUTPUT[1:]), x, y)
        return [*root.label, DESCEND, *child.label], child.target()

    def keys(self, keys):
        for key in keys:
            self.keyboard.tap(key)

    def wait_line(self, app, predicate, start, what):
        line = app.out.wait_for(predicate, EVENT_TIMEOUT, start=start)
        self.assertIsNotNone(line, f"{app.title} never showed {what}; last lines: "
                                   f"{app.out.lines()[-8:]}")
        return line

    def assert_plain_click(self, app, x, y, expect_selection=None):
        """A plain left click at (x, y) through the daemon's own pointer: one press without
        modifiers and its release, so nothing was left down or held."""
        self.desktop.swaymsg("seat", "seat0", "cursor", "set", str(x), str(y))
        mark = app.out.mark()
        self.assertEqual(self.client("click", "left")[0], 0)
        self.wait_line(app, lambda l: l == "release 1", mark, "the plain click's release")
        events = [l for l in app.out.lines()[mark:] if l.split(" ")[0] in
                  ("press", "release", "modifiers")]
        self.assertEqual([e.split(" ")[0] for e in events[:3]], ["press", "modifiers", "release"],
                         events)
        self.assertEqual(events[1], "modifiers -")
        if expect_selection is not None:
            expected = f"selection {expect_selection}".rstrip()
            self.wait_line(app, lambda l: l.rstrip() == expected, mark,
                           f"selection {expect_selection!r}")

    # ---- triple click -------------------------------------------------------------------

    def test_triple_click_selects_the_whole_line(self):
        cases = [
            # (how, the word picked, the line expected)
            ("choose mode key t", "echo", "delta echo foxtrot"),
            ("--action triple-click", "hotel", "golf hotel india"),
        ]
        for how, word, line in cases:
            with self.subTest(how):
                app = self.open_part(f"Triple{word}", "text")
                x, y = self.places(app, "word")[word]
                keys, _ = self.refined(x, y)
                mark = app.out.mark()
                if how.startswith("--action"):
                    self.open_mode("grid", "--action", "triple-click", "--auto-descend",
                                   "--max-depth", "2")
                    self.keys([k for k in keys if k != DESCEND])
                else:
                    self.open_mode("grid")
                    self.keys([*keys, "t"])
                # GTK takes the line's end of line into a line selection.
                self.wait_line(app, lambda l: l in (f"selection {line}", f"selection {line}\\n"),
                               mark, f"the line {line!r} selected")
                presses = [l for l in app.out.lines()[mark:] if l.startswith("press 1 ")]
                self.assertEqual(len(presses), 3, presses)
                # Far enough from the last click that it starts a new count.
                bx, by = self.places(app, "word")["alpha"]
                self.assert_plain_click(app, bx, by, expect_selection="")
                self.close(app)


    # ---- drag ---------------------------------------------------------------------------

    def pick_drag_start(self, app, word):
        """Opens the grid, picks `word` and presses the drag key; returns the app's mark from
        before and the point pressed."""
        x, y = self.places(app, "word")[word]
        keys, point = self.refined(x, y)
        mark = app.out.mark()
        self.open_mode("grid")
        self.keys([*keys, "v"])
        self.wait_line(app, lambda l: l.startswith("press 1 "), mark, "the drag's press")
        return mark, point

    def assert_selection_spans(self, app, mark, first, last, between):
        """The final selection starts inside `first`, ends inside `last` and holds `between`."""
        def spans(line):
            if not line.startswith("selection "):
                return False
            text = line[len("selection "):]
            at = text.find(between)
            if at < 0:
                return False
            head, tail = text[:at], text[at + len(between):]
            return (head.strip() != "" and f"{first} ".endswith(head) and tail.strip() != ""
                    and f" {last}".startswith(tail))
        self.wait_line(app, spans, mark, f"a selection from {first} to {last}")

    def test_a_grid_drag_selects_the_text_between_two_words_with_motion_while_down(self):
        app = self.open_part("DragText", "text")
        mark, start = self.pick_drag_start(app, "bravo")
        x, y = self.places(app, "word")["foxtrot"]
        keys, end = self.refined(x, y)
        self.keys([*keys, "v"])
        self.wait_line(app, lambda l: l == "release 1", mark, "the drop's release")
        lines = app.out.lines()[mark:]
        press = next(i for i, l in enumerate(lines) if l.startswith("press 1 "))
        release = lines.index("release 1")
        motion = {l for l in lines[press:release] if l.startswith("held-motion ")}
        # The travel is in steps, not one jump: toolkits see a drag move.
        self.assertGreaterEqual(len(motion), 5, lines[press:release])
        self.assertEqual(lines[press], f"press 1 {start[0] - self.origin(app)[0]} "
                                       f"{start[1] - self.origin(app)[1]}")
        self.assert_selection_spans(app, mark, "bravo", "foxtrot", "charlie\\ndelta echo")
        bx, by = self.places(app, "word")["india"]
        self.assert_plain_click(app, bx, by, expect_selection="")

    def origin(self, app):
        node = next(w for w in self.windows() if w["name"] == app.title)
        return (node["rect"]["x"] + node["window_rect"]["x"],
                node["rect"]["y"] + node["window_rect"]["y"])

    def test_escape_during_the_drop_pick_releases_where_the_button_went_down(self):
        app = self.open_part("DragEscape", "text")
        mark, _ = self.pick_drag_start(app, "charlie")
        # The drop pick is up and says so before anything else happens.
        self.keyboard.tap("Escape")
        self.wait_line(app, lambda l: l == "release 1", mark, "the release")
        lines = app.out.lines()[mark:]
        self.assertEqual([l for l in lines if l.startswith("held-motion ")], [])
        self.assertIn(app.last("selection", mark) or "", ("",))
        bx, by = self.places(app, "word")["golf"]
        self.assert_plain_click(app, bx, by)

    def test_a_hints_drag_moves_a_scale_knob(self):
        app = self.open_part("DragScale", "scale")
        answer = self.query_settled(lambda a: len(a.targets) == 2)
        names = {t.role: t for t in answer.targets}
        self.assertEqual(sorted(names), ["push button", "slider"], answer.targets)
        labels = a11y_labels(answer)
        mark = app.out.mark()
        self.open_mode("hints", "--action", "drag")
        self.keys(labels[names["slider"].name])
        self.wait_line(app, lambda l: l.startswith("press 1 "), mark, "the press on the knob")
        # The same controls, labelled again, for the drop.
        self.keys(labels[names["push button"].name])
        self.wait_line(app, lambda l: l == "release 1", mark, "the drop's release")
        self.assertEqual(app.last("value", mark), "100")
        far = self.places(app, "place")["far"]
        click_mark = app.out.mark()
        self.assert_plain_click(app, *far)
        self.wait_line(app, lambda l: l == "clicked Far", click_mark, "the plain click")

    def test_a_grid_drag_drops_text_from_one_application_onto_another(self):
        source = self.open_part("DndSource", "source")
        target = self.open_part("DndTarget", "target")
        # The source's window shrank when the target's opened beside it.
        self.wait_laid_out(source)
        start = self.places(source, "place")["source"]
        end = self.places(target, "place")["target"]
        keys, _ = self.refined(*start)
        source_mark, target_mark = source.out.mark(), target.out.mark()
        self.open_mode("grid")
        self.keys([*keys, "v"])
        self.wait_line(source, lambda l: l.startswith("press 1 "), source_mark, "the drag's press")
        keys, _ = self.refined(*end)
        self.keys([*keys, "v"])
        self.wait_line(source, lambda l: l == "drag-begin", source_mark, "a drag-and-drop start")
        self.wait_line(target, lambda l: l == "drag-enter", target_mark, "the drag over it")
        self.wait_line(target, lambda l: l == "dropped payload from DndSource", target_mark,
                       "the dropped text")
        self.wait_line(source, lambda l: l == "drag-end", source_mark, "the drag's end")
        self.assert_plain_click(target, *end)
        self.assert_plain_click(source, *start)

    def test_a_daemon_stopped_during_a_drag_leaves_no_button_down(self):
        cases = [
            # (signal, whether the release comes before the next daemon starts)
            (signal.SIGTERM, True),
            (signal.SIGKILL, False),
        ]
        for signo, released_by_itself in cases:
            with self.subTest(signal=signo.name):
                app = self.open_part(f"Stopped{signo.name}", "text")
                mark, _ = self.pick_drag_start(app, "delta")
                old = type(self).daemon
                old.popen.send_signal(signo)
                old.wait(EVENT_TIMEOUT)
                if released_by_itself:
                    self.wait_line(app, lambda l: l == "release 1", mark, "the release")
                else:
                    self.assertNotIn("release 1", app.out.lines()[mark:])
                start_mark = app.out.mark()
                type(self).daemon = self.start_class_daemon(f"daemon-after-{signo.name}")
                if not released_by_itself:
                    # The start-up release is what lets the button come up.
                    self.wait_line(app, lambda l: l == "release 1", start_mark,
                                   "the next daemon's release")
                bx, by = self.places(app, "word")["india"]
                self.assert_plain_click(app, bx, by)
                self.close(app)


    # ---- clicks with modifiers ----------------------------------------------------------

    def click_row(self, app, row, modifiers=None):
        """Picks `row` in the grid and clicks it with the left-click key, with the test
        keyboard holding `modifiers` (a "mods" word) for that key only; returns the mark."""
        x, y = self.places(app, "place")[row]
        keys, _ = self.refined(x, y)
        mark = app.out.mark()
        self.open_mode("grid")
        self.keys(keys)
        if modifiers:
            self.keyboard.send(f"mods {modifiers}")
        self.keyboard.tap("s")
        self.wait_line(app, lambda l: l == "release 1", mark, f"the click on {row}")
        return mark

    def click_rows(self, app, cases):
        """click_row for each (row, modifiers, selection), checking the modifiers the press
        carries and the selection that follows; the test keyboard lets go after each."""
        for row, modifiers, selection in cases:
            with self.subTest(row=row, modifiers=modifiers):
                mark = self.click_row(app, row, modifiers)
                self.assertEqual(app.last("modifiers", mark), modifiers or "-")
                self.wait_line(app, lambda l: l == f"selected {selection}", mark,
                               f"selection {selection}")
                if modifiers:
                    self.keyboard.send("mods none")

    def test_shift_and_control_clicks_extend_and_add_to_a_list_selection(self):
        app = self.open_part("ModifiedList", "list")
        cases = [
            # (row, modifiers of the test keyboard, modifiers the press must carry, selection)
            ("R2", None, "-", "R2"),
            ("R5", "shift", "shift", "R2,R3,R4,R5"),
            ("R1", "plain click", "-", "R1"),
            ("R4", "control", "control", "R1,R4"),
            ("R3", "plain click", "-", "R3"),
        ]
        for row, modifiers, carried, selection in cases:
            with self.subTest(row=row, modifiers=modifiers):
                if modifiers == "plain click":
                    mark = app.out.mark()
                    self.assert_plain_click(app, *self.places(app, "place")[row])
                else:
                    mark = self.click_row(app, row, modifiers)
                    self.assertEqual(app.last("modifiers", mark), carried)
                    # Released, and so no longer marked as held.
                    self.assertFalse(self.held_modifiers_marker().exists())
                self.wait_line(app, lambda l: l == f"selected {selection}", mark,
                               f"selection {selection}")
                # The test keyboard holds its modifiers through the plain click after a
                # modified one: what the application then sees last is the daemon letting go.
                if modifiers == "plain click":
                    self.keyboard.send("mods none")

    def test_clicks_with_modifiers_also_with_the_applications_focus_kept(self):
        app = self.open_part("KeptFocusList", "list")
        old = type(self).daemon
        old.stop()
        type(self).daemon = self.start_class_daemon(
            "daemon-preserve-focus", CONFIG + "[general]\npreserve_focus = true\n")
        self.keys_ready = "input-method keyboard grab started"
        try:
            self.click_rows(app, (("R2", None, "R2"), ("R4", "shift", "R2,R3,R4"),
                                  ("R1", "control", "R1,R2,R3,R4")))
            # Since those clicks the daemon's keyboard stands in while each grab starts. Kept
            # plugged in past that, it would hide the user's keyboard going away, and the mode
            # would never end.
            mark = self.open_mode("mouse")
            self.keyboard.unplug()
            try:
                self.assertIsNotNone(
                    self.daemon.wait_log("input-method keyboard grab released", start=mark),
                    "the mode outlived the keyboard")
            finally:
                type(self).keyboard = Keyboard(self.desktop.env(), self.log_dir,
                                               with_pointer=True, name="keyboard-after-unplug")
                self._class_cleanups.append(self.keyboard.stop)
        finally:
            type(self).daemon.stop()
            type(self).daemon = self.start_class_daemon("daemon-after-preserve-focus")

    def held_modifiers_marker(self):
        """Where the daemon marks modifiers as held: beside its socket."""
        display = re.sub(r"[^A-Za-z0-9-]", "_", self.desktop.wayland_display)
        return Path(self.desktop.runtime_dir) / f"tarvik-{display}.held-modifiers"

    def carried_by_a_plain_click(self, app, row):
        """The modifiers a `tarvik click left` on `row` carries into the application."""
        self.desktop.swaymsg("seat", "seat0", "cursor", "set",
                             *map(str, self.places(app, "place")[row]))
        mark = app.out.mark()
        self.assertEqual(self.client("click", "left")[0], 0)
        self.wait_line(app, lambda l: l == "release 1", mark, f"the click on {row}")
        return app.last("modifiers", mark)

    def test_modifiers_left_held_by_a_killed_daemon_are_let_go_by_the_next(self):
        # A daemon killed between its Shift and the release leaves a dead client's virtual
        # keyboard with Shift down, here a keyboard of the test's own killed the same way, and
        # the marker it wrote before pressing, or none when it died before that.
        app = self.open_part("KilledHolder", "list")
        marker = self.held_modifiers_marker()
        self.keys_ready = "input-method keyboard grab started"
        cases = [
            # (whether the marker was left, what the next daemon's first plain click carries)
            (False, "shift"),
            (True, "-"),
        ]
        try:
            for marked, carried in cases:
                with self.subTest(marked=marked):
                    holder = Keyboard(self.env(), self.log_dir, name=f"holder-{marked}")
                    self.addCleanup(holder.stop)
                    holder.send("mods shift")
                    self.assertEqual(self.carried_by_a_plain_click(app, "R2"), "shift")
                    holder.popen.send_signal(signal.SIGKILL)
                    holder.wait(EVENT_TIMEOUT)
                    old = type(self).daemon
                    old.popen.send_signal(signal.SIGKILL)
                    old.wait(EVENT_TIMEOUT)
                    if marked:
                        marker.touch()
                    # With the application's focus kept, so that the grab after the start-up
                    # release shows that it still gets its keyboard.
                    type(self).daemon = self.start_class_daemon(
                        f"daemon-after-holder-{marked}",
                        CONFIG + "[general]\npreserve_focus = true\n")
                    self.assertEqual(self.carried_by_a_plain_click(app, "R4"), carried)
                    self.assertFalse(marker.exists())
                    if carried != "-":
                        # Sway let the dead keyboard's Shift stay; the test's keyboard ends it.
                        self.keyboard.send("mods shift")
                        self.keyboard.send("mods none")
                    mark = self.click_row(app, "R1")
                    self.assertEqual(app.last("modifiers", mark), "-")
                    self.wait_line(app, lambda l: l == "selected R1", mark, "selection R1")
        finally:
            marker.unlink(missing_ok=True)
            type(self).daemon.stop()
            type(self).daemon = self.start_class_daemon("daemon-after-holders")

    def test_modified_clicks_through_the_cursor_commands(self):
        # Without a virtual pointer the clicks go through Sway's IPC, another way in than the
        # virtual keyboard's modifiers.
        app = self.open_part("CursorCommandList", "list")
        type(self).daemon.stop()
        type(self).daemon = self.start_class_daemon(
            "daemon-cursor-commands", TARVIK_TEST_HIDE_GLOBALS="zwlr_virtual_pointer_manager_v1")
        try:
            self.click_rows(app, (("R2", None, "R2"), ("R4", "shift", "R2,R3,R4"),
                                  ("R6", "control", "R2,R3,R4,R6")))
        finally:
            type(self).daemon.stop()
            type(self).daemon = self.start_class_daemon("daemon-after-cursor-commands")

    def test_without_a_virtual_keyboard_a_modified_click_says_why_and_clicks_nothing(self):
        app = self.open_part("NoVirtualKeyboard", "list")
        old = type(self).daemon
        old.stop()
        daemon = type(self).daemon = self.start_class_daemon(
            "daemon-without-keyboard", TARVIK_TEST_HIDE_GLOBALS="zwp_virtual_keyboard_manager_v1")
        x, y = self.places(app, "place")["R2"]
        keys, _ = self.refined(x, y)
        mark, log_mark = app.out.mark(), daemon.err.mark()
        self.open_mode("grid")
        self.keys(keys)
        self.keyboard.send("mods shift")
        self.keyboard.tap("s")
        self.keyboard.send("mods none")
        self.assertIsNotNone(daemon.wait_log(
            "tarvik: the compositor offers no virtual keyboard (zwp_virtual_keyboard_v1); "
            "clicks with modifiers are unavailable", start=log_mark))
        self.assertEqual([l for l in app.out.lines()[mark:] if l.startswith("press ")], [])
        self.assert_plain_click(app, x, y)
        daemon.stop()
        type(self).daemon = self.start_class_daemon("daemon-after-no-keyboard")


if __name__ == "__main__":
    unittest.main()
