"""A Sway whose outputs really present: Sway on its X11 backend inside Xvfb.

Headless Sway 1.7 answers every wp_presentation feedback with `discarded`, and a Sway nested on
the Wayland backend inside it passes the discards on. On the X11 backend Sway shows each frame
through the X Present extension and reports its completion as the presentation time (Xvfb
completes them on its own 60 Hz clock), so clients get `presented` events. Only the benches use
it; it offers what bench/daemon_timing.py uses of tests/e2e/harness.Desktop.
"""

import os
import pwd
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import harness

USER = "tarvik-e2e"  # Sway refuses to run as root (tests/e2e/headless-sway makes the user)
OUTPUT = "X11-1"


class PresentingDesktop(harness.Desktop):
    output = OUTPUT

    def __init__(self, log_dir, extra_config=()):
        self._log_dir = log_dir
        self._stopped = False
        self._xvfb = None
        self._sway = None
        self.runtime_dir = tempfile.mkdtemp(prefix="tarvik-x11.")
        os.chmod(self.runtime_dir, 0o700)
        runtime = Path(self.runtime_dir)
        try:
            self._start(runtime, extra_config)
        except BaseException:
            self.stop()
            raise

    def _start(self, runtime, extra_config):
        read, write = os.pipe()
        # Large enough for the largest output the benches use; Xvfb picks a free display.
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "3840x2160x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=open(runtime / "xvfb.log", "wb"))
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start: " + (runtime / "xvfb.log").read_text())
        display = ":" + number
        config = runtime / "sway.conf"
        config.write_text(f"output {OUTPUT} resolution 1280x720 position 0 0\n"
                          "default_border none\ndefault_floating_border none\n"
                          "xwayland disable\n"
                          'for_window [app_id="tarvik-probe"] fullscreen enable\n' +
                          "".join(line + "\n" for line in extra_config))
        config.chmod(0o644)
        runas, home = [], os.environ.get("HOME", "/tmp")
        if os.getuid() == 0:
            user = pwd.getpwnam(USER)
            shutil.chown(runtime, user.pw_uid, user.pw_gid)
            runas = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                     "--init-groups"]
            home = user.pw_dir
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_RUNTIME_DIR": str(runtime), "DISPLAY": display, "WLR_BACKENDS": "x11",
               "WLR_RENDERER": "pixman"}
        self._sway = subprocess.Popen([*runas, "sway", "-c", str(config)], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=open(runtime / "sway.log", "wb"))
        self.pid = self._sway.pid
        deadline = time.monotonic() + harness.START_TIMEOUT
        while time.monotonic() < deadline:
            if self._sway.poll() is not None:
                raise RuntimeError("Sway on X11 exited:\n" + (runtime / "sway.log").read_text())
            sockets = [p for p in runtime.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(runtime.glob(f"sway-ipc.*.{self.pid}.sock"))
            if sockets and ipc:
                self.wayland_display = sockets[0].name
                self.swaysock = str(ipc[0])
                return
            time.sleep(0.05)
        raise RuntimeError("Sway on X11 did not create its sockets")

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        for process in (self._sway, self._xvfb):
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self._log_dir is not None:
            for name in ("sway.log", "xvfb.log"):
                source = Path(self.runtime_dir) / name
                if source.exists():
                    shutil.copy(source, Path(self._log_dir) / f"presenting-{name}")
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
