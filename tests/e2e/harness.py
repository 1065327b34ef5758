"""End-to-end harness: a headless Sway desktop, the test keyboard and pointer probe, and the
daemon under test, each started and stopped by the test itself.

Every process a test starts is registered for clean-up (terminate, bounded wait, kill), so
nothing outlives the test even when it fails. Logs (Sway's, the daemon's standard error, the
probe's and the keyboard's output, screenshots) are written into a per-test folder under
$TARVIK_E2E_LOGS; the folder is deleted when the test passes (unless TARVIK_E2E_KEEP_LOGS is
set) and kept when it fails.
"""

import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
HEADLESS_SWAY = HERE / "headless-sway"

# Bounds for every wait; a slow shared machine gets generous ones, a hang still ends.
START_TIMEOUT = 20.0
EVENT_TIMEOUT = 10.0
CLIENT_TIMEOUT = 10.0
# How long an ended process's output may take to be read to its end.
STREAM_TIMEOUT = 5.0


def required_env(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (run the tests through ctest)")
    return value


class LineReader:
    """Collects the lines of one stream of a child process on a thread, so tests can wait
    for a line without blocking forever."""

    def __init__(self, stream, log_path):
        self._lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._log = open(log_path, "w", encoding="utf-8", errors="replace")
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            self._log.write(line + "\n")
            self._log.flush()
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()
        self._log.close()

    def lines(self):
        with self._cond:
            return list(self._lines)

    def mark(self):
        """Position to pass as `start` to wait_for, to only look at lines arriving later."""
        with self._cond:
            return len(self._lines)

    def wait_for(self, predicate, timeout=EVENT_TIMEOUT, start=0):
        """The first line at index >= start that satisfies predicate (a callable or a
        substring); None when the timeout passes or the stream ends without one."""
        if isinstance(predicate, str):
            text = predicate
            predicate = lambda line: text in line  # noqa: E731
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self._lines):
                    if predicate(self._lines[index]):
                        return self._lines[index]
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._closed:
                    return None
                self._cond.wait(remaining)

    def join(self, timeout):
        """Waits until the stream has been read to its end and the log file is closed; False
        when something still holds the stream open after timeout."""
        self._thread.join(timeout)
        return not self._thread.is_alive()


