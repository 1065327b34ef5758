#!/usr/bin/env python3
"""Times opening a grid on the real daemon: from the client's spawn to the first commit of a
full-size overlay buffer, the daemon's own part of it, and the full-size buffers committed per
grid open; optionally against a baseline build in the same run.

Run directly with TARVIK_EXECUTABLE, TARVIK_E2E_KEYBOARD and TARVIK_E2E_PROBE set (the paths the
end-to-end tests use):

    bench/first_frame.py [--opens N] [--sizes 1920x1080,3840x2160] [--baseline EXE] [--out F]
                         [--wire-damage N]

Each build gets its own headless Sway and daemon, both running at once; the grid opens
alternate between them, so that both see the same load.

Timestamps come from the daemon's side of the Wayland connection: with WAYLAND_DEBUG=1
libwayland prints every request with CLOCK_REALTIME in microseconds (modulo 2^32), here read
against the client's spawn time from time.time_ns(). A commit counts as a full-size frame when
the buffer attached before it was created at the output's size. The daemon's own part runs from
its "request read t_ns=" trace line (CLOCK_MONOTONIC) to that commit; builds without the line
report none.

--wire-damage N then types N pairs of a first label letter and BackSpace in an open grid on each
build and size, and reports what reached the compositor for each key: the
`wl_surface.damage_buffer` rectangles sent between the key and the next, as their count and the
share of the output their union covers (0 when the key sent no frame). This is the damage on
the wire, not the renderer's own count of changed pixels.
"""

import argparse
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import daemon_timing  # noqa: E402
from daemon_timing import harness  # noqa: E402

STAMP = re.compile(r"^\[\s*(\d+)\.(\d{3})\]\s+->\s+(\w+)@(\d+)\.(\w+)\((.*)\)")
CREATE = re.compile(r"new id wl_buffer@(\d+), -?\d+, (\d+), (\d+),")
ATTACH = re.compile(r"wl_buffer@(\d+)")
READ = re.compile(r"request read t_ns=(\d+)")
WRAP = 1 << 32


