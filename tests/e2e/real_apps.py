"""Real applications from Debian's packages for the end-to-end tests: each in a process group
of its own (browsers and office suites start helpers that outlive their first process and keep
its output open), its output in a file, stopped with everything it started.

Firefox refuses to run as root in another user's session, which a runtime directory owned by
Sway's user looks like; it gets a runtime directory of its own with a link to Sway's socket."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

# A cold start of a browser or an office suite on a loaded two-core machine.
APP_START_TIMEOUT = 90.0
STOP_TIMEOUT = 10.0


class RealApp:
    def __init__(self, name, args, env, log_dir):
        self.name = name
        self.log_path = Path(log_dir) / f"{name}.log"
        log = open(self.log_path, "wb")
        try:
            self.popen = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            log.close()
        self._stopped = False
        self.cleanups = []

    @property
    def pid(self):
        return self.popen.pid

    def lines(self):
        """What the application wrote so far, whole lines only."""
        try:
            text = self.log_path.read_text(errors="replace")
        except OSError:
            return []
        return text.splitlines() if text.endswith("\n") else text.splitlines()[:-1]

    def wait_for(self, predicate, start=0, timeout=10.0):
        """The first line from `start` on that holds `predicate`, or None after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            found = next((l for l in self.lines()[start:] if predicate(l)), None)
            if found is not None or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def log_tail(self, lines=15):
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""

    def _group_alive(self):
        try:
            os.killpg(self.popen.pid, 0)
        except ProcessLookupError:
            return False
        # Reap the leader so that a zombie does not count as alive.
        self.popen.poll()
        return True

    def stop(self):
        """SIGTERM to the whole group, SIGKILL to what is left after STOP_TIMEOUT; returns once
        no process of the group is left."""
        if self._stopped:
            return
        self._stopped = True
        try:
            self._end_group()
        finally:
            for cleanup in self.cleanups:
                cleanup()

    def _end_group(self):
        for sig, wait in ((signal.SIGTERM, STOP_TIMEOUT), (signal.SIGKILL, STOP_TIMEOUT)):
            try:
                os.killpg(self.popen.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline:
                self.popen.poll()
                try:
                    os.killpg(self.popen.pid, 0)
                except ProcessLookupError:
                    return
                time.sleep(0.05)
        self.popen.wait(timeout=STOP_TIMEOUT)


def chromium(env, log_dir, url):
    profile = tempfile.mkdtemp(prefix="tarvik-chromium-", dir=log_dir)
    return RealApp("chromium", [
        "chromium", "--ozone-platform=wayland", "--force-renderer-accessibility",
        # As root the sandbox cannot start; the tests' own pages need none. --test-type keeps
        # away the bar that warns of it, which would slide in late and move the page.
        "--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--password-store=basic", f"--user-data-dir={profile}", url], env, log_dir)


def firefox(env, log_dir, url):
    profile = tempfile.mkdtemp(prefix="tarvik-firefox-", dir=log_dir)
    # Short: a socket's path must fit in 108 bytes.
    runtime = tempfile.mkdtemp(prefix="tarvik-ff-")
    socket = Path(env["XDG_RUNTIME_DIR"]) / env["WAYLAND_DISPLAY"]
    os.symlink(socket, Path(runtime) / env["WAYLAND_DISPLAY"])
    # Settings that keep a first start quiet: no welcome tabs, no data reporting bar.
    (Path(profile) / "user.js").write_text("\n".join(
        f'user_pref("{k}", {v});' for k, v in [
            ("browser.startup.homepage_override.mstone", '"ignore"'),
            ("datareporting.policy.dataSubmissionEnabled", "false"),
            ("datareporting.policy.firstRunURL", '""'),
            ("browser.aboutwelcome.enabled", "false"),
            ("trailhead.firstrun.didSeeAboutWelcome", "true"),
            ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
            ("browser.shell.checkDefaultBrowser", "false"),
            ("app.update.auto", "false"),
        ]) + "\n")
    env = dict(env, XDG_RUNTIME_DIR=runtime, MOZ_ENABLE_WAYLAND="1", HOME=profile)
    app = RealApp("firefox", ["firefox-esr", "--no-remote", "--new-instance", "--profile",
                              profile, url], env, log_dir)
    app.cleanups.append(lambda: shutil.rmtree(runtime, ignore_errors=True))
    return app


def libreoffice_writer(env, log_dir):
    profile = tempfile.mkdtemp(prefix="tarvik-libreoffice-", dir=log_dir)
    env = dict(env, SAL_USE_VCLPLUGIN="gtk3")
    return RealApp("libreoffice", [
        "libreoffice", f"-env:UserInstallation=file://{profile}", "--writer", "--norestore",
        "--nologo", "--nofirststartwizard"], env, log_dir)


def mousepad(env, log_dir):
    home = tempfile.mkdtemp(prefix="tarvik-mousepad-", dir=log_dir)
    return RealApp("mousepad", ["mousepad", "--disable-server"],
                   dict(env, HOME=home, XDG_CONFIG_HOME=home), log_dir)


def gnome_calculator(env, log_dir):
    home = tempfile.mkdtemp(prefix="tarvik-calculator-", dir=log_dir)
    # Without a GL context on the headless compositor, GTK 4 starts faster with cairo.
    return RealApp("gnome-calculator", ["gnome-calculator"],
                   dict(env, HOME=home, GSK_RENDERER="cairo"), log_dir)


def qt_window(env, log_dir, script, title):
    return RealApp(f"qt-{title}", ["/usr/bin/python3", str(script), "--title", title],
                   dict(env, QT_QPA_PLATFORM="wayland"), log_dir)
