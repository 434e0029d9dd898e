#!/usr/bin/env python3
"""Includes point down only.

Each program's source root holds folders in layers, lowest first; the files directly in the root
(main.cpp) stand above every folder. A file may include files of its own folder and of folders on a
lower layer, never of a folder above it or beside it (another folder on the same layer). And no
include closes a circle: a header and the source file of the same name in one folder count as one
piece, so `a.cpp` including `b.hpp` that includes `a.hpp` back is a circle too, inside one folder as
well as across folders.

    python3 scripts/check_includes.py

prints every include that breaks the order, and every circle, and exits 1 when there is one.
Both `#include "…"` and `#include <…>` are read; a name is looked up beside the including file,
then under the root, as the compiler does with the root on its include path. Names found in neither
(the system's and the generated headers) are not the program's and are passed over.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hh", ".hpp"}


@dataclass(frozen=True)
class Program:
    root: str  # relative to the repository
    layers: list[list[str]]  # lowest first; folders on one layer may not include each other
    skip: tuple[str, ...] = ()  # folders under the root that are not the program (its tests)


PROGRAMS = [
    Program("daemon/src", [["core"], ["devices"], ["agent"], ["mcp"], ["bridge"]]),
    # The shell: the version and the leaf helpers, the compiled-in page files, the platform layer,
    # the updater and the daemon's supervision beside each other, the page bridge with its grants,
    # the services the page calls, and the start-up that wires them.
    Program(
        "shell",
        [["version"], ["core"], ["assets"], ["platform"], ["updater", "daemon"], ["ipc"], ["services"], ["app"]],
        skip=("tests",),
    ),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


@dataclass(frozen=True)
class Include:
    source: Path  # relative to the root
    line: int
    text: str  # the name as written
    target: Path  # relative to the root


def _folder(path: Path) -> str:
    """The top folder a file sits in under the root; "" for the files of the root itself."""
    return path.parts[0] if len(path.parts) > 1 else ""


def _piece(path: Path) -> Path:
    """A header and its source file of the same name in the same folder are one piece."""
    return path.with_suffix("")


def read_includes(root: Path, skip: tuple[str, ...] = ()) -> list[Include]:
    root = root.resolve()
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file() or _folder(path.relative_to(root)) in skip:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, angled = match.groups()
            name = quoted or angled
            places = ([path.parent / name] if quoted else []) + [root / name]
            for place in places:
                place = place.resolve()
                if place.is_file() and place.is_relative_to(root):
                    found.append(Include(path.relative_to(root), number, name, place.relative_to(root)))
                    break
    return found


def _order_errors(includes: list[Include], layers: list[list[str]], label: str) -> list[str]:
    level = {folder: index for index, names in enumerate(layers) for folder in names}
    top = len(layers)
    order = " < ".join("/".join(names) for names in layers) + " < the root's files"
    errors = []
    unplaced = sorted({_folder(i.source) for i in includes} | {_folder(i.target) for i in includes})
    for folder in unplaced:
        if folder and folder not in level:
            errors.append(f"{label}/{folder}/: the folder has no layer in the order {order}; give it one")
    for include in includes:
        here, there = _folder(include.source), _folder(include.target)
        if here == there or (there and there not in level):
            continue
        if here and here not in level:
            continue
        mine = level.get(here, top)
        theirs = level.get(there, top)
        where = f"{label}/{include.source}:{include.line}: includes \"{include.text}\""
        name = there or "the root's files"
        if theirs > mine:
            errors.append(f"{where}, above {here} ({order})")
        elif theirs == mine:
            errors.append(f"{where}, beside {here}: {name} and {here} stand on one layer ({order})")
    return errors


def _circle_errors(includes: list[Include], label: str) -> list[str]:
    edges: dict[Path, dict[Path, Include]] = {}
    for include in includes:
        a, b = _piece(include.source), _piece(include.target)
        if a != b:
            edges.setdefault(a, {}).setdefault(b, include)
    # Tarjan's strongly connected components; each one of more than one piece holds a circle.
    index: dict[Path, int] = {}
    low: dict[Path, int] = {}
    stack: list[Path] = []
    on_stack: set[Path] = set()
    components: list[list[Path]] = []

    def visit(node: Path) -> None:
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, {})):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)

    errors = []
    for component in sorted(components):
        members = set(component)
        # One circle through the component's first piece, found by a breadth-first walk back to it.
        start = component[0]
        came_from: dict[Path, Path] = {}
        frontier = [start]
        end = None
        while frontier and end is None:
            following = []
            for node in frontier:
                for nxt in sorted(edges.get(node, {})):
                    if nxt not in members:
                        continue
                    if nxt == start:
                        end = node
                        break
                    if nxt not in came_from:
                        came_from[nxt] = node
                        following.append(nxt)
                if end is not None:
                    break
            frontier = following
        path = [end]
        while path[-1] != start:
            path.append(came_from[path[-1]])
        path.reverse()
        path.append(start)
        steps = [edges[a][b] for a, b in zip(path, path[1:])]
        names = " -> ".join(str(p) for p in path)
        lines = "; ".join(f"{s.source}:{s.line} includes \"{s.text}\"" for s in steps)
        circle = f"{label}/: includes go round in a circle: {names} ({lines})"
        if len(component) > len(path) - 1:
            circle += f"; {len(component)} pieces are caught in circles: " + ", ".join(str(p) for p in component)
        errors.append(circle)
    return errors


def check(program: Program, repo: Path = REPO) -> list[str]:
    """Every include of the program that breaks its layer order or closes a circle, one line each."""
    includes = read_includes(repo / program.root, program.skip)
    return _order_errors(includes, program.layers, program.root) + _circle_errors(includes, program.root)


def main() -> int:
    errors = []
    for program in PROGRAMS:
        errors += check(program)
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