class Daemon:
    """One build's Sway, keyboard and daemon, the daemon with the protocol trace on."""

    def __init__(self, log_dir, exe, args):
        self.bench = daemon_timing.Bench(log_dir, args, exe=exe,
                                         daemon_env={"WAYLAND_DEBUG": "1"})
        self.exe = exe
        # Buffers by id as last created, over the whole trace: a frame drawn ahead while idle
        # was created before the grid request that shows it.
        self.buffers = {}
        self.scanned = 0
        # CLOCK_REALTIME minus CLOCK_MONOTONIC, to read the trace lines against the protocol.
        self.offset_ns = time.time_ns() - time.monotonic_ns()

    def open_grid(self, width, height):
        """One grid open and cancel: (spawn to first full-size commit, read to that commit or
        None, full-size commits in the open) in nanoseconds and a count."""
        err = self.bench.daemon.err
        mark = err.mark()
        self.note_buffers(err.lines()[self.scanned:mark])
        spawn_real = time.time_ns()
        done = subprocess.run([self.exe, "grid"], env=self.bench.desktop.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=harness.CLIENT_TIMEOUT)
        if done.returncode != 0:
            raise RuntimeError(f"tarvik grid failed: {done.stderr.decode(errors='replace')}")
        # Configures answering the grid's commits arrive after it; let them be handled.
        self.bench.wait_quiet(0.3)
        lines = err.lines()[mark:]
        self.bench.client("cancel")
        self.bench.wait_quiet(0.2)
        buffers, attached, commits, read_ns = self.buffers, {}, [], None
        self.scanned = mark + len(lines)
        for line in lines:
            if read_ns is None and (m := READ.search(line)):
                read_ns = int(m[1]) + self.offset_ns
                continue
            m = STAMP.match(line)
            if not m:
                continue
            stamp_us = int(m[1]) * 1000 + int(m[2])
            interface, object_id, request, args = m[3], m[4], m[5], m[6]
            if interface == "wl_shm_pool" and request == "create_buffer":
                if c := CREATE.search(args):
                    buffers[c[1]] = (int(c[2]), int(c[3]))
            elif interface == "wl_surface" and request == "attach":
                if a := ATTACH.search(args):
                    attached[object_id] = a[1]
            elif interface == "wl_surface" and request == "commit":
                buffer = attached.pop(object_id, None)
                if buffer is not None and buffers.get(buffer) == (width, height):
                    commits.append(stamp_us)
        if not commits:
            raise RuntimeError("no full-size overlay commit after tarvik grid:\n" +
                               "\n".join(lines[-30:]))
        spawn_us = spawn_real // 1000
        first_ns = ((commits[0] - spawn_us) % WRAP) * 1000
        daemon_ns = None
        if read_ns is not None:
            daemon_ns = ((commits[0] - read_ns // 1000) % WRAP) * 1000
        return first_ns, daemon_ns, len(commits)

    def wire_damage(self, width, height, pairs):
        """Per key of `pairs` letter and BackSpace pairs in one open grid: (key, rectangles sent
        with damage_buffer, share of the output their union covers)."""
        err = self.bench.daemon.err
        self.bench.client("grid")
        self.bench.wait_quiet(0.3)
        keys = []
        for i in range(2 * pairs):
            key = "a" if i % 2 == 0 else "BackSpace"
            mark = err.mark()
            self.bench.keyboard.tap(key)
            self.bench.wait_quiet(0.15)
            rects = []
            for line in err.lines()[mark:]:
                m = STAMP.match(line)
                if m and m[3] == "wl_surface" and m[5] == "damage_buffer":
                    x, y, w, h = (int(v) for v in m[6].split(","))
                    rects.append((max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)))
            keys.append((key, len(rects), union_area(rects) / (width * height)))
        self.bench.client("cancel")
        self.bench.wait_quiet(0.2)
        self.scanned = err.mark()
        return keys

    def note_buffers(self, lines):
        for line in lines:
            m = STAMP.match(line)
            if m and m[3] == "wl_shm_pool" and m[5] == "create_buffer":
                if c := CREATE.search(m[6]):
                    self.buffers[c[1]] = (int(c[2]), int(c[3]))

    def stop(self):
        self.bench.stop()


def union_area(rects):
    """Area covered by rectangles given as (x0, y0, x1, y1)."""
    xs = sorted({x for r in rects for x in (r[0], r[2])})
    area = 0
    for left, right in zip(xs, xs[1:]):
        spans = sorted((r[1], r[3]) for r in rects if r[0] <= left and r[2] >= right)
        covered, end = 0, None
        for top, bottom in spans:
            if end is None or top > end:
                covered += bottom - top
                end = bottom
            elif bottom > end:
                covered += bottom - end
                end = bottom
        area += covered * (right - left)
    return area


def summary(values):
    values = sorted(values)
    return {"n": len(values), "median": statistics.median(values),
            "p10": values[len(values) // 10], "p90": values[(len(values) * 9) // 10],
            "min": values[0], "max": values[-1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--opens", type=int, default=15)
    parser.add_argument("--sizes", default="1920x1080,3840x2160")
    parser.add_argument("--baseline", help="another tarvik executable to time beside this one")
    parser.add_argument("--out", type=Path)
    parser.add_argument("--wire-damage", type=int, default=0, metavar="N",
                        help="then N pairs of a letter and BackSpace: damage sent per key")
    args = parser.parse_args()
    # Bench's other settings, unused here.
    args.repetitions, args.keys, args.idle_seconds = 0, 0, 0.0
    sizes = [tuple(int(v) for v in size.split("x")) for size in args.sizes.split(",")]
    log_dir = Path(tempfile.mkdtemp(prefix="tarvik-first-frame."))
    builds = {"this": harness.required_env("TARVIK_EXECUTABLE")}
    if args.baseline:
        builds["baseline"] = args.baseline
    report = {"loadavg_before": list(__import__("os").getloadavg()), "builds": builds}
    daemons = {}
    damage = {}
    try:
        for name, exe in builds.items():
            (log_dir / name).mkdir()
            daemons[name] = Daemon(log_dir / name, exe, args)
        time.sleep(1.0)
        for width, height in sizes:
            for daemon in daemons.values():
                daemon.bench.set_size(width, height)
                daemon.open_grid(width, height)  # the first open after a size change
            rows = {name: {"first_frame": [], "daemon": [], "commits": []} for name in daemons}
            for _ in range(args.opens):
                for name, daemon in daemons.items():
                    first, own, commits = daemon.open_grid(width, height)
                    rows[name]["first_frame"].append(first)
                    if own is not None:
                        rows[name]["daemon"].append(own)
                    rows[name]["commits"].append(commits)
            for name, row in rows.items():
                report.setdefault(name, {})[f"{width}x{height}"] = {
                    "spawn_to_first_frame_ns": summary(row["first_frame"]),
                    "read_to_first_frame_ns": summary(row["daemon"]) if row["daemon"] else None,
                    "full_size_commits_per_open": summary(row["commits"]),
                }
            if args.wire_damage:
                for name, daemon in daemons.items():
                    damage[(name, f"{width}x{height}")] = daemon.wire_damage(
                        width, height, args.wire_damage)
    except BaseException:
        print(f"logs kept in {log_dir}", file=sys.stderr)
        raise
    finally:
        for daemon in daemons.values():
            daemon.stop()
    report["wire_damage"] = {f"{name} {size}": keys for (name, size), keys in damage.items()}
    report["loadavg_after"] = list(__import__("os").getloadavg())
    daemon_timing.emit_report(report, args.out)
    print("\ngrid open (ms, median [p10 .. p90]); full-size commits per open (median, max):")
    for name in daemons:
        for size, row in report[name].items():
            s = row["spawn_to_first_frame_ns"]
            d = row["read_to_first_frame_ns"]
            c = row["full_size_commits_per_open"]
            own = (f"daemon {d['median'] / 1e6:.2f} [{d['p10'] / 1e6:.2f} .. {d['p90'] / 1e6:.2f}]"
                   if d else "daemon -")
            print(f"  {name:8} {size}: spawn {s['median'] / 1e6:.2f} "
                  f"[{s['p10'] / 1e6:.2f} .. {s['p90'] / 1e6:.2f}], {own}, "
                  f"commits {c['median']:g} (max {c['max']})")
    if damage:
        print("\ndamage sent to the compositor per key (damage_buffer rectangles, share of the "
              "output covered):")
        for (name, size), keys in damage.items():
            print(f"  {name:8} {size}: " + ", ".join(
                f"{key} {count} {share * 100:.1f} %" for key, count, share in keys))
    subprocess.run(["rm", "-rf", str(log_dir)], check=False)


if __name__ == "__main__":
    main()
