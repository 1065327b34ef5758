#!/usr/bin/env python3
"""Times the accessibility hint source against real GTK windows on headless Sway and a private
session bus: how long a query takes from start to answer, per toolkit, for windows of 20 and 200
controls (the cost per element is the slope between them), for one and four windows (the cost
per window), and, for GTK 3, with the Collection interface against a walk of the tree (the
baseline, measured in the same run on the same windows).

Run with TARVIK_E2E_HINT_QUERY and TARVIK_E2E_KEYBOARD set (the paths the end-to-end tests
use), or through ctest's environment:

    bench/hints_timing.py [--repetitions N] [--out FILE.json]

With --apps it times real applications from Debian's packages instead (Chromium and Firefox on
the tests' page, LibreOffice Writer, a Qt 5 main window, Mousepad, GNOME Calculator): the hint
source per application (GNOME Calculator also with --no-cache, the node-by-node walk, as the
baseline) and, with TARVIK_EXECUTABLE set, `tarvik hints` from the client's start to its exit
beside `tarvik grid`, with the daemon's default 300 ms deadline and info log level, counting
requests that fell back to the grid. --burners N runs N busy loops meanwhile (the loaded case).
`tarvik hints` is timed twice in the same run: with the daemon's default, where requests after
the first on an unchanged window are answered from what the daemon remembers (counting how many
were, and how often the applications' fresh answer differed and the labels were made again), and
after a reload with `hints.mirror = false`, where every request asks the application (the
baseline). Each hints request gives two times, both from the client's start: until the client
exits (the labels are drawn) and until keys act, that is until the overlay commits the frame of
a label letter typed as soon as the client has exited and the overlay has the keyboard (a key
typed before goes to the application). A remembered answer holds typed keys
until the applications' fresh answer confirms it (or, when it differs, drops them and labels
again); without the mirror, keys act at once. The requests use `--action choose`, so the letter
selects or narrows without clicking anything. The commit is read from the daemon's Wayland
protocol log (WAYLAND_DEBUG=1, CLOCK_REALTIME), which the daemon writes in these runs whatever
its log level; the next request comes only after that commit, so no confirming query is cut
short by it.

With TARVIK_EXECUTABLE set it also times the real daemon (at its default settings: info level,
remembered controls on) over a GTK 3 and a GTK 4 window of 200 controls: `tarvik grid` from
the client's start to its exit, and `tarvik hints --action choose` until drawn and (except with
preserve_focus, where the overlay leaves the keyboard to the application) until keys act, as for the applications above (requests after the first on the unchanged window are
answered from memory; the counts are printed), each followed by `tarvik cancel`. With --baseline EXE as well, the daemons of both builds are timed that way
over the same windows, in two rounds each with the order swapped (--daemon-only leaves out the
source's own times):

    bench/hints_timing.py --daemon-only --baseline OLD/tarvik

Times are the source's own (start to answer, printed by the query program), so they leave out
the program's start; the program logs at info level, where the source does not ask for the
controls' names (as in a daemon at its default level); each configuration is queried once before measuring, as the daemon keeps
its bus connection and the process ids it has learnt across queries.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402
from a11y import App, Answer  # noqa: E402
from bench_desktop import BenchDesktop, finish  # noqa: E402


def summary(values):
    values = sorted(values)
    return {"n": len(values), "median": statistics.median(values),
            "stddev": statistics.pstdev(values) if len(values) > 1 else 0.0,
            "min": values[0], "max": values[-1]}


def query_times(env, repetitions, *args):
    """Runs the query program once with --repeat: the per-query microseconds, first dropped."""
    done = subprocess.run([os.environ["TARVIK_E2E_HINT_QUERY"], "HEADLESS-1", "0", "0", "1280",
                           "720", "--deadline", "2000", "--repeat", str(repetitions + 1), "--info",
                           *args],
                          capture_output=True, text=True, env=env, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    lines = done.stdout.splitlines()
    times = [int(l.split()[2]) / 1000.0 for l in lines if l.startswith("done ")]
    counts = {int(l.split()[1]) for l in lines if l.startswith("done ")}
    return times[1:], counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--out")
    parser.add_argument("--daemon-only", action="store_true")
    parser.add_argument("--apps", action="store_true")
    parser.add_argument("--burners", type=int, default=0)
    parser.add_argument("--baseline",
                        help="another tarvik executable whose daemon is timed beside this one, "
                             "in alternating rounds on the same windows")
    args = parser.parse_args()
    if args.apps:
        apps_main(args)
        return

    results = {"load_before": os.getloadavg()}
    with BenchDesktop("tarvik-hints-bench") as bench:
        log_dir, desktop, processes, env = bench.log_dir, bench.desktop, bench.processes, bench.env

        def measure(name, windows, *query_args):
            apps = []
            try:
                for i, (gtk, controls, columns) in enumerate(windows):
                    apps.append(App(env, log_dir, gtk, f"{name}-{i}", "--buttons", str(controls),
                                    "--columns", str(columns)))
                expected = sum(c for _, c, _ in windows)
                limit = time.monotonic() + 20
                while True:
                    _, counts = query_times(env, 1, *query_args)
                    if counts == {expected} or time.monotonic() > limit:
                        break
                times, counts = query_times(env, args.repetitions, *query_args)
                results[name] = dict(summary(times), targets=sorted(counts))
                print(f"{name:28} targets={sorted(counts)} median={results[name]['median']:.2f} ms"
                      f" stddev={results[name]['stddev']:.2f} min={results[name]['min']:.2f}",
                      flush=True)
            finally:
                for app in apps:
                    app.stop()
                while any(a.title in t for a in apps for t in window_titles(desktop)):
                    time.sleep(0.02)

        # Every control fits its window: 200 in 16 columns at 1280x720, 20 in 4 columns in a
        # quarter of the output.
        for gtk in (() if args.daemon_only else (3, 4)):
            measure(f"gtk{gtk} 1 window 20", [(gtk, 20, 4)])
            measure(f"gtk{gtk} 1 window 200", [(gtk, 200, 16)])
            measure(f"gtk{gtk} 4 windows 20 each", [(gtk, 20, 4)] * 4)
        if not args.daemon_only:
            measure("gtk3 1 window 20 walk", [(3, 20, 4)], "--walk")
            measure("gtk3 1 window 200 walk", [(3, 200, 16)], "--walk")
        if os.environ.get("TARVIK_EXECUTABLE") and args.baseline:
            # Two rounds per build, the order swapped, so that both see the same load.
            builds = [("", os.environ["TARVIK_EXECUTABLE"]), (" (baseline)", args.baseline)]
            for gtk in (3, 4):
                for round_number in range(2):
                    for label, exe in (builds if round_number == 0 else builds[::-1]):
                        daemon_times(desktop, bench.keyboard, env, log_dir, gtk,
                                     args.repetitions, results, exe=exe,
                                     label=f"{label} round {round_number + 1}")
        elif os.environ.get("TARVIK_EXECUTABLE"):
            for gtk in (3, 4):
                for preserve_focus in (False, True):
                    daemon_times(desktop, bench.keyboard, env, log_dir, gtk,
                                 args.repetitions, results, preserve_focus)
    finish(results, args.out)


def daemon_times(desktop, keyboard, env, log_dir, gtk, repetitions, results,
                 preserve_focus=False, exe=None, label=""):
    """`tarvik hints` and `tarvik grid` client times against a daemon over one window; with
    preserve_focus the application keeps the keyboard focus while the daemon asks it. `exe`
    (default TARVIK_EXECUTABLE) is the build timed; `label` ends the results' names."""
    exe = exe or os.environ["TARVIK_EXECUTABLE"]
    home = log_dir / "daemon-home"
    home.mkdir(exist_ok=True)
    config = home / "config.toml"
    config.write_text(f"[general]\npreserve_focus = {'true' if preserve_focus else 'false'}\n")
    daemon_env = dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
                      WAYLAND_DEBUG="1")
    daemon = harness.Process("daemon", [exe, "daemon", "--config", str(config)], daemon_env,
                             log_dir)
    app = None
    try:
        if daemon.err.wait_for("daemon started", harness.START_TIMEOUT) is None:
            raise RuntimeError("the daemon did not start")
        app = App(env, log_dir, gtk, f"daemon-{gtk}", "--buttons", "200", "--columns", "16")
        limit = time.monotonic() + 20
        while query_times(env, 1)[1] != {200} and time.monotonic() < limit:
            time.sleep(0.05)
        for command in ("grid", "hints"):
            name = (f"daemon gtk{gtk} 200: tarvik {command}" +
                    (" (preserve_focus)" if preserve_focus else "") + label)
            extra = ""
            # With preserve_focus the overlay does not take the keyboard from the application,
            # so a letter cannot be typed on the labels: only the time until drawn.
            if command == "hints" and not preserve_focus:
                mark = daemon.err.mark()
                drawn, usable = time_until_keys_act(desktop, keyboard, daemon, exe, repetitions)
                lines = daemon.err.lines()[mark:]
                results[name] = dict(summary(drawn), **{
                    "keys act": summary(usable),
                    "remembered": sum("windows remembered" in l for l in lines),
                    "relabelled": sum("labelling them again" in l for l in lines)})
                extra = (f"; keys act median={results[name]['keys act']['median']:.2f} ms"
                         f" remembered={results[name]['remembered']}"
                         f" relabelled={results[name]['relabelled']}")
            else:
                results[name] = summary(time_client(desktop, exe, command, repetitions))
            print(f"{name:36} median={results[name]['median']:.2f} ms "
                  f"stddev={results[name]['stddev']:.2f} min={results[name]['min']:.2f}{extra}",
                  flush=True)
    finally:
        if app:
            app.stop()
        daemon.stop()
        while any(t.startswith("daemon-") for t in window_titles(desktop)):
            time.sleep(0.02)


