"""tarvik hints on real applications from Debian's packages, on headless Sway with a private
session bus: Chromium and Firefox on the tests' own page, LibreOffice Writer with its GTK 3
plugin, a Qt 5 main window, Mousepad (GTK 3 with a menu bar) and GNOME Calculator (GTK 4).

Each test starts its application and a daemon of its own, reads the controls the hint source
reports (hint_query.cpp) until they settle, and clicks through the daemon's labels: the click
must have its visible effect, and where the application says where it was clicked (the page and
the Qt window do), land at the control's centre. The session's accessibility switch starts off:
the daemon turns it on when it starts, before any hints request."""

import json
import subprocess
import time
import unittest
from pathlib import Path

import real_apps
from a11y import SharedDesktopTest, label_places
from harness import CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, Daemon, required_env
from real_apps import APP_START_TIMEOUT

HERE = Path(__file__).resolve().parent
PAGE = (HERE / "pages" / "controls.html").as_uri()
QT_WINDOW = HERE / "apps" / "qt_window.py"
# Applications that have just started may take long to answer on a loaded machine; the
# deadline is not what these tests are about.
DEADLINE_MS = 5000
# How far from the control's centre a click may land: toolkits round half pixels either way.
CENTRE_SLACK = 2


class RealApplicationsTest(SharedDesktopTest):
    def setUp(self):
        self.switch(False)

    def switch(self, on):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.a11y.Status", "IsEnabled", f"<{'true' if on else 'false'}>"],
                       env=self.env(), check=True, capture_output=True, timeout=CLIENT_TIMEOUT)

    def start_daemon(self):
        daemon = Daemon(self.desktop, self.log_dir,
                        f"[hints]\ndeadline_ms = {DEADLINE_MS}\n",
                        env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address},
                        name=f"daemon-{self._testMethodName}")
        self.addCleanup(daemon.stop)
        self.assertIsNotNone(daemon.wait_log("daemon started", START_TIMEOUT),
                             "the daemon did not start")
        return daemon

    def launch(self, start, title_has, *args):
        """Starts a real application and waits until Sway shows a window whose title holds
        `title_has`; the application is stopped with everything it started when the test ends."""
        app = start(self.env(), self.log_dir, *args)
        self.addCleanup(self.close_real, app, title_has)
        deadline = time.monotonic() + APP_START_TIMEOUT
        while not any(title_has in t for t in self.window_titles()):
            if time.monotonic() > deadline or app.popen.poll() not in (None, 0):
                self.fail(f"{app.name} showed no window with {title_has!r}: {app.log_tail()}")
            time.sleep(0.1)
        return app

    def close_real(self, app, title_has):
        app.stop()
        deadline = time.monotonic() + EVENT_TIMEOUT
        while time.monotonic() < deadline and any(title_has in t for t in self.window_titles()):
            time.sleep(0.05)

    def settled(self, predicate):
        """The hint source's answer once it holds `predicate` and stays the same."""
        answer = self.query_settled(predicate, deadline=DEADLINE_MS)
        self.assertTrue(predicate(answer), f"the controls never settled: {answer.targets}")
        return answer

    def find(self, answer, role, name):
        found = [t for t in answer.targets if t.role == role and t.name == name]
        self.assertEqual(len(found), 1, f"{role} {name!r} in {answer.targets}")
        return found[0]

    def client(self, *args):
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def click_label(self, daemon, answer, target, settle=None):
        """tarvik hints --action left, then the label the daemon gives `target`. The
        daemon's query may see a control come or go that `answer` did not (a browser's bar
        sliding in): then the labels are left, and the controls asked for again until both see
        the same."""
        for attempt in range(3):
            places = label_places(answer)
            label = places[(target.x, target.y, target.width, target.height)]
            mark = daemon.err.mark()
            self.client("hints", "--action", "left")
            line = daemon.wait_log("labelling controls output=", start=mark)
            self.assertIsNotNone(line)
            self.assertIsNotNone(daemon.wait_log("keyboard focus entered", start=mark),
                                 "the overlay never took the keyboard")
            if f"count={len(places)}" in line:
                break
            self.assertLess(attempt, 2, f"the daemon labels other controls: {line}")
            self.client("cancel")
            answer = self.settled(settle or (lambda a: True))
            same = [t for t in answer.targets if (t.role, t.name) == (target.role, target.name)]
            self.assertTrue(same, f"{target} is gone: {answer.targets}")
            target = min(same, key=lambda t: abs(t.x - target.x) + abs(t.y - target.y))
        self.keyboard.type(label)
        # The action done, the mode ends and the overlay lets the keyboard go.
        self.assertIsNotNone(daemon.wait_log("keyboard focus left", start=mark),
                             f"the label {label} of {target} did not act")

    def wait_title(self, predicate, what):
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            titles = self.window_titles()
            found = next((t for t in titles if predicate(t)), None)
            if found is not None:
                return found
            if time.monotonic() > deadline:
                self.fail(f"no window title shows {what}: {titles}")
            time.sleep(0.05)

    def assert_at_centre(self, x, y, width, height, what):
        self.assertLessEqual(abs(x - width // 2), CENTRE_SLACK, f"{what}: x {x} of {width}")
        self.assertLessEqual(abs(y - height // 2), CENTRE_SLACK, f"{what}: y {y} of {height}")

    def click_on_page(self, daemon, answer, target, element_id):
        before = None
        for attempt in range(2):
            self.click_label(daemon, answer, target)
            title = self.wait_title(
                lambda t: t.startswith(f"clicked {element_id} ") and t != before,
                f"a click on {element_id}")
            before = title
            x, y, w, h = map(int, title.split()[2:6])
            centred = (abs(x - w // 2) <= CENTRE_SLACK and abs(y - h // 2) <= CENTRE_SLACK)
            if centred or attempt == 1:
                break
            # A browser on a loaded machine may still lay its page out after two equal answers
            # (seen once in three runs on Chromium, 6 pixels sideways). Only a page that has
            # moved since is a reason to try again; where the control is still where it was,
            # the label was wrong.
            now = self.settled(lambda a: True)
            moved = [t for t in now.targets if (t.role, t.name) == (target.role, target.name)]
            if not moved or repr(moved[0]) == repr(target):
                break
            self.client("cancel")
            answer, target = now, moved[0]
        self.assert_at_centre(x, y, w, h, f"{target} ({title!r})")

    def web_page_is_labelled_and_clicked(self, start, title_has):
        daemon = self.start_daemon()
        self.launch(start, title_has, PAGE)
        # Until the page shows, white to the output's far corner. A browser names its window,
        # and its page answers through the accessibility tree, before it first commits a frame
        # of the size Sway tiled it to; until then Sway places its surface by its first frame,
        # and Chromium clicked then took the click 6 pixels right of the pointer.
        _, _, _, width, height = self.output
        corner = (width - 4, height - 4)
        shot = self.desktop.wait_for_screenshot(
            "page-shown", lambda s: s.pixel(*corner) == (255, 255, 255), timeout=APP_START_TIMEOUT)
        self.assertEqual(shot.pixel(*corner), (255, 255, 255), f"{title_has} never showed its page")
        answer = self.settled(lambda a: any(t.name == "Delta link" for t in a.targets))
        self.click_on_page(daemon, answer, self.find(answer, "push button", "Bravo"), "b")
        self.click_on_page(daemon, answer, self.find(answer, "link", "Delta link"), "d")
        # The browser's own controls are labelled too, above the page.
        reload = self.find(answer, "push button", "Reload")
        self.assertLess(reload.y, self.find(answer, "push button", "Bravo").y)

    def test_chromium_page_and_toolbar(self):
        self.web_page_is_labelled_and_clicked(real_apps.chromium, "Chromium")

    def test_firefox_page_and_toolbar(self):
        self.web_page_is_labelled_and_clicked(real_apps.firefox, "Firefox")

    def test_qt_main_window_started_after_the_daemon_turned_the_switch_on(self):
        daemon = self.start_daemon()
        self.assertIsNotNone(daemon.wait_log("turned the session's accessibility switch on"))
        app = self.launch(real_apps.qt_window, "QtMain", QT_WINDOW, "QtMain")
        answer = self.settled(lambda a: len(a.targets) == 12)
        self.assertEqual(sorted(t.name for t in answer.targets if t.role == "menu item"),
                         ["Edit", "File", "View"])
        for name, role in (("Q5", "push button"), ("Copy", "push button")):
            with self.subTest(name=name):
                mark = len(app.lines())
                self.click_label(daemon, answer, self.find(answer, role, name))
                line = app.wait_for(lambda l: l.startswith(f"clicked {name} "), mark)
                self.assertIsNotNone(line, f"{name} saw no click: {app.lines()[mark:]}")
                x, y, w, h = map(int, line.split()[2:6])
                self.assert_at_centre(x, y, w, h, name)
        mark = len(app.lines())
        self.click_label(daemon, answer, self.find(answer, "menu item", "Edit"))
        self.assertIsNotNone(app.wait_for(lambda l: l == "menu Edit", mark), "no menu opened")

    def test_libreoffice_writer_toolbar_and_menu_bar(self):
        daemon = self.start_daemon()
        self.launch(real_apps.libreoffice_writer, "LibreOffice Writer")
        answer = self.settled(lambda a: any(t.name == "Bold" for t in a.targets) and
                              any(t.name == "Help" for t in a.targets))
        menus = [t for t in answer.targets if t.role == "menu"]
        self.assertEqual([t.name for t in menus][:3], ["File", "Edit", "View"])
        self.assertIn("Help", [t.name for t in menus])
        # One label per entry: the menu bar LibreOffice keeps hidden beside GTK's adds none.
        self.assertEqual(len(menus), len({t.name for t in menus}))
        new = next(t for t in answer.targets if t.name == "New" and t.role == "push button")
        bar = max(t.y + t.height for t in menus)
        self.assertGreaterEqual(new.y, bar, f"the New button {new} is not below the menu bar")
        self.click_label(daemon, answer, new)
        self.wait_title(lambda t: t.startswith("Untitled 2"), "a second document")

    def test_mousepad_menu_bar_started_before_the_daemon_with_the_switch_off(self):
        self.launch(real_apps.mousepad, "Mousepad")
        daemon = self.start_daemon()
        answer = self.settled(lambda a: any(t.name == "Help" for t in a.targets))
        menus = [t.name for t in answer.targets if t.role == "menu"]
        self.assertEqual(menus[:2], ["File", "Edit"])
        self.click_label(daemon, answer, self.find(answer, "menu", "File"))
        # The open menu's entries are showing now, and left out: GTK 3 gives their places in
        # the pop-up, not in the window.
        answer = self.settled(lambda a: "left out a pop-up menu entry" in self.last_log)
        self.assertEqual([t for t in answer.targets if t.role == "menu item"], [])
        self.assertIn("File", [t.name for t in answer.targets if t.role == "menu"])

    def test_gnome_calculator_gtk4(self):
        daemon = self.start_daemon()
        self.launch(real_apps.gnome_calculator, "Calculator")
        answer = self.settled(lambda a: any(t.name == "7 7" for t in a.targets))
        display = next(t for t in answer.targets if t.role == "text")

        def shown(shot):
            return [shot.pixel(x, y) for y in range(display.y, display.y + display.height, 2)
                    for x in range(display.x, display.x + display.width, 2)]

        before = shown(self.desktop.screenshot("before"))
        self.click_label(daemon, answer, self.find(answer, "push button", "7 7"))
        # The display shows the digit: its part of the screen changes.
        after = self.desktop.wait_for_screenshot("after", lambda s: shown(s) != before)
        self.assertNotEqual(shown(after), before, "the calculator's display did not change")


if __name__ == "__main__":
    unittest.main()
