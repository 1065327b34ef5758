#!/usr/bin/env python3
"""Times `tarvik hints` where vision does the work, against `tarvik grid` on the same screen:
headless Sway (1280x720, or --scale 2 for 2560x1440 at scale 2) with a private session bus, one
GTK 3 window of buttons started with accessibility off (NO_AT_BRIDGE=1 GTK_A11Y=none) and GNOME
Calculator (GTK 4) with GTK_A11Y=none beside it. Each request runs from the client's start to its
exit (the daemon answers once the labels are drawn) and is followed by `tarvik cancel`; the
daemon's own line gives how many controls vision found and how long the search took.

    TARVIK_EXECUTABLE=build/tarvik TARVIK_E2E_KEYBOARD=build/tests/e2e/tarvik_e2e_keyboard \\
      bench/vision_timing.py [--repetitions N] [--scale 2] [--breakdown] [--pause S] \\
        [--baseline OTHER/tarvik --rounds R]

Without --pause each request follows the last one's cancel at once, while the compositor is
still drawing the cancel's frame; --pause 0.2 asks on an idle desktop, as a person does.
--baseline measures another build's daemon and client on the same desktop, in turn with this
one, R rounds each.

The client times are always taken with the daemon at info level, the level users run.
--breakdown adds, after each of those, a second daemon at debug level for the same requests,
whose "vision timing" lines give where each request's time went; its client times are printed
as well but marked, as debug logging (the controls' names are asked for) slows them.
"""

import argparse
import re
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import real_apps  # noqa: E402
from a11y import App, SessionBus  # noqa: E402
from hints_timing import summary, time_client, window_titles  # noqa: E402

NO_ACCESSIBILITY = {"NO_AT_BRIDGE": "1", "GTK_A11Y": "none"}
FOUND = re.compile(r"vision found (\d+) controls in (\d+) windows in ([\d.]+) ms "
                   r"\(screen capture (\d+) ms")
TIMING = re.compile(r"vision timing source_ms=([\d.]+) capture_ms=([\d.]+) "
                    r"until_search_ms=([\d.]+) show_ms=([\d.]+)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repetitions", type=int, default=20)
    parser.add_argument("--scale", type=int, default=1)
    parser.add_argument("--breakdown", action="store_true",
                        help="also a daemon at debug level: where each request's time went")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds after each cancel before the next request (0: at once)")
    parser.add_argument("--baseline", help="another build's tarvik, measured in turn with this "
                        "one on the same desktop")
    parser.add_argument("--rounds", type=int, default=1,
                        help="rounds of measuring each build in turn")
    args = parser.parse_args()
    exe = harness.required_env("TARVIK_EXECUTABLE")
    log_dir = Path(tempfile.mkdtemp(prefix="tarvik-vision-timing-"))
    extra = []
    if args.scale != 1:
        extra = [f"output HEADLESS-1 resolution {1280 * args.scale}x{720 * args.scale} "
                 f"scale {args.scale}"]
    desktop = harness.Desktop(log_dir, extra_config=extra)
    stops = [desktop.stop]
    try:
        keyboard = harness.Keyboard(desktop.env(), log_dir)
        stops.append(keyboard.stop)
        bus = SessionBus(desktop.env(), log_dir)
        stops.append(bus.stop)
        env = desktop.env(DBUS_SESSION_BUS_ADDRESS=bus.address)
        gtk3 = App(env, log_dir, 3, "blind", "--buttons", "12", "--columns", "4",
                   "--entry", "Name", extra_env=NO_ACCESSIBILITY)
        stops.append(gtk3.stop)
        calculator = real_apps.gnome_calculator(dict(env, **NO_ACCESSIBILITY), log_dir)
        stops.append(calculator.stop)
        limit = time.monotonic() + real_apps.APP_START_TIMEOUT
        while not any("Calculator" in t for t in window_titles(desktop)):
            if time.monotonic() > limit:
                raise RuntimeError("the calculator did not start")
            time.sleep(0.1)
        builds = [("this build", exe)]
        if args.baseline:
            builds.insert(0, ("baseline", args.baseline))
        for round_number in range(args.rounds):
            for name, build in builds:
                print(f"{name} ({build}), round {round_number + 1}, daemon at info level:",
                      flush=True)
                measure(desktop, env, log_dir, build, "info", args)
                if args.breakdown:
                    print(f"{name}, round {round_number + 1}, daemon at debug level (for the "
                          "breakdown; its client times are not the figures):", flush=True)
                    measure(desktop, env, log_dir, build, "debug", args)
    finally:
        while stops:
            stops.pop()()


def measure(desktop, env, log_dir, exe, level, args):
    """`tarvik grid`, then `tarvik hints`, against a daemon of `exe` started for them."""
    daemon = harness.Process("daemon", [exe, "--log-level", level, "daemon"],
                             dict(env, HOME=str(log_dir), XDG_CONFIG_HOME=str(log_dir / "c")),
                             log_dir)
    try:
        if daemon.err.wait_for("daemon started", harness.START_TIMEOUT) is None:
            raise RuntimeError("the daemon did not start")
        for command in ("grid", "hints"):
            mark = daemon.err.mark()
            times = summary(time_client(desktop, exe, command, args.repetitions, args.pause))
            print(f"tarvik {command:5} median={times['median']:.1f} ms min={times['min']:.1f} "
                  f"max={times['max']:.1f} (n={times['n']})", flush=True)
            found = [FOUND.search(l) for l in daemon.err.lines()[mark:]]
            found = [m for m in found if m]
            if found:
                counts = sorted({int(m.group(1)) for m in found})
                detect = summary([float(m.group(3)) for m in found])
                capture = summary([float(m.group(4)) for m in found])
                fallbacks = sum("showing the grid instead" in l
                                for l in daemon.err.lines()[mark:])
                print(f"  vision: found {counts} in {found[0].group(2)} windows; search median="
                      f"{detect['median']:.1f} ms max={detect['max']:.1f}; capture median="
                      f"{capture['median']:.0f} ms max={capture['max']:.0f}; grid fallbacks="
                      f"{fallbacks}", flush=True)
            parts = [TIMING.search(l) for l in daemon.err.lines()[mark:]]
            parts = [m for m in parts if m]
            if parts:
                names = ("accessibility query", "capture", "request to search done",
                         "labels shown")
                print("  daemon medians: " + "; ".join(
                    f"{name} {statistics.median(float(m.group(i + 1)) for m in parts):.1f} ms"
                    for i, name in enumerate(names)), flush=True)
    finally:
        daemon.stop()


if __name__ == "__main__":
    main()