def apps_main(args):
    import real_apps
    here = Path(__file__).resolve().parent.parent / "tests" / "e2e"
    page = (here / "pages" / "controls.html").as_uri()
    apps = [
        ("chromium", "Chromium", lambda e, d: real_apps.chromium(e, d, page), ()),
        ("firefox", "Firefox", lambda e, d: real_apps.firefox(e, d, page), ()),
        ("libreoffice", "LibreOffice Writer", real_apps.libreoffice_writer, ()),
        ("qt5", "QtMain",
         lambda e, d: real_apps.qt_window(e, d, here / "apps" / "qt_window.py", "QtMain"), ()),
        ("mousepad", "Mousepad", real_apps.mousepad, ()),
        ("gnome-calculator", "Calculator", real_apps.gnome_calculator, ("--no-cache",)),
    ]
    results = {"load_before": os.getloadavg(), "burners": args.burners}
    with BenchDesktop("tarvik-hints-apps-bench") as bench:
        log_dir, desktop, processes, env = bench.log_dir, bench.desktop, bench.processes, bench.env
        bench.add_burners(args.burners)
        exe = os.environ.get("TARVIK_EXECUTABLE")
        daemon = None
        if exe:
            home = log_dir / "daemon-home"
            home.mkdir()
            config = home / "config.toml"
            config.write_text("[hints]\nmirror = true\n")
            daemon = harness.Process("daemon", [exe, "--log-level", "info", "daemon", "--config",
                                                str(config)],
                                     dict(env, HOME=str(home), WAYLAND_DEBUG="1",
                                          XDG_CONFIG_HOME=str(home / "config")), log_dir)
            processes.append(daemon)
            if daemon.err.wait_for("daemon started", harness.START_TIMEOUT) is None:
                raise RuntimeError("the daemon did not start")
        for name, title, start, baseline in apps:
            app = start(env, log_dir)
            try:
                limit = time.monotonic() + real_apps.APP_START_TIMEOUT
                while not any(title in t for t in window_titles(desktop)):
                    if time.monotonic() > limit:
                        raise RuntimeError(f"{name} did not start: {app.log_tail()}")
                    time.sleep(0.1)
                # Until two answers running have the same count: the application has settled.
                previous, limit = None, time.monotonic() + 30
                while time.monotonic() < limit:
                    _, counts = query_times(env, 1)
                    if counts == previous and counts != {0}:
                        break
                    previous = counts
                    time.sleep(0.2)
                for label, extra in (("source", ()),) + ((("source walk", baseline),)
                                                        if baseline else ()):
                    times, counts = query_times(env, args.repetitions, *extra)
                    key = f"{name} {label}"
                    results[key] = dict(summary(times), targets=sorted(counts))
                    print(f"{key:32} targets={sorted(counts)} median={results[key]['median']:.2f}"
                          f" ms min={results[key]['min']:.2f} max={results[key]['max']:.2f}",
                          flush=True)
                if daemon:
                    client_times(desktop, bench.keyboard, daemon, exe, name, args.repetitions,
                                 results, config)
            finally:
                app.stop()
                limit = time.monotonic() + 10
                while any(title in t for t in window_titles(desktop)) and time.monotonic() < limit:
                    time.sleep(0.05)
    finish(results, args.out)