class Desktop:
    """One headless Sway session (see headless-sway)."""

    def __init__(self, log_dir, extra_config=()):
        args = [str(HEADLESS_SWAY), "start"]
        for line in extra_config:
            args += ["--extra", line]
        done = subprocess.run(args, capture_output=True, text=True, timeout=START_TIMEOUT + 10)
        if done.returncode != 0:
            raise RuntimeError(f"headless Sway did not start: {done.stderr.strip()}")
        values = dict(line.split("=", 1) for line in done.stdout.split() if "=" in line)
        self.runtime_dir = values["XDG_RUNTIME_DIR"]
        self.wayland_display = values["WAYLAND_DISPLAY"]
        self.swaysock = values["SWAYSOCK"]
        self.pid = int(values["SWAY_PID"])
        self._log_dir = log_dir
        self._stopped = False

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "WAYLAND_DISPLAY": self.wayland_display,
            "SWAYSOCK": self.swaysock,
        }
        env.update(extra)
        return env

    def alive(self):
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        # A dead but unreaped child of a non-reaping init still answers kill 0.
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().split()[2] != "Z"
        except OSError:
            return False

    def swaymsg(self, *args, check=True):
        done = subprocess.run(["swaymsg", "-s", self.swaysock, *args], capture_output=True,
                              text=True, env=self.env(), timeout=CLIENT_TIMEOUT)
        if check and done.returncode != 0:
            raise RuntimeError(f"swaymsg {' '.join(args)} failed: {done.stdout}{done.stderr}")
        return done.stdout

    def outputs(self):
        return json.loads(self.swaymsg("-t", "get_outputs", "-r"))

    def screenshot(self, name, output="HEADLESS-1"):
        """A grim capture of one output, kept in the log folder as PPM; returns Image."""
        path = Path(self._log_dir) / f"{name}.ppm"
        subprocess.run(["grim", "-o", output, "-t", "ppm", str(path)], check=True,
                       env=self.env(), timeout=CLIENT_TIMEOUT, capture_output=True)
        return Image.read_ppm(path)

    def wait_for_screenshot(self, name, predicate, output="HEADLESS-1", timeout=EVENT_TIMEOUT):
        """Screenshots until one satisfies predicate, or the last one when timeout passes: a
        client's commit shows at the compositor's next frame, not at once."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(name, output)
            if predicate(shot) or time.monotonic() > deadline:
                return shot
            time.sleep(0.05)

    def kill(self, sig):
        os.kill(self.pid, sig)

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        subprocess.run([str(HEADLESS_SWAY), "stop", self.runtime_dir, "--keep-logs",
                        str(self._log_dir)], capture_output=True, timeout=30)


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def read_ppm(path):
        data = Path(path).read_bytes()
        # P6 header: magic, width, height, maxval, each separated by white space.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        pos += 1
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError(f"unexpected image format in {path}")
        return Image(int(fields[1]), int(fields[2]), data[pos:])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


class Process:
    """A child process with its stdout and stderr collected line by line."""

    # Whether stop fails on a sanitizer report in the standard error: the sanitizer build
    # reports leaks at exit, which for most processes is the test's clean-up, where nothing
    # else would look at the output.
    check_sanitizer_reports = False

    def __init__(self, name, args, env, log_dir, stdin=subprocess.DEVNULL):
        self.name = name
        self.popen = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        self.out = LineReader(self.popen.stdout, Path(log_dir) / f"{name}.stdout")
        self.err = LineReader(self.popen.stderr, Path(log_dir) / f"{name}.stderr")
        self._stopped = False

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit status once the process has ended and both its streams are read to the
        end, so out.lines() and err.lines() hold all it wrote; None while it still runs after
        timeout."""
        try:
            status = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._drain()
        return status

    def _drain(self):
        # The pipes end when the last holder of their write ends exits: the process itself,
        # unless it left a child behind. That child would make the output incomplete, so it is
        # an error rather than a silent partial read.
        for reader, stream in ((self.out, "stdout"), (self.err, "stderr")):
            if not reader.join(STREAM_TIMEOUT):
                raise RuntimeError(f"{self.name} ended but its {stream} stayed open for "
                                   f"{STREAM_TIMEOUT:.0f} s")

    def stop(self, sig=signal.SIGTERM, timeout=5.0):
        """Ends the process (sig, then SIGKILL after timeout) and reads its output to the end;
        once only, so the clean-up's call after a test's own does nothing."""
        if self._stopped:
            return
        self._stopped = True
        if self.popen.poll() is None:
            try:
                self.popen.send_signal(sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=timeout)
        if self.popen.stdin:
            try:
                self.popen.stdin.close()
            except OSError:
                pass
        try:
            self._drain()
        finally:
            for reader, stream in ((self.out, self.popen.stdout), (self.err, self.popen.stderr)):
                # Closing a pipe under a reader still in readline would break the reader.
                if reader.join(0):
                    stream.close()
        if self.check_sanitizer_reports:
            self.assert_no_sanitizer_report()

    def assert_no_sanitizer_report(self):
        lines = self.err.lines()
        reports = [n for n, line in enumerate(lines) if "Sanitizer" in line]
        if reports:
            raise AssertionError(f"{self.name} reported:\n" +
                                 "\n".join(lines[max(reports[0] - 5, 0):][:60]))


