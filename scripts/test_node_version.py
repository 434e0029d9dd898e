"""The bootstrap's Node check: npm's range forms read as npm reads them, and the message that names
the version found and the one needed.

    python3 -m unittest scripts/test_node_version.py
"""

from __future__ import annotations

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import node_version  # noqa: E402


class RangeTest(unittest.TestCase):
    CASES = [
        # (range, versions inside, versions outside)
        ("^20.19.0 || ^22.13.0 || >=24", ["20.19.0", "20.99.1", "22.13.0", "24.0.0", "31.2.3"], ["18.19.0", "20.18.9", "21.0.0", "22.12.9", "23.9.0"]),
        ("^20.19", ["20.19.0", "20.20.2"], ["20.18.5", "21.0.0"]),
        ("^0.2.3", ["0.2.3", "0.2.9"], ["0.3.0", "0.2.2"]),
        ("^0.0.3", ["0.0.3"], ["0.0.4"]),
        ("~22.13.1", ["22.13.1", "22.13.9"], ["22.14.0", "22.13.0"]),
        ("~22", ["22.0.0", "22.99.0"], ["23.0.0"]),
        (">= 18.18.0 <23", ["18.18.0", "22.99.99"], ["18.17.9", "23.0.0"]),
        (">20", ["21.0.0"], ["20.99.0"]),
        (">20.1.2", ["20.1.3"], ["20.1.2"]),
        ("<=20", ["20.99.0"], ["21.0.0"]),
        ("20 || >=22", ["20.0.0", "20.5.1", "22.1.0"], ["21.7.3", "19.9.9"]),
        ("20.x", ["20.3.0"], ["21.0.0"]),
        ("=20.1.0", ["20.1.0"], ["20.1.1"]),
        ("20.1.0 - 22", ["20.1.0", "22.9.9"], ["20.0.9", "23.0.0"]),
        ("*", ["0.0.1", "99.0.0"], []),
    ]

    def test_ranges(self):
        for requirement, inside, outside in self.CASES:
            for text in inside:
                with self.subTest(requirement=requirement, version=text):
                    self.assertTrue(node_version.satisfies(node_version.parse_version(text), requirement))
            for text in outside:
                with self.subTest(requirement=requirement, version=text):
                    self.assertFalse(node_version.satisfies(node_version.parse_version(text), requirement))

    def test_unreadable_ranges_are_refused(self):
        for requirement in ("node20", ">=20.1.2.3", "latest", "<*"):
            with self.subTest(requirement=requirement), self.assertRaises(ValueError):
                node_version.satisfies((20, 0, 0), requirement)

    def test_messages(self):
        requirement = json.loads(node_version.PACKAGE_JSON.read_text())["engines"]["node"]
        self.assertIsNone(node_version.check("v22.13.0", requirement))
        too_old = node_version.check("v18.19.0-nightly", requirement)
        self.assertIn("Node v18.19.0-nightly is installed", too_old)
        self.assertIn(f"needs Node {requirement} (engines.node in ui/package.json)", too_old)
        self.assertIn("Node is not installed", node_version.check(None, requirement))


if __name__ == "__main__":
    unittest.main()
