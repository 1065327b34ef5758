"""Clients that hold the daemon's socket without finishing a request, on headless Sway: one idle
connection, a thousand of them, and one trickling its request byte by byte. A normal client is
answered meanwhile in normal time, the silent ones get the timed-out answer at their deadline,
and the keys of a running grid are handled at once."""

import re
import resource
import select
import socket
import threading
import time

from harness import CLIENT_TIMEOUT, EVENT_TIMEOUT, START_TIMEOUT, DesktopTest, Process, \
    required_env

# The daemon's wait for a request line, counted from the connection's acceptance.
READ_DEADLINE = 1.0
SLACK = 5.0
# What a normal command may take here, on a loaded machine (a few ms when quiet). Well below
# the deadline on purpose: a daemon stuck on a silent client would need the rest of that
# client's deadline, nearly all of it here.
NORMAL = 0.5
CAP = 256

TIMED_OUT = (b'{"ok":false,"message":"daemon socket error: Connection timed out '
             b'(os error 110)"}\n')
REJECTED = {"ok": False, "message": "daemon rejected request: protocol version 2 is "
                                    "unsupported; expected 1"}
CROWDED = (f"more than {CAP} clients are waiting on the daemon socket; closing the oldest "
           "connections to make room")
KEY_ARRIVED = re.compile(r"key arrived code=(\d+) pressed=true t_ns=(\d+)")
COMMITTED = re.compile(r"overlay committed output=\S+ size=\d+x\d+ t_ns=(\d+)")


def raise_own_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return soft


def unanswered(sock):
    """True while the daemon has neither written to nor closed the connection."""
    poller = select.poll()
    poller.register(sock, select.POLLIN | select.POLLHUP)
    return not poller.poll(0)


def read_until_closed(socks, timeout):
    """Everything each socket receives until the daemon closes it; None for one still open
    when the timeout passes."""
    answers = {sock.fileno(): b"" for sock in socks}
    by_fd = {sock.fileno(): sock for sock in socks}
    open_fds = set(by_fd)
    poller = select.poll()
    for fd in open_fds:
        poller.register(fd, select.POLLIN | select.POLLHUP)
    deadline = time.monotonic() + timeout
    while open_fds and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            try:
                chunk = by_fd[fd].recv(8192, socket.MSG_DONTWAIT)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                chunk = b""
            if chunk:
                answers[fd] += chunk
            else:
                open_fds.discard(fd)
                poller.unregister(fd)
    return [None if sock.fileno() in open_fds else answers[sock.fileno()] for sock in socks]


class IdleClientsTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.old_limit = raise_own_file_limit(1200)
        self.addCleanup(self.restore_file_limit)

    def restore_file_limit(self):
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.old_limit, hard))

    def connect(self, count=1):
        socks = []
        for _ in range(count):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(sock.close)
            sock.settimeout(CLIENT_TIMEOUT)
            sock.connect(str(self.socket_path()))
            socks.append(sock)
        return socks

    def timed_client(self, *args):
        started = time.monotonic()
        status, out, err = self.client(*args)
        elapsed = time.monotonic() - started
        self.assertEqual((status, out), (0, ""), err)
        return elapsed

    def assert_normal_commands(self, what, waiting, since):
        """`tarvik grid` and `tarvik cancel` answered in normal time; and every connection in
        `waiting` (connected after `since`) still unanswered while its deadline cannot have
        passed yet."""
        for command in ("grid", "cancel"):
            elapsed = self.timed_client(command)
            print(f"\n{what}: tarvik {command} took {elapsed * 1000:.1f} ms")
            self.assertLess(elapsed, NORMAL, f"tarvik {command} with {what}")
            quiet = all(unanswered(sock) for sock in waiting)
            if time.monotonic() - since < READ_DEADLINE:
                self.assertTrue(quiet, "a silent client was answered before its deadline")

    def test_idle_and_trickling_clients_do_not_delay_a_normal_client(self):
        daemon = self.start_daemon()
        baseline = [self.timed_client(c) for c in ("grid", "cancel")]
        print(f"\nno other client: grid {baseline[0] * 1000:.1f} ms, "
              f"cancel {baseline[1] * 1000:.1f} ms")

        # One connection that never says a word.
        connected = time.monotonic()
        idle = self.connect()
        self.assert_normal_commands("1 idle connection", idle, connected)
        [answer] = read_until_closed(idle, READ_DEADLINE + SLACK)
        waited = time.monotonic() - connected
        self.assertEqual(answer, TIMED_OUT)
        self.assertGreaterEqual(waited, READ_DEADLINE)
        self.assertLess(waited, READ_DEADLINE + SLACK)

        # A client trickling a request, a byte every 50 ms: it cannot finish in time.
        connected = time.monotonic()
        trickler = self.connect()[0]
        sent = threading.Event()
        stop = threading.Event()

        def trickle():
            for byte in b'{"version":1,"command":"Cancel"}\n':
                try:
                    trickler.send(bytes([byte]))
                except OSError:
                    return
                sent.set()
                if stop.wait(0.05):
                    return

        writer = threading.Thread(target=trickle, daemon=True)
        self.addCleanup(writer.join, CLIENT_TIMEOUT)
        self.addCleanup(stop.set)
        writer.start()
        self.assertTrue(sent.wait(EVENT_TIMEOUT))
        self.assert_normal_commands("a trickling client", [trickler], connected)
        [answer] = read_until_closed([trickler], READ_DEADLINE + SLACK)
        self.assertEqual(answer, TIMED_OUT)

        # A thousand idle connections: the newest stay within the cap, older ones make room.
        mark = daemon.err.mark()
        connected = time.monotonic()
        crowd = self.connect(1000)
        self.assertEqual(self.raw_request('{"version":2,"command":"Cancel"}'), REJECTED)
        self.assert_normal_commands("1000 idle connections", crowd[-(CAP // 2):], connected)
        answers = read_until_closed(crowd, READ_DEADLINE + SLACK)
        self.assertNotIn(None, answers, "a connection was held past its deadline")
        self.assertEqual({a for a in answers if a != b""}, {TIMED_OUT})
        timed_out = answers.count(TIMED_OUT)
        print(f"1000 idle connections: {timed_out} timed out, "
              f"{answers.count(b'')} closed for room")
        self.assertLessEqual(timed_out, CAP)
        self.assertGreaterEqual(timed_out, CAP - 3)
        # The newest ones were kept, the oldest closed.
        self.assertEqual(answers[-1], TIMED_OUT)
        self.assertEqual(answers[0], b"")
        # One burst, one log line.
        self.log_fence(daemon)
        crowded = [line for line in daemon.err.lines()[mark:] if CROWDED in line]
        self.assertEqual(len(crowded), 1, crowded)
        self.assertTrue(daemon.running())


class KeysBesideIdleClientsTest(DesktopTest):
    def test_typed_keys_narrow_the_labels_at_once_with_idle_connections_open(self):
        # The key and commit lines of the trace give the daemon's own times.
        home = self.log_dir / "daemon-home"
        home.mkdir(parents=True, exist_ok=True)
        env = self.desktop.env(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"))
        daemon = self.start(Process, "daemon",
                            [required_env("TARVIK_EXECUTABLE"), "--log-level", "trace", "daemon"],
                            env, self.log_dir)
        self.assertIsNotNone(daemon.err.wait_for("daemon started", START_TIMEOUT))
        mark = daemon.err.mark()
        self.assertEqual(self.client("grid")[:2], (0, ""))
        self.assertIsNotNone(daemon.err.wait_for("keyboard focus entered", EVENT_TIMEOUT,
                                                 start=mark))

        connected = time.monotonic()
        idle = IdleClientsTest.connect(self, 100)
        # Answered only once the daemon has taken the hundred before it off the backlog.
        self.assertEqual(self.raw_request('{"version":2,"command":"Cancel"}'), REJECTED)

        for key in ("a", "BackSpace", "b"):
            mark = daemon.err.mark()
            tapped = time.monotonic_ns()
            self.keyboard.tap(key)
            arrived = daemon.err.wait_for(KEY_ARRIVED.search, EVENT_TIMEOUT, start=mark)
            self.assertIsNotNone(arrived, f"key {key} never reached the daemon")
            at = daemon.err.lines().index(arrived, mark)
            committed = daemon.err.wait_for(COMMITTED.search, EVENT_TIMEOUT, start=at)
            self.assertIsNotNone(committed, f"key {key} redrew nothing")
            arrival_ns = int(KEY_ARRIVED.search(arrived)[2])
            commit_ns = int(COMMITTED.search(committed)[1])
            print(f"\nkey {key} with 100 idle connections: tap to arrival "
                  f"{(arrival_ns - tapped) / 1e6:.1f} ms, arrival to frame "
                  f"{(commit_ns - arrival_ns) / 1e6:.1f} ms")
            self.assertLess((commit_ns - tapped) / 1e9, NORMAL)
        # All of it happened while the hundred still waited.
        quiet = all(unanswered(sock) for sock in idle)
        if time.monotonic() - connected < READ_DEADLINE:
            self.assertTrue(quiet, "an idle client was answered before its deadline")
        answers = read_until_closed(idle, READ_DEADLINE + SLACK)
        self.assertEqual(answers, [TIMED_OUT] * len(idle))
        self.assertEqual(self.client("cancel")[:2], (0, ""))


if __name__ == "__main__":
    import unittest
    unittest.main()
