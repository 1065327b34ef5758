"""Accessibility fixtures for the end-to-end tests: a private session bus (whose org.a11y.Bus
service starts the accessibility bus on demand), the GTK test windows of apps/controls.py, the
hint source run on its own (hint_query.cpp) and pointer clicks through Sway's seat commands.

A desktop and its bus are shared by the tests of a class (see SharedDesktopTest); each test
opens and closes its own windows, so no test sees another's."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, Desktop, Keyboard, Process,
                     required_env)

HERE = Path(__file__).resolve().parent
CONTROLS = HERE / "apps" / "controls.py"
# python3-gi is installed for the system interpreter; the one first on PATH may lack it.
SYSTEM_PYTHON = "/usr/bin/python3"
# GTK 4 starts much faster without trying for a GL context the headless compositor lacks.
GTK4_ENV = {"GSK_RENDERER": "cairo"}
# The queries' deadline where the deadline is not what a test is about: on a loaded machine an
# application that has just been focused or moved may take longer than a person's 300 ms to
# answer, and its window would be skipped. The tests of the deadline pass their own.
QUERY_DEADLINE_MS = 3000


class SessionBus(Process):
    """dbus-daemon --session in the foreground; `address` is its address."""

    def __init__(self, env, log_dir):
        super().__init__("session-bus", ["dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"], env, log_dir)
        line = self.out.wait_for(lambda l: l.startswith("unix:"), START_TIMEOUT)
        if line is None:
            raise RuntimeError("the session bus did not start")
        self.address = line.strip()


class App(Process):
    """One controls.py window; waits until it is mapped."""

    def __init__(self, env, log_dir, gtk, title, *args, extra_env=None):
        env = dict(env, **(GTK4_ENV if gtk == 4 else {}), **(extra_env or {}))
        super().__init__(f"app-{title}", [SYSTEM_PYTHON, str(CONTROLS), "--gtk", str(gtk),
                                          "--title", title, *args], env, log_dir)
        self.title = title
        if self.out.wait_for(f"ready {title}", START_TIMEOUT) is None:
            self.stop()
            raise RuntimeError(f"window {title} did not open: {self.err.lines()[-5:]}")


class Target:
    def __init__(self, line):
        _, x, y, w, h, rest = line.split(" ", 5)
        self.x, self.y, self.width, self.height = int(x), int(y), int(w), int(h)
        self.role, self.name = rest.split("|", 1)

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return f"{self.role}|{self.name}@{self.x},{self.y},{self.width}x{self.height}"


class Answer:
    """One query's printed answer: targets, or the reason for none, and its time."""

    def __init__(self, lines):
        self.targets = [Target(l) for l in lines if l.startswith("target ")]
        empty = [l for l in lines if l.startswith("empty ")]
        self.empty_reason = empty[0][len("empty "):] if empty else None
        done = [l for l in lines if l.startswith("done ")]
        self.microseconds = int(done[0].split()[2]) if done else None

    def named(self, prefix=""):
        return sorted(t.name for t in self.targets if t.name.startswith(prefix))

    def find(self, name):
        found = [t for t in self.targets if t.name == name]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} targets named {name!r} in {self.targets}")
        return found[0]


def label_places(answer):
    """{(x, y, width, height): label} as the daemon labels the controls of `answer`: reading
    order of the rectangles, the shortest label length for the count."""
    import grid
    rects = sorted({(t.y, t.x, t.width, t.height) for t in answer.targets})
    length = 1
    while 26 ** length < len(rects):
        length += 1
    return {(x, y, w, h): grid.label(i, length) for i, (y, x, w, h) in enumerate(rects)}


def labels(answer):
    """{control name: label} as the daemon labels the controls of `answer`."""
    places = label_places(answer)
    return {t.name: places[(t.x, t.y, t.width, t.height)] for t in answer.targets}


