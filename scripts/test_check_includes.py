"""The include check on small trees: a clean one passes; an include that points up, one that points
beside, and a circle inside one folder each fail, named by the file and line that break the order.

    python3 -m unittest scripts/test_check_includes.py
"""

from __future__ import annotations

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from check_includes import Program, check  # noqa: E402

LAYERS = [["core"], ["devices"], ["agent", "bridge"]]

# A tree that keeps the order: each folder includes its own files and those below it.
CLEAN = {
    "core/text.hpp": "#pragma once\n#include <string>\n",
    "core/log.hpp": '#pragma once\n#include "core/text.hpp"\n',
    "core/log.cpp": '#include "core/log.hpp"\n#include "text.hpp"\n',
    "devices/screen.hpp": '#pragma once\n#include "core/log.hpp"\n',
    "devices/screen.cpp": '#include "devices/screen.hpp"\n',
    "agent/deck.hpp": '#pragma once\n#include "devices/screen.hpp"\n',
    "bridge/server.hpp": '#pragma once\n#include "devices/screen.hpp"\n#include "generated/config.hpp"\n',
    "main.cpp": '#include "agent/deck.hpp"\n#include "bridge/server.hpp"\n',
}

ORDER = "(core < devices < agent/bridge < the root's files)"


class IncludeCheckTest(unittest.TestCase):
    # (what the tree does, files added to the clean tree, the error it must give)
    CASES = [
        ("keeps the order", {}, None),
        ("includes a folder above", {"core/ids.cpp": '#include "devices/screen.hpp"\n'}, f'core/ids.cpp:1: includes "devices/screen.hpp", above core {ORDER}'),
        ("climbs with a relative name", {"devices/frame.cpp": '#include "../agent/deck.hpp"\n'}, 'devices/frame.cpp:1: includes "../agent/deck.hpp", above devices'),
        ("climbs with angle brackets", {"core/ids.cpp": "#include <devices/screen.hpp>\n"}, 'core/ids.cpp:1: includes "devices/screen.hpp", above core'),
        ("includes a file of the root", {"devices/frame.cpp": '#include "options.hpp"\n', "options.hpp": ""}, 'devices/frame.cpp:1: includes "options.hpp", above devices'),
        ("includes a folder beside", {"agent/deck.cpp": '#include "bridge/server.hpp"\n'}, 'agent/deck.cpp:1: includes "bridge/server.hpp", beside agent'),
        (
            "has two headers of one folder include each other",
            {"core/ids.hpp": '#include "core/uuid.hpp"\n', "core/uuid.hpp": '#include "core/ids.hpp"\n'},
            'circle: core/ids -> core/uuid -> core/ids (core/ids.hpp:1 includes "core/uuid.hpp"; core/uuid.hpp:1 includes "core/ids.hpp")',
        ),
        (
            "has a header include back the source that includes it",
            {"core/ids.cpp": '#include "core/ids.hpp"\n#include "core/uuid.hpp"\n', "core/ids.hpp": "", "core/uuid.hpp": '#include "core/ids.hpp"\n'},
            'circle: core/ids -> core/uuid -> core/ids (core/ids.cpp:2 includes "core/uuid.hpp"; core/uuid.hpp:1 includes "core/ids.hpp")',
        ),
        (
            "closes a circle through three files",
            {"core/ids.hpp": '#include "core/uuid.hpp"\n', "core/uuid.hpp": '#include "core/clock.hpp"\n', "core/clock.hpp": '#include "core/ids.hpp"\n'},
            "circle: core/clock -> core/ids -> core/uuid -> core/clock",
        ),
        ("puts a folder in no layer", {"mcp/tools.cpp": '#include "core/log.hpp"\n'}, "daemon/src/mcp/: the folder has no layer"),
    ]

    def check_tree(self, changes: dict[str, str], skip: tuple[str, ...] = ()) -> list[str]:
        with tempfile.TemporaryDirectory() as repo:
            for name, text in (CLEAN | changes).items():
                path = Path(repo, "daemon/src", name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            return check(Program("daemon/src", LAYERS, skip), Path(repo))

    def test_trees(self):
        for what, changes, expected in self.CASES:
            with self.subTest(what):
                errors = self.check_tree(changes)
                if expected is None:
                    self.assertEqual(errors, [])
                else:
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn(expected, errors[0])

    def test_skipped_folders_are_not_read(self):
        tests = {"tests/deck_test.cpp": '#include "bridge/server.hpp"\n#include "main.cpp"\n'}
        self.assertEqual(self.check_tree(tests, skip=("tests",)), [])
        self.assertTrue(self.check_tree(tests))


if __name__ == "__main__":
    unittest.main()
