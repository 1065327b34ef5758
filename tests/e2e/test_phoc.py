"""phoc (Phosh's compositor, wlroots) nested in the headless Sway, and the daemon on it with the
protocols alone: it has no keyboard shortcut inhibitor, which is no reason to refuse."""

import unittest

import nested
from harness import NestedDesktopTest, start_phoc


class PhocTest(nested.DesktopScenarios, NestedDesktopTest):
    start_nested = start_phoc


if __name__ == "__main__":
    unittest.main()