class Keyboard(Process):
    """The persistent virtual keyboard (keyboard.c)."""

    def __init__(self, env, log_dir, with_pointer=False, layout=None, variant=None, group=None,
                 name="keyboard"):
        args = [required_env("TARVIK_E2E_KEYBOARD")] + (["--pointer"] if with_pointer else [])
        if layout is not None:
            args += ["--layout", layout]
        if variant is not None:
            args += ["--variant", variant]
        if group is not None:
            args += ["--group", str(group)]
        super().__init__(name, args, env, log_dir, stdin=subprocess.PIPE)
        if self.out.wait_for("ready", START_TIMEOUT) is None:
            raise RuntimeError("the virtual keyboard did not start")

    def send(self, command):
        mark = self.out.mark()
        self.popen.stdin.write((command + "\n").encode())
        self.popen.stdin.flush()
        answer = self.out.wait_for(lambda l: l == "ok" or l.startswith("error"), EVENT_TIMEOUT,
                                   start=mark)
        if answer != "ok":
            raise RuntimeError(f"keyboard command {command!r} failed: {answer}")

    def tap(self, key):
        self.send(f"tap {key}")

    def down(self, key):
        self.send(f"down {key}")

    def up(self, key):
        self.send(f"up {key}")

    def type(self, text):
        for ch in text:
            self.tap(ch)

    def unplug(self):
        self.popen.stdin.close()
        self.wait(EVENT_TIMEOUT)


class Probe(Process):
    """The pointer probe (probe.c), fullscreen on the output it opens on."""

    def __init__(self, env, log_dir, width=1280, height=720, args=(), name="probe"):
        super().__init__(name, [required_env("TARVIK_E2E_PROBE"), *args], env, log_dir,
                         stdin=subprocess.PIPE)
        # Shown, not only configured: a screenshot taken from now on has the probe in it.
        if self.out.wait_for(f"shown {width} {height}", START_TIMEOUT) is None:
            raise RuntimeError(f"the {name} was not shown at {width}x{height}")