def time_client(desktop, exe, command, repetitions, pause=0.0):
    """Milliseconds from the client's start to its exit, each request followed by `tarvik
    cancel` and then `pause` seconds (a person's pace: the compositor has drawn the cancel's
    frame and is idle again when the next request comes); the first request is not counted."""
    client_env = desktop.env()
    times = []
    for i in range(repetitions + 1):
        started = time.monotonic()
        done = subprocess.run([exe, command], env=client_env, capture_output=True, timeout=30)
        elapsed = (time.monotonic() - started) * 1000
        subprocess.run([exe, "cancel"], env=client_env, capture_output=True, timeout=30)
        if pause > 0:
            time.sleep(pause)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        if i > 0:
            times.append(elapsed)
    return times


COMMIT = re.compile(r"^\[\s*(\d+)\.(\d{3})\]\s+->\s+wl_surface@(\d+)\.(attach|commit)\(")
KEYBOARD_ENTER = re.compile(r"^\[\s*\d+\.\d{3}\]\s+wl_keyboard@\d+\.enter\(")
WRAP_US = 1 << 32


def time_until_keys_act(desktop, keyboard, daemon, exe, repetitions):
    """`tarvik hints --action choose`, each request followed by a label letter typed as soon as
    the client has exited and the overlay has the keyboard, then `tarvik cancel`: per request (client start to exit, client start to
    the overlay's commit of the letter's frame) in milliseconds, the first request not counted.
    The commit is the first commit, after the letter was sent, of a surface given a buffer
    since, in the daemon's protocol log; its time is CLOCK_REALTIME in microseconds modulo
    2^32."""
    client_env = desktop.env()
    err = daemon.err
    drawn, usable = [], []
    for i in range(repetitions + 1):
        before = err.mark()
        started_real_us = time.time_ns() // 1000
        started = time.monotonic()
        done = subprocess.run([exe, "hints", "--action", "choose"], env=client_env,
                              capture_output=True, timeout=30)
        exited = (time.monotonic() - started) * 1000
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        # A key typed before the overlay has the keyboard goes to the application.
        if err.wait_for(lambda l: KEYBOARD_ENTER.match(l), 5.0, start=before) is None:
            raise RuntimeError("the overlay did not get the keyboard")
        mark = err.mark()
        typed_real_us = time.time_ns() // 1000
        keyboard.tap("a")
        attached = set()

        def letter_frame(line):
            m = COMMIT.match(line)
            if not m:
                return False
            stamp = int(m[1]) * 1000 + int(m[2])
            if (stamp - typed_real_us) % WRAP_US > 60_000_000:
                return False  # before the letter
            if m[4] == "attach":
                attached.add(m[3])
                return False
            return m[3] in attached

        line = err.wait_for(letter_frame, 5.0, start=mark)
        subprocess.run([exe, "cancel"], env=client_env, capture_output=True, timeout=30)
        if line is None:
            raise RuntimeError("no overlay frame after the letter typed on the labels")
        m = COMMIT.match(line)
        stamp = int(m[1]) * 1000 + int(m[2])
        if i > 0:
            drawn.append(exited)
            usable.append(((stamp - started_real_us) % WRAP_US) / 1000.0)
    return drawn, usable


