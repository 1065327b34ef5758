#!/usr/bin/env python3
"""Key-to-frame of two builds measured in alternating rounds, so that both see the same load.

bench/daemon_timing.py --baseline measures the baseline after this build; on a busy machine the
difference between the two halves of the run can be larger than the one between the builds.
Here each build has its own headless Sway, keyboard and daemon, all running at once, and every
round times a burst of keys on each, the order swapped round by round. The latencies of all
rounds are pooled per build and output size.

    bench/key_to_frame_ab.py --baseline EXE [--rounds N] [--keys N] [--sizes WxH,...]
                             [--letters abc] [--presenting] [--open-cycles N] [--out F]

Where a build logs when the compositor presented its frames (wp_presentation), key to
presentation is reported for it too: key press to the last presented event before the next key.
Headless Sway discards every feedback; --presenting runs each build's Sway on the X11 backend
inside Xvfb instead (bench/presenting_sway.py), whose outputs present, and presses each key
only once the frame of the key before was presented (or discarded).

--letters takes the narrowing letter of each pair in turn from the given ones ("a" alone by
default): with one letter every other frame is drawn into a buffer that holds the same picture,
with several into one that holds another letter's.

--open-cycles N then opens and cancels a grid N times on each build (at the last size, builds
alternating), and reports each idle daemon's resident size after 1, 2, 5, 10, 20 ... of them:
memory a grid keeps after it is gone shows as growth from cycle to cycle.

with TARVIK_EXECUTABLE, TARVIK_E2E_KEYBOARD and TARVIK_E2E_PROBE set as for daemon_timing.py.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import daemon_timing  # noqa: E402
from daemon_timing import harness  # noqa: E402


def summary(values):
    values = sorted(values)
    return {"n": len(values), "median": values[len(values) // 2],
            "p10": values[len(values) // 10], "p90": values[(len(values) * 9) // 10]}


def idle_rss(benches, report, key):
    """Each idle daemon's resident size, once it has drawn what it draws ahead and gone quiet."""
    for name, bench in benches.items():
        bench.wait_quiet()
        report.setdefault(name, {})[key] = daemon_timing.rss_kib(bench.daemon.pid)


def open_cycles(benches, cycles, width, height, report):
    """Grid opens and cancels, alternating between the builds; idle resident size at checkpoints."""
    checkpoints = {1, cycles}
    step = 1
    while step <= cycles:
        checkpoints |= {step, 2 * step, 5 * step}
        step *= 10
    for cycle in range(1, cycles + 1):
        for bench in benches.values():
            mark = bench.daemon.err.mark()
            bench.client("grid")
            bench.wait_commit(mark, width, height)
            bench.client("cancel")
        if cycle in checkpoints:
            for name, bench in benches.items():
                bench.wait_quiet()
                report.setdefault(name, {}).setdefault("rss_kib_idle_after_cycles", {})[
                    str(cycle)] = daemon_timing.rss_kib(bench.daemon.pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--keys", type=int, default=20)
    parser.add_argument("--sizes", default="1280x720,1920x1080,3840x2160")
    parser.add_argument("--letters", default="a")
    parser.add_argument("--presenting", action="store_true",
                        help="Sway on X11 in Xvfb, which presents frames, not headless Sway")
    parser.add_argument("--open-cycles", type=int, default=0,
                        help="grid opens and cancels after the keys, for idle memory")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    args.repetitions, args.idle_seconds = 0, 0.0
    # Keys wait for the presentation of the frame before them.
    args.paced = args.presenting
    sizes = [tuple(int(v) for v in size.split("x")) for size in args.sizes.split(",")]
    builds = {"this": harness.required_env("TARVIK_EXECUTABLE"), "baseline": args.baseline}
    log_dir = Path(tempfile.mkdtemp(prefix="tarvik-key-ab."))
    report = {"loadavg_before": list(os.getloadavg()), "builds": builds, "rounds": args.rounds,
              "keys_per_round": args.keys, "letters": args.letters,
              "compositor": "sway on x11 in xvfb" if args.presenting else "headless sway"}
    desktop = harness.Desktop
    if args.presenting:
        import presenting_sway
        desktop = presenting_sway.PresentingDesktop
    benches = {}
    try:
        for name, exe in builds.items():
            (log_dir / name).mkdir()
            benches[name] = daemon_timing.Bench(log_dir / name, args, exe=exe, desktop=desktop)
        time.sleep(1.0)
        idle_rss(benches, report, "rss_kib_idle_before")
        for width, height in sizes:
            for bench in benches.values():
                bench.set_size(width, height)
            pooled = {name: [] for name in benches}
            presented = {name: [] for name in benches}
            order = list(benches)
            for _ in range(args.rounds):
                for name in order:
                    pooled[name] += benches[name].key_latencies(width, height)[0]
                    presented[name] += benches[name].presentation_latencies
                order.reverse()
            for name, values in pooled.items():
                report.setdefault(name, {})[f"{width}x{height}"] = summary(values)
                if presented[name]:
                    report.setdefault(name + " presented", {})[f"{width}x{height}"] = \
                        summary(presented[name])
        idle_rss(benches, report, "rss_kib_idle_after")
        if args.open_cycles > 0:
            open_cycles(benches, args.open_cycles, *sizes[-1], report)
    except BaseException:
        print(f"logs kept in {log_dir}", file=sys.stderr)
        raise
    finally:
        for bench in benches.values():
            bench.stop()
    report["loadavg_after"] = list(os.getloadavg())
    daemon_timing.emit_report(report, args.out)
    print("\nkey-to-frame (ms, median [p10 .. p90]), rounds alternating:")
    for size in (s for s in report["this"] if "x" in s and not s.startswith("rss")):
        row = "  ".join(
            f"{name} {report[name][size]['median'] / 1e6:.2f} "
            f"[{report[name][size]['p10'] / 1e6:.2f} .. {report[name][size]['p90'] / 1e6:.2f}]"
            for name in builds)
        print(f"  {size} (n={report['this'][size]['n']} each): {row}")
    for name in builds:
        for size, row in report.get(name + " presented", {}).items():
            print(f"  {size} key to presentation, {name} (n={row['n']}): {row['median'] / 1e6:.2f} "
                  f"[{row['p10'] / 1e6:.2f} .. {row['p90'] / 1e6:.2f}]")
    for name in builds:
        print(f"  idle resident size, {name}: {report[name]['rss_kib_idle_before']} KiB before the "
              f"keys, {report[name]['rss_kib_idle_after']} KiB after")
    for name in builds:
        cycles = report[name].get("rss_kib_idle_after_cycles")
        if cycles:
            print(f"  idle resident size after grid opens, {name}: " +
                  ", ".join(f"{n}: {kib} KiB" for n, kib in cycles.items()))
    print(f"  load average before {report['loadavg_before'][0]:.2f}, "
          f"after {report['loadavg_after'][0]:.2f}")


if __name__ == "__main__":
    main()
