"""Badges over LibreOffice Writer's toolbars (GTK 3 plugin) on headless Sway with a private
session bus, where labels used to hide the icons they belong to. The same window is labelled
with the badges at the corner and beside; every small control's pixels are compared with the
window before any label was shown."""

import subprocess
import unittest

import real_apps
import test_hints_apps
from a11y import SharedDesktopTest
from harness import CLIENT_TIMEOUT, START_TIMEOUT, Daemon, required_env

BADGE = (0xFF, 0x00, 0xFF)
# Toolbar buttons and menu entries; the larger fields and the document are not what the
# placement is about.
SMALL = 40


def shown(shot):
    """Whether a badge shows on the screenshot (around the toolbars, where most are)."""
    return any(shot.pixel(x, y) == BADGE for y in range(0, 200, 2) for x in range(shot.width))


def config(placement):
    # Opaque badges without an outline, so that a frame's arrival shows as BADGE pixels.
    return (f'[hints]\ndeadline_ms = {test_hints_apps.DEADLINE_MS}\nbadge_placement = "{placement}"\n'
            '[ui]\nbadge_background = "#ff00ffff"\nbadge_border_width = 0\n')


class LibreOfficeBadgesTest(SharedDesktopTest):
    # The real-application tests' helpers (their class itself is not named here, where it
    # would run a second time).
    launch = test_hints_apps.RealApplicationsTest.launch
    close_real = test_hints_apps.RealApplicationsTest.close_real
    settled = test_hints_apps.RealApplicationsTest.settled

    def start_daemon(self, placement):
        daemon = Daemon(self.desktop, self.log_dir, config(placement),
                        env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address},
                        name=f"daemon-{placement}")
        self.addCleanup(daemon.stop)
        self.assertIsNotNone(daemon.wait_log("daemon started", START_TIMEOUT),
                             "the daemon did not start")
        return daemon

    def client(self, *args):
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def labels_over(self, daemon, name, ready):
        """The controls the hint source reports once settled, a screenshot of them without
        labels, and one with the daemon's labels, taken once the daemon labels the same number
        of controls: LibreOffice may still add some (its sidebar's) after settling."""
        for attempt in range(3):
            answer = self.settled(ready)
            count = len({(t.x, t.y, t.width, t.height) for t in answer.targets})
            plain = self.desktop.wait_for_screenshot(f"plain-{name}", lambda s: not shown(s))
            self.assertFalse(shown(plain), "the previous labels never went away")
            mark = daemon.err.mark()
            self.client("hints")
            line = daemon.wait_log("labelling controls output=", start=mark)
            self.assertIsNotNone(line, "the daemon labelled nothing")
            if f"count={count}" in line:
                # A frame is committed whole: once one badge shows, they all do.
                shot = self.desktop.wait_for_screenshot(f"hints-{name}", shown)
                self.assertTrue(shown(shot), "no badge was shown")
                return answer, plain, shot
            self.client("cancel")
        self.fail(f"the daemon kept labelling other controls than the hint source: {line}")

    def test_beside_leaves_most_toolbar_icons_whole_where_the_corner_hid_them_all(self):
        # The first daemon turns the accessibility switch on before LibreOffice starts.
        daemon = self.start_daemon("corner")
        self.launch(real_apps.libreoffice_writer, "LibreOffice Writer")

        def ready(answer):
            return (any(t.name == "Bold" for t in answer.targets) and
                    any(t.name == "Help" for t in answer.targets))

        shares = {}
        for placement in ("corner", "beside"):
            if placement != "corner":
                daemon = self.start_daemon(placement)
            answer, plain, shot = self.labels_over(daemon, placement, ready)
            small = [t for t in answer.targets if t.width <= SMALL and t.height <= SMALL]
            self.assertGreater(len(small), 20, answer.targets)
            shares[placement] = [
                sum(plain.pixel(x, y) != shot.pixel(x, y) for y in range(t.y, t.y + t.height)
                    for x in range(t.x, t.x + t.width)) / (t.width * t.height)
                for t in small]
            self.client("cancel")
            daemon.stop()

        corner, beside = shares["corner"], shares["beside"]
        untouched = {p: sum(s == 0 for s in shares[p]) for p in shares}
        summary = "untouched " + ", ".join(
            f"{p} {untouched[p]} of {len(s)}" for p, s in shares.items()) + "; mean hidden " + \
            ", ".join(f"{p} {sum(s) / len(s):.2f}" for p, s in shares.items())
        # At the corner nearly every icon loses much of its picture; beside, most keep all
        # of it, and on average little of any is drawn over.
        self.assertLessEqual(untouched["corner"] * 4, len(corner), summary)
        self.assertGreater(sum(corner) / len(corner), 0.3, summary)
        self.assertGreaterEqual(untouched["beside"] * 3, len(beside) * 2, summary)
        self.assertLess(sum(beside) / len(beside), 0.2, summary)
        print(f"\nLibreOffice Writer's small controls: {summary}")


if __name__ == "__main__":
    unittest.main()