def reload_with(exe, desktop, config, text):
    config.write_text(text)
    done = subprocess.run([exe, "reload"], env=desktop.env(), capture_output=True, timeout=30)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)


def client_times(desktop, keyboard, daemon, exe, name, repetitions, results, config):
    """`tarvik grid` and `tarvik hints` against a real application; for hints, the time until
    the labels are drawn and until keys act, how many requests fell back to the grid, how many
    were answered from memory and how many of those were labelled again; then hints again with
    the memory off."""
    runs = (("grid", "grid", None), ("hints", "hints", None),
            ("hints", "hints no mirror", "[hints]\nmirror = false\n"))
    for command, label, reload_text in runs:
        if reload_text:
            reload_with(exe, desktop, config, reload_text)
        mark = daemon.err.mark()
        key = f"{name} tarvik {label}"
        extra = ""
        if command == "hints":
            drawn, usable = time_until_keys_act(desktop, keyboard, daemon, exe, repetitions)
            results[key] = summary(drawn)
            results[key]["keys act"] = summary(usable)
            lines = daemon.err.lines()[mark:]
            fallbacks = sum("showing the grid instead" in l for l in lines)
            remembered = sum("windows remembered" in l for l in lines)
            relabelled = sum("labelling them again" in l for l in lines)
            results[key].update(fallbacks=fallbacks, remembered=remembered,
                                relabelled=relabelled)
            act = results[key]["keys act"]
            extra = (f"; keys act median={act['median']:.2f} ms min={act['min']:.2f} "
                     f"max={act['max']:.2f}; fallbacks={fallbacks} remembered={remembered} "
                     f"relabelled={relabelled}")
        else:
            results[key] = summary(time_client(desktop, exe, command, repetitions))
        print(f"{key:32} drawn median={results[key]['median']:.2f} ms "
              f"min={results[key]['min']:.2f} max={results[key]['max']:.2f}{extra}", flush=True)
    reload_with(exe, desktop, config, "[hints]\nmirror = true\n")


def window_titles(desktop):
    tree = json.loads(desktop.swaymsg("-t", "get_tree", "-r"))
    titles, pending = [], [tree]
    while pending:
        node = pending.pop()
        if node.get("pid"):
            titles.append(node.get("name") or "")
        pending += node.get("nodes", []) + node.get("floating_nodes", [])
    return titles


if __name__ == "__main__":
    main()
