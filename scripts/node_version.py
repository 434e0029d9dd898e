#!/usr/bin/env python3
"""Checks the machine's Node against the version the page's tooling needs (`engines.node` in
ui/package.json) and says which one it found and which one is needed. The bootstrap runs it before
`npm ci`, so an old Node stops there instead of failing later inside Vite or ESLint.

    scripts/node_version.py            # exit 0 when it fits, 1 with a message when it does not

The ranges understood are npm's usual ones: alternatives joined by "||", each a list of
comparators (">=20.19.0", "<23", "^20.19", "~22.13.0", "20", "20.x", "*") or a hyphen range
("20.19.0 - 22"). Anything else is refused as a range this check cannot read.
"""

from __future__ import annotations

import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

PACKAGE_JSON = Path(__file__).resolve().parents[1] / "ui" / "package.json"

Version = tuple[int, int, int]
_PARTIAL = re.compile(r"^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$")


def parse_version(text: str) -> Version:
    """A full version as `node --version` prints it ("v20.19.2"); a pre-release tag is dropped."""
    match = re.match(r"^v?(\d+)\.(\d+)\.(\d+)", text.strip())
    if not match:
        raise ValueError(f"not a version: {text.strip()!r}")
    return int(match[1]), int(match[2]), int(match[3])


def _partial(text: str) -> list[int]:
    """The numbers given in a partial version: "20.19" -> [20, 19]; wildcards end it."""
    match = _PARTIAL.match(text)
    if not match:
        raise ValueError(f"not a version in a range: {text!r}")
    numbers = []
    for part in match.groups():
        if part is None or part in ("x", "X", "*"):
            break
        numbers.append(int(part))
    return numbers


def _floor(numbers: list[int]) -> Version:
    return tuple(numbers + [0] * (3 - len(numbers)))  # type: ignore[return-value]


def _next(numbers: list[int]) -> Version:
    """The first version past a partial one: 20 -> 21.0.0, 20.19 -> 20.20.0."""
    raised = numbers[:-1] + [numbers[-1] + 1]
    return _floor(raised)


# One comparator as (lowest allowed or None, whether it is included, highest or None, included).
Bounds = tuple[Version | None, bool, Version | None, bool]


def _comparator(text: str) -> Bounds:
    match = re.match(r"^(>=|<=|>|<|=|\^|~)?\s*(.+)$", text)
    if not match:
        raise ValueError(f"not a comparator: {text!r}")
    operator, numbers = match[1] or "", _partial(match[2])
    if not numbers:
        if operator in ("", "=", ">=", "<=", "^", "~"):
            return None, True, None, True
        raise ValueError(f"no version can match {text!r}")
    if operator == "^":
        # Up to the next change of the first non-zero number given.
        significant = next((i for i, n in enumerate(numbers) if n != 0), len(numbers) - 1)
        return _floor(numbers), True, _next(numbers[: significant + 1]), False
    if operator == "~":
        return _floor(numbers), True, _next(numbers[:2] if len(numbers) > 1 else numbers), False
    if operator in ("", "="):
        if len(numbers) == 3:
            return _floor(numbers), True, _floor(numbers), True
        return _floor(numbers), True, _next(numbers), False
    if operator == ">=":
        return _floor(numbers), True, None, True
    if operator == ">":
        return (_floor(numbers), False, None, True) if len(numbers) == 3 else (_next(numbers), True, None, True)
    if operator == "<":
        return None, True, _floor(numbers), False
    # "<=" with a partial version takes in all of it: <=20 is <21.0.0.
    return (None, True, _floor(numbers), True) if len(numbers) == 3 else (None, True, _next(numbers), False)


def _within(version: Version, bounds: Bounds) -> bool:
    low, low_in, high, high_in = bounds
    if low is not None and (version < low or version == low and not low_in):
        return False
    if high is not None and (version > high or version == high and not high_in):
        return False
    return True


def satisfies(version: Version, requirement: str) -> bool:
    """Whether the version is in the npm range `requirement`."""
    for alternative in requirement.split("||"):
        alternative = alternative.strip()
        hyphen = re.match(r"^(\S+)\s+-\s+(\S+)$", alternative)
        if hyphen:
            comparators = [_comparator(">=" + hyphen[1]), _comparator("<=" + hyphen[2])]
        else:
            # ">= 20" is one comparator: join an operator to the version after it.
            words = re.sub(r"(>=|<=|>|<|=|\^|~)\s+", r"\1", alternative).split()
            comparators = [_comparator(word) for word in words] or [_comparator("*")]
        if all(_within(version, c) for c in comparators):
            return True
    return False


def check(found: str | None, requirement: str) -> str | None:
    """The message for a Node that does not fit (None when it fits)."""
    where = f"(engines.node in {PACKAGE_JSON.parent.name}/{PACKAGE_JSON.name})"
    if found is None:
        return f"bootstrap: Node is not installed (no node on PATH); the page's tooling needs Node {requirement} {where}"
    if not satisfies(parse_version(found), requirement):
        return f"bootstrap: Node {found} is installed, but the page's tooling needs Node {requirement} {where}"
    return None


def main() -> int:
    requirement = json.loads(PACKAGE_JSON.read_text(encoding="utf-8"))["engines"]["node"]
    node = shutil.which("node")
    found = subprocess.run([node, "--version"], check=True, capture_output=True, text=True).stdout.strip() if node else None
    try:
        message = check(found, requirement)
    except ValueError as error:
        message = f"bootstrap: cannot compare Node {found} with {requirement!r}: {error}"
    if message:
        print(message, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
