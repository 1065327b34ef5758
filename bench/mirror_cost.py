#!/usr/bin/env python3
"""What listening to the applications' accessibility events costs, for the hints mirror:

- an application's CPU while its page animates (Chromium on bench/pages/animating.html, which
  moves a box and replaces a list of buttons every few frames), with the daemon not listening
  (`hints.mirror = false`) and listening (`hints.mirror = true`, after one `tarvik hints` has
  registered the events), alternated in one run;
- the daemon's own CPU and wake-ups (context switches) over the same windows;
- the idle daemon's wake-ups with a still window (Mousepad) while listening: they must be zero.

Run with TARVIK_EXECUTABLE and TARVIK_E2E_KEYBOARD set (the paths the end-to-end tests use):

    bench/mirror_cost.py [--seconds S] [--rounds N] [--out FILE.json]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402
import real_apps  # noqa: E402
from bench_desktop import BenchDesktop, finish  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def group_cpu(pgid):
    """CPU seconds (user + system) of every process in the process group `pgid`."""
    total = 0
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid:  # pgrp, after state and ppid
            total += int(fields[11]) + int(fields[12])
    return total / TICKS


def switches(pid):
    status = Path(f"/proc/{pid}/status").read_text().splitlines()
    return sum(int(l.split()[1]) for l in status if "ctxt_switches" in l)


def own_cpu(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def wait_for_title(desktop, title, what):
    limit = time.monotonic() + real_apps.APP_START_TIMEOUT
    while title not in desktop.swaymsg("-t", "get_tree"):
        if time.monotonic() > limit:
            raise RuntimeError(f"{what} did not start")
        time.sleep(0.2)


def window(app_pgid, daemon_pid, seconds):
    a, d, w = group_cpu(app_pgid), own_cpu(daemon_pid), switches(daemon_pid)
    time.sleep(seconds)
    return {"app_cpu_percent": (group_cpu(app_pgid) - a) / seconds * 100,
            "daemon_cpu_percent": (own_cpu(daemon_pid) - d) / seconds * 100,
            "daemon_wakeups_per_s": (switches(daemon_pid) - w) / seconds}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out")
    args = parser.parse_args()
    exe = os.environ["TARVIK_EXECUTABLE"]
    results = {"load_before": os.getloadavg()}
    with BenchDesktop("tarvik-mirror-cost") as bench:
        log_dir, desktop, processes, env = bench.log_dir, bench.desktop, bench.processes, bench.env
        home = log_dir / "home"
        home.mkdir()
        config = home / "config.toml"
        config.write_text("[hints]\nmirror = false\n")
        daemon = harness.Process("daemon", [exe, "--log-level", "info", "daemon", "--config",
                                            str(config)],
                                 dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / "c")),
                                 log_dir)
        processes.append(daemon)
        if daemon.err.wait_for("daemon started", harness.START_TIMEOUT) is None:
            raise RuntimeError("the daemon did not start")

        def client(*words):
            done = subprocess.run([exe, *words], env=desktop.env(), capture_output=True,
                                  timeout=30)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)

        def listening(on):
            config.write_text(f"[hints]\nmirror = {'true' if on else 'false'}\n")
            client("reload")
            # The events are registered at the first request after the mirror is turned on.
            client("hints")
            client("cancel")

        page = (Path(__file__).resolve().parent / "pages" / "animating.html").as_uri()
        app = real_apps.chromium(env, log_dir, page)
        processes.append(app)
        wait_for_title(desktop, "Animating", "Chromium with the page")
        listening(False)
        time.sleep(args.seconds)  # past the page's start
        for phase in ("off", "on") * args.rounds:
            listening(phase == "on")
            results.setdefault(phase, []).append(window(app.pid, daemon.pid, args.seconds))
            print(phase, results[phase][-1], flush=True)
        app.stop()
        processes.remove(app)

        still = real_apps.mousepad(env, log_dir)
        processes.append(still)
        wait_for_title(desktop, "Mousepad", "Mousepad")
        listening(True)
        client("hints")
        client("cancel")
        time.sleep(1)
        results["idle"] = window(still.pid, daemon.pid, args.seconds)
        print("idle", results["idle"], flush=True)
        mirror = [l for l in daemon.err.lines() if "mirror windows=" in l]
        results["mirror_log"] = mirror[-1:] if mirror else []
    for phase in ("off", "on"):
        runs = results.get(phase, [])
        if runs:
            results[f"{phase}_median"] = {k: statistics.median(r[k] for r in runs)
                                          for k in runs[0]}
            print(f"{phase:4} median {results[f'{phase}_median']}")
    finish(results, args.out)


if __name__ == "__main__":
    main()