class SharedDesktopTest(unittest.TestCase):
    """A headless Sway with a keyboard and a pointer device, and a session bus, shared by the
    tests of the class. Every window a test opens is closed when it ends."""

    output = ("HEADLESS-1", 0, 0, 1280, 720)

    @classmethod
    def setUpClass(cls):
        base = Path(os.environ.get("TARVIK_E2E_LOGS",
                                   tempfile.gettempdir() + "/tarvik-e2e-logs"))
        cls.log_dir = base / cls.__name__
        shutil.rmtree(cls.log_dir, ignore_errors=True)
        cls.log_dir.mkdir(parents=True, exist_ok=True)
        cls._class_cleanups = []
        try:
            cls.desktop = Desktop(cls.log_dir)
            cls._class_cleanups.append(cls.desktop.stop)
            cls.keyboard = Keyboard(cls.desktop.env(), cls.log_dir, with_pointer=True)
            cls._class_cleanups.append(cls.keyboard.stop)
            cls.bus = SessionBus(cls.desktop.env(), cls.log_dir)
            cls._class_cleanups.append(cls.bus.stop)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        while cls._class_cleanups:
            cls._class_cleanups.pop()()

    def env(self, **extra):
        return self.desktop.env(DBUS_SESSION_BUS_ADDRESS=self.bus.address, **extra)

    def open(self, gtk, title, *args, extra_env=None):
        app = App(self.env(), self.log_dir, gtk, title, *args, extra_env=extra_env)
        self.addCleanup(self.close, app)
        # GTK 4 says it is mapped before Sway has the window; commands aimed at it wait.
        self.wait_window(title)
        return app

    def wait_window(self, title):
        """Waits until Sway shows a window titled `title`."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while title not in self.window_titles():
            if time.monotonic() > deadline:
                self.fail(f"Sway never showed window {title}")
            time.sleep(0.02)

    def client(self, *args):
        """Runs the tarvik client: its status, standard output and standard error."""
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def wait_laid_out(self, app):
        """Waits until `app` says its window has the size Sway gives it: what it lays out from
        then on is what stays on screen."""
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            rect = next((w["window_rect"] for w in self.windows() if w["name"] == app.title),
                        None)
            sizes = [l for l in app.out.lines() if l.startswith("size ")]
            if rect and sizes and sizes[-1] == f"size {rect['width']} {rect['height']}":
                return
            if time.monotonic() > deadline:
                self.fail(f"{app.title} never reached Sway's size {rect}: {sizes[-3:]}")
            time.sleep(0.02)

    def close(self, app):
        app.stop()
        # Wait until Sway has let the window go, so the next test starts on an empty output.
        deadline = time.monotonic() + EVENT_TIMEOUT
        while time.monotonic() < deadline and app.title in self.window_titles():
            time.sleep(0.02)

    def window_titles(self):
        return [w["name"] for w in self.windows()]

    def windows(self):
        """Sway's window nodes (those with a client process)."""
        import json
        tree = json.loads(self.desktop.swaymsg("-t", "get_tree", "-r"))
        titles, pending = [], [tree]
        while pending:
            node = pending.pop()
            if node.get("pid"):
                titles.append(node)
            pending += node.get("nodes", []) + node.get("floating_nodes", [])
        return titles

    def query(self, *args, deadline=QUERY_DEADLINE_MS):
        """Runs one query of the hint source: an Answer."""
        import subprocess
        name, x, y, w, h = self.output
        done = subprocess.run([required_env("TARVIK_E2E_HINT_QUERY"), name, str(x), str(y),
                               str(w), str(h), "--deadline", str(deadline), *args],
                              capture_output=True, text=True, env=self.env(),
                              timeout=CLIENT_TIMEOUT)
        with (self.log_dir / "queries.log").open("a") as log:
            log.write(done.stdout + done.stderr)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.last_log = done.stderr
        return Answer(done.stdout.splitlines())

    def query_until(self, predicate, *args, deadline=QUERY_DEADLINE_MS):
        """Queries again until `predicate(answer)` holds: applications register their trees
        some time after their windows show. Returns the last answer."""
        limit = time.monotonic() + EVENT_TIMEOUT
        while True:
            answer = self.query(*args, deadline=deadline)
            if predicate(answer) or time.monotonic() > limit:
                return answer
            time.sleep(0.05)

    def query_settled(self, predicate, *args, deadline=300):
        """query_until `predicate` holds for two answers running with the same targets in the
        same places: the applications have finished laying themselves out."""
        previous = [None]

        def settled(answer):
            places = [repr(t) for t in answer.targets]
            same, previous[0] = places == previous[0], places
            return same and predicate(answer)

        return self.query_until(settled, *args, deadline=deadline)

    def click(self, app, x, y):
        """Clicks at (x, y) in the output with Sway's seat cursor; True once `app` says it
        saw a click or focus."""
        mark = app.out.mark()
        for command in (f"cursor set {x} {y}", "cursor press button1",
                        "cursor release button1"):
            self.desktop.swaymsg("seat", "seat0", *command.split())
        return app.out.wait_for(lambda l: l.split(" ")[0] in ("clicked", "focused", "toggled"),
                                EVENT_TIMEOUT, start=mark)
