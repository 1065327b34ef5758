#!/usr/bin/python3
"""Makes the stored captures that the vision tests and benchmark read: real windows on a headless
Sway (1280x720, scale 1), each saved as NAME.png beside this file, with NAME.controls holding
what the accessibility tree says about the same window:

    window X Y WIDTH HEIGHT          the window's area in the image
    control X Y WIDTH HEIGHT ROLE|NAME   one line per control the hint source reports

Not a test: run it by hand when the captures must be made again, with the build's hint query
program:

    TARVIK_E2E_HINT_QUERY=build/tests/e2e/tarvik_e2e_hint_query tests/vision/capture.py
"""

import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import real_apps  # noqa: E402
from a11y import SharedDesktopTest  # noqa: E402
from harness import CLIENT_TIMEOUT  # noqa: E402
from real_apps import APP_START_TIMEOUT  # noqa: E402

PAGE = (HERE.parent / "e2e" / "pages" / "controls.html").as_uri()
ARTICLE = (HERE / "pages" / "article.html").as_uri()
SETTINGS = (HERE / "pages" / "settings.html").as_uri()


class Capture(SharedDesktopTest):
    def save(self, name, title_has, expect):
        answer = self.query_settled(lambda a: len(a.targets) >= expect, deadline=5000)
        window = next(w for w in self.windows() if title_has in (w.get("name") or ""))
        rect = window["rect"]
        png = HERE / f"{name}.png"
        subprocess.run(["grim", "-o", "HEADLESS-1", "-t", "png", "-l", "9", str(png)],
                       check=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        lines = [f"window {rect['x']} {rect['y']} {rect['width']} {rect['height']}"]
        lines += [f"control {t.x} {t.y} {t.width} {t.height} {t.role}|{t.name}"
                  for t in answer.targets]
        (HERE / f"{name}.controls").write_text("\n".join(lines) + "\n")

    def launch(self, start, title_has, *args):
        app = start(self.env(), self.log_dir, *args)
        self.addCleanup(app.stop)
        deadline = time.monotonic() + APP_START_TIMEOUT
        while not any(title_has in t for t in self.window_titles()):
            self.assertLess(time.monotonic(), deadline, app.log_tail())
            time.sleep(0.1)
        return app

    def switch_on(self):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.a11y.Status", "IsEnabled", "<true>"],
                       env=self.env(), check=True, capture_output=True, timeout=CLIENT_TIMEOUT)

    def test_gtk3(self):
        app = self.open(3, "vision-gtk3", "--buttons", "9", "--columns", "3", "--entry", "Name",
                        "--check", "Agree")
        self.wait_laid_out(app)
        self.save("gtk3", "vision-gtk3", 11)

    def test_gtk4_calculator(self):
        self.switch_on()
        self.launch(real_apps.gnome_calculator, "Calculator")
        self.save("gtk4-calculator", "Calculator", 20)

    def test_chromium_page(self):
        self.switch_on()
        self.launch(real_apps.chromium, "ready", PAGE)
        self.save("chromium-page", "ready", 6)

    def test_firefox_page(self):
        self.switch_on()
        self.launch(real_apps.firefox, "ready", PAGE)
        self.save("firefox-page", "ready", 6)

    def test_chromium_article(self):
        self.switch_on()
        self.launch(real_apps.chromium, "article", ARTICLE)
        self.save("chromium-article", "article", 12)

    def test_chromium_settings(self):
        self.switch_on()
        self.launch(real_apps.chromium, "settings", SETTINGS)
        self.save("chromium-settings", "settings", 10)


if __name__ == "__main__":
    unittest.main()