class Daemon(Process):
    check_sanitizer_reports = True

    def __init__(self, desktop, log_dir, config_text=None, extra_args=(), name="daemon",
                 env=None):
        home = Path(log_dir) / f"{name}-home"
        home.mkdir(parents=True, exist_ok=True)
        args = [required_env("TARVIK_EXECUTABLE"), "--log-level", "debug", "daemon"]
        if config_text is not None:
            config = home / "config.toml"
            config.write_text(config_text)
            args += ["--config", str(config)]
        args += list(extra_args)
        env = desktop.env(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"), **(env or {}))
        # A variable given as None is left out of the daemon's environment.
        env = {key: value for key, value in env.items() if value is not None}
        super().__init__(name, args, env, log_dir)

    def wait_log(self, text, timeout=EVENT_TIMEOUT, start=0):
        return self.err.wait_for(text, timeout, start)


class DesktopTest(unittest.TestCase):
    """Base class: a fresh desktop per test, everything cleaned up, logs kept on failure."""

    extra_sway_config = ()
    # Start the persistent keyboard before anything else: the headless seat has no keyboard
    # until one is plugged in, and the daemon needs one.
    with_keyboard = True
    # Plug in a pointer device of the tests' own (for runs without the daemon's).
    with_pointer_device = False

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        problems = len(result.failures) + len(result.errors)
        base = Path(os.environ.get("TARVIK_E2E_LOGS", tempfile.gettempdir() + "/tarvik-e2e-logs"))
        self.log_dir = base / self.id().split(".", 1)[-1]
        shutil.rmtree(self.log_dir, ignore_errors=True)
        self.log_dir.mkdir(parents=True, exist_ok=True)
        super().run(result)
        # TARVIK_E2E_KEEP_LOGS=1 keeps them after a pass too, for reading sanitizer reports of
        # daemons the tests stopped.
        passed = len(result.failures) + len(result.errors) == problems
        if passed and not os.environ.get("TARVIK_E2E_KEEP_LOGS"):
            shutil.rmtree(self.log_dir, ignore_errors=True)
        elif not passed:
            print(f"\nlogs kept in {self.log_dir}")
        return result

    def setUp(self):
        self.desktop = Desktop(self.log_dir, self.extra_sway_config)
        self.addCleanup(self.desktop.stop)
        self.keyboard = None
        if self.with_keyboard:
            self.keyboard = self.start(Keyboard, self.desktop.env(), self.log_dir,
                                       self.with_pointer_device)

    def start(self, kind, *args, **kwargs):
        process = kind(*args, **kwargs)
        self.addCleanup(process.stop)
        return process

    def start_daemon(self, config_text=None, extra_args=(), name="daemon", wait=True, env=None):
        daemon = self.start(Daemon, self.desktop, self.log_dir, config_text, extra_args, name,
                            env)
        if wait and daemon.wait_log("daemon started", START_TIMEOUT) is None:
            daemon.stop()
            self.fail(f"{name} did not start:\n" + "\n".join(daemon.err.lines()[-20:]))
        return daemon

    def start_probe(self, **kwargs):
        return self.start(Probe, self.desktop.env(), self.log_dir, **kwargs)

    def log_fence(self, daemon):
        """Sends a cancel through the daemon's socket and waits for its log line: every line the
        daemon logged before it handled the request has been read then, so a line that is not
        there was not logged. Use it where ending the mode changes nothing."""
        mark = daemon.err.mark()
        status, out, err = self.client("cancel")
        self.assertEqual((status, out), (0, ""), err)
        found = daemon.wait_log('received IPC command="Cancel"', start=mark)
        self.assertIsNotNone(found, "the daemon never logged the cancel")
        return daemon.err.lines().index(found, mark)

    def client(self, *args):
        """Runs one tarvik client command: (exit status, stdout, stderr)."""
        done = subprocess.run([required_env("TARVIK_EXECUTABLE"), *args], capture_output=True,
                              text=True, env=self.desktop.env(), timeout=CLIENT_TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def socket_path(self):
        display = re.sub(r"[^A-Za-z0-9_-]", "_", self.desktop.wayland_display)
        return Path(self.desktop.runtime_dir) / f"tarvik-{display}.sock"

    def raw_request(self, text):
        """Sends one raw request line and returns the decoded answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(CLIENT_TIMEOUT)
            s.connect(str(self.socket_path()))
            s.sendall(text.encode() + b"\n")
            answer = b""
            while chunk := s.recv(8192):
                answer += chunk
        return json.loads(answer)

    def assert_socket_mode(self, mode):
        st = os.stat(self.socket_path())
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), mode)


# ---- Compositors nested in the headless Sway -----------------------------------------------
#
# phoc and Mir run as one fullscreen window of a headless Sway (each test has its own Sway, so
# nested outputs never tile). Keys reach them the way a user's would: the test keyboard is
# plugged into Sway, which gives the nested compositor's window the keyboard. Clients (the
# probe, the daemon, the tarvik client) connect to the nested compositor's own socket.

# Every nested compositor window is the only xdg-shell window on its Sway.
NESTED_SWAY_CONFIG = ('for_window [shell="xdg_shell"] fullscreen enable',)


def _wait_for_socket(process, path, what, timeout=START_TIMEOUT):
    """Waits (polling, bounded) until `path` is a socket; fails with the process's log when it
    does not appear or the process ends first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if Path(path).is_socket():
            return
        if not process.running():
            break
        time.sleep(0.05)
    log = "\n".join((process.out.lines() + process.err.lines())[-30:])
    raise RuntimeError(f"{what} did not create {path}:\n{log}")


class NestedCompositor(Process):
    """phoc or Mir inside the Sway session `host`; `socket` is the name clients connect to."""

    def __init__(self, name, args, host, log_dir, socket, extra_env):
        env = host.env(HOME=str(Path(log_dir) / f"{name}-home"), **extra_env)
        env.pop("SWAYSOCK", None)
        Path(env["HOME"]).mkdir(parents=True, exist_ok=True)
        super().__init__(name, args, env, log_dir)
        self.socket = socket
        try:
            _wait_for_socket(self, Path(host.runtime_dir) / socket, name)
        except Exception:
            self.stop()
            raise


def start_phoc(host, log_dir):
    """phoc on the wlroots Wayland backend (its headless backend has no seat). It names its
    socket itself, the first free wayland-N, and says which on its standard output."""
    config = Path(log_dir) / "phoc.ini"
    config.write_text("[core]\nxwayland=false\n")
    process = Process("phoc", ["phoc", "-C", str(config)],
                      host.env(HOME=str(log_dir), WLR_BACKENDS="wayland",
                               WLR_RENDERER="pixman"), log_dir)
    said = "Running compositor on wayland display '"
    line = process.out.wait_for(said, START_TIMEOUT)
    if line is None:
        process.stop()
        raise RuntimeError("phoc did not start:\n" + "\n".join(process.err.lines()[-30:]))
    process.socket = line.split(said, 1)[1].rstrip("'")
    try:
        _wait_for_socket(process, Path(host.runtime_dir) / process.socket, "phoc")
    except Exception:
        process.stop()
        raise
    return process


# The wlroots protocols Mir 2.12 can offer beyond its defaults, all of them: what a session
# that runs layer-shell clients would enable.
MIR_EXTENSIONS = ("zwlr_layer_shell_v1", "zwlr_virtual_pointer_manager_v1",
                  "zwlr_screencopy_manager_v1", "zwp_input_method_manager_v2",
                  "zwp_virtual_keyboard_manager_v1", "zwlr_foreign_toplevel_manager_v1")


def start_mir(host, log_dir, socket="tarvik-mir"):
    """miral-shell on Mir's Wayland platform; WAYLAND_DISPLAY names its own socket.

    miral-shell opens with a splash: an untitled fullscreen window of its own, kept above every
    other window and given the keyboard, for about three seconds. Until it closes, every pointer
    event (the daemon's virtual pointer's too) goes to the splash and the windows under it see
    none. The shell report logs the splash window's creation and destruction; the compositor is
    ready once it is gone."""
    args = ["miral-shell", "--platform-display-libs", "mir:wayland",
            "--wayland-host", host.wayland_display,
            "--add-wayland-extensions", ":".join(MIR_EXTENSIONS), "--shell-report=log"]
    env = {"WAYLAND_DISPLAY": socket}
    mir = NestedCompositor("mir", args, host, log_dir, socket, env)
    splash = re.compile(r'created freestyle surface\[(0x[0-9a-f]+)\] "" ')
    try:
        created = mir.out.wait_for(splash.search, START_TIMEOUT)
        gone = created and mir.out.wait_for(
            f"destroying freestyle surface[{splash.search(created).group(1)}]", START_TIMEOUT)
        if not gone:
            raise RuntimeError("Mir's splash window did not come and go:\n" +
                               "\n".join(mir.out.lines()[-30:] + mir.err.lines()[-10:]))
    except Exception:
        mir.stop()
        raise
    return mir


class NestedDesktop:
    """What the tests see of a nested compositor: the environment of its clients (no
    SWAYSOCK: the daemon must find its way with the protocols alone) and its host's outputs
    for screenshots."""

    def __init__(self, host, compositor):
        self.host = host
        self.compositor = compositor
        self.runtime_dir = host.runtime_dir
        self.wayland_display = compositor.socket
        self.swaysock = None

    def env(self, **extra):
        env = self.host.env()
        env.pop("SWAYSOCK", None)
        env["WAYLAND_DISPLAY"] = self.wayland_display
        env.update(extra)
        return env

    def alive(self):
        return self.host.alive() and self.compositor.running()

    def screenshot(self, name, output="HEADLESS-1"):
        return self.host.screenshot(name, output)

    def wait_for_screenshot(self, name, predicate, output="HEADLESS-1", timeout=EVENT_TIMEOUT):
        return self.host.wait_for_screenshot(name, predicate, output, timeout)

    def stop(self):
        self.compositor.stop()


class NestedDesktopTest(DesktopTest):
    """A DesktopTest whose clients run inside `start_nested` (start_phoc or start_mir) nested in
    the headless Sway; self.host is the Sway, self.desktop the nested compositor."""

    extra_sway_config = NESTED_SWAY_CONFIG
    start_nested = None

    def setUp(self):
        super().setUp()
        self.host = self.desktop
        compositor = type(self).start_nested(self.host, self.log_dir)
        self.addCleanup(compositor.stop)
        self.desktop = NestedDesktop(self.host, compositor)


# ---- KWin, truly headless ------------------------------------------------------------------
#
# kwin_wayland --virtual with a private runtime directory and a private session bus. It runs
# from a copy of its binary: the installed one carries a file capability, which blocks exec in
# a container. KWin gives its fake input only to programs named by a desktop file that lists it
# (X-KDE-Wayland-Interfaces); the daemon's comes from dist/tarvik-daemon.desktop with the Exec
# line pointing at the program under test, the test keyboard gets one of its own.

SOURCE_DIR = HERE.parent.parent
KWIN_SOCKET = "tarvik-kwin"


def daemon_program():
    """The daemon program the tarvik under test hands `daemon` to."""
    program = os.environ.get("TARVIK_E2E_DAEMON_PROGRAM")
    if program:
        return program
    return str(Path(required_env("TARVIK_EXECUTABLE")).resolve().parent / "tarvik-daemon")


def write_grant(applications, name, exec_line, interfaces="org_kde_kwin_fake_input"):
    applications.mkdir(parents=True, exist_ok=True)
    (applications / f"{name}.desktop").write_text(
        "[Desktop Entry]\nType=Application\n"
        f"Name={name}\nExec={exec_line}\nNoDisplay=true\n"
        f"X-KDE-Wayland-Interfaces={interfaces}\n")


class KWinDesktop:
    """One kwin_wayland --virtual session with its own bus, 1280x720 at `scale`."""

    def __init__(self, log_dir, scale=None):
        self._log_dir = Path(log_dir)
        self.runtime_dir = tempfile.mkdtemp(prefix="tarvik-kwin.")
        os.chmod(self.runtime_dir, 0o700)
        runtime = Path(self.runtime_dir)
        self.wayland_display = KWIN_SOCKET
        self.swaysock = None
        self._processes = []
        home = runtime / "home"
        applications = home / ".local/share/applications"
        daemon_grant = (SOURCE_DIR / "dist/tarvik-daemon.desktop").read_text().replace(
            "Exec=/usr/libexec/tarvik/tarvik-daemon", f"Exec={daemon_program()}")
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "tarvik-daemon.desktop").write_text(daemon_grant)
        write_grant(applications, "tarvik-e2e-keyboard", required_env("TARVIK_E2E_KEYBOARD"))
        self._session_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/bus",
        }
        try:
            self._start(runtime, scale)
        except Exception:
            self.stop()
            raise

    def _start(self, runtime, scale):
        bus = Process("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               f"--address=unix:path={runtime}/bus", "--print-address=1"],
                      self._session_env, self._log_dir)
        self._processes.append(bus)
        if bus.out.wait_for("unix:path=", START_TIMEOUT) is None:
            raise RuntimeError("the session bus did not start")
        # KWin looks the grants up in the service cache; building it first keeps a slow first
        # build from racing the daemon's connection.
        subprocess.run(["kbuildsycoca5", "--noincremental"], env=self._session_env,
                       capture_output=True, timeout=START_TIMEOUT, check=True)
        binary = runtime / "kwin_wayland"
        shutil.copyfile("/usr/bin/kwin_wayland", binary)
        os.chmod(binary, 0o755)
        args = [str(binary), "--virtual", "--width", "1280", "--height", "720",
                "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                "--socket", KWIN_SOCKET]
        if scale is not None:
            args += ["--scale", str(scale)]
        env = dict(self._session_env,
                   QT_LOGGING_RULES="KWIN_UTILS.debug=true;kwin_core.debug=true")
        kwin = Process("kwin", args, env, self._log_dir)
        self._processes.append(kwin)
        self.kwin = kwin
        _wait_for_socket(kwin, runtime / KWIN_SOCKET, "kwin_wayland")

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "WAYLAND_DISPLAY": self.wayland_display,
            "DBUS_SESSION_BUS_ADDRESS": self._session_env["DBUS_SESSION_BUS_ADDRESS"],
        }
        env.update(extra)
        return env

    def alive(self):
        return all(p.running() for p in self._processes)

    def kill(self, sig):
        self.kwin.popen.send_signal(sig)

    def stop(self):
        for process in reversed(self._processes):
            process.stop()
        self._processes = []
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


class KWinDesktopTest(DesktopTest):
    """A DesktopTest on KWin instead of Sway; `kwin_scale` is the --scale of its output."""

    kwin_scale = None

    def setUp(self):
        self.desktop = KWinDesktop(self.log_dir, self.kwin_scale)
        self.addCleanup(self.desktop.stop)
        self.keyboard = self.start(Keyboard, self.desktop.env(), self.log_dir)
