"""The harness's own promise, which every other test leans on: once Process.wait or
Process.stop returns, the process's output has been read to its end."""

import signal
import sys
import tempfile
import unittest
from unittest import mock

import harness
from harness import Process

# Enough output that the reader threads are still busy when the writer has already exited.
LINES = 20000


class ProcessOutputTest(unittest.TestCase):
    def setUp(self):
        logs = tempfile.TemporaryDirectory(prefix="tarvik-harness-")
        self.addCleanup(logs.cleanup)
        self.log_dir = logs.name

    def start(self, name, code):
        process = Process(name, [sys.executable, "-c", code], {}, self.log_dir)
        self.addCleanup(process.stop)
        return process

    def test_everything_written_before_the_end_is_there_once_ended(self):
        writer = ("import sys\n"
                  f"for n in range({LINES}):\n"
                  "    print(f'out {n}')\n"
                  "    print(f'err {n}', file=sys.stderr)\n"
                  "print('last words', file=sys.stderr)\n"
                  "sys.exit(3)\n")
        for how in ("wait", "stop"):
            with self.subTest(how):
                process = self.start(how, writer)
                if how == "wait":
                    self.assertEqual(process.wait(harness.EVENT_TIMEOUT), 3)
                else:
                    # Ends by itself first; stop then only collects.
                    while process.running():
                        process.popen.wait(harness.EVENT_TIMEOUT)
                    process.stop()
                self.assertEqual(len(process.out.lines()), LINES)
                self.assertEqual(process.err.lines()[-1], "last words")
                self.assertEqual(len(process.err.lines()), LINES + 1)

    def test_a_running_process_is_no_ended_one(self):
        process = self.start("sleeper", "import time; time.sleep(60)")
        self.assertIsNone(process.wait(0.2))
        process.stop(signal.SIGTERM)
        self.assertFalse(process.running())

    def test_output_held_open_by_a_left_over_child_is_an_error(self):
        # The child inherits both pipes and outlives its parent: the parent's output cannot be
        # known complete, so waiting says so instead of returning what it has.
        leaver = ("import subprocess, sys\n"
                  "subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(3)'])\n"
                  "print('parent done', flush=True)\n")
        process = self.start("leaver", leaver)
        with mock.patch.object(harness, "STREAM_TIMEOUT", 0.5):
            with self.assertRaisesRegex(RuntimeError, "leaver ended but its stdout stayed open"):
                process.wait(harness.EVENT_TIMEOUT)
        # Once the child is gone, the output ends and is complete.
        self.assertIsNotNone(process.wait(harness.EVENT_TIMEOUT))
        self.assertEqual(process.out.lines(), ["parent done"])

    def test_a_sanitizer_report_at_the_end_fails_the_stop(self):
        # As the sanitizer build reports a leak: after everything else, on the way out.
        reporter = ("import sys\n"
                    "print('daemon stopped', file=sys.stderr)\n"
                    "print('==7==ERROR: LeakSanitizer: detected memory leaks', file=sys.stderr)\n"
                    "sys.exit(23)\n")
        cases = [("checked", True, "(?s)checked reported:.*LeakSanitizer"),
                 ("unchecked", False, None)]
        for name, checked, failure in cases:
            with self.subTest(name):
                process = self.start(name, reporter)
                process.check_sanitizer_reports = checked
                while process.running():
                    process.popen.wait(harness.EVENT_TIMEOUT)
                if failure:
                    with self.assertRaisesRegex(AssertionError, failure):
                        process.stop()
                else:
                    process.stop()


if __name__ == "__main__":
    unittest.main()
