"""What the hint benchmarks share: a headless Sway with the tests' keyboard and a private
session bus, every process started on it stopped at the end, and the results printed with the
load and written out."""

import json
import os
import subprocess
import tempfile
from pathlib import Path
import sys

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402
from a11y import SessionBus  # noqa: E402


class BenchDesktop:
    """with BenchDesktop("prefix") as d: d.env has the desktop and the bus; processes added to
    d.processes are stopped, last first, when the block ends."""

    def __init__(self, prefix):
        self.log_dir = Path(tempfile.mkdtemp(prefix=f"{prefix}."))
        self.processes = []
        self.burners = []

    def add_burners(self, count):
        """`count` busy loops until the block ends: the loaded case."""
        self.burners += [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                         for _ in range(count)]

    def __enter__(self):
        self.desktop = harness.Desktop(self.log_dir)
        try:
            self.keyboard = harness.Keyboard(self.desktop.env(), self.log_dir)
            self.processes.append(self.keyboard)
            bus = SessionBus(self.desktop.env(), self.log_dir)
            self.processes.append(bus)
            self.env = self.desktop.env(DBUS_SESSION_BUS_ADDRESS=bus.address)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *_exc):
        for burner in self.burners:
            burner.kill()
            burner.wait()
        for process in reversed(self.processes):
            process.stop()
        self.desktop.stop()
        return False


def finish(results, out):
    results["load_after"] = os.getloadavg()
    print(f"load before {results['load_before']}, after {results['load_after']}")
    if out:
        Path(out).write_text(json.dumps(results, indent=2))
