#!/usr/bin/env python3
"""Memory of the real cockpit with live sessions over a long run (cockpit-memory.sh runs it):

  cockpit_memory.py <cockpit> <frames-dir> <dist> <session-module>

The cockpit signs in under a private Xvfb and shows four live devices in its deck's grid, from the
deck-frames benchmark's fake bridge (phone-sized JPEGs every 1500 ms). Every minute for
VELLUMCORD_SOAK_MINUTES (30) minutes it reads the summed PSS of the cockpit's process tree, the
daemon's own tree (the daemon and the browsers it drives) counted apart, and the frames sent so far.
Writes the curve to artifacts/soak-cockpit-memory.tsv and .png (gnuplot) and fails when the
cockpit's slope over minutes 5 to the end is 0.5 MiB/min or more, or the sessions stopped.
"""
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "bench/deck-frames"))
from cockpit_lag import signed_in_deck  # noqa: E402

MINUTES = int(os.environ.get("VELLUMCORD_SOAK_MINUTES", "30"))
GOAL_SLOPE = 0.5  # MiB per minute
SETTLE = 5  # minutes left out of the slope: the start's caches fill


def children_of():
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return children


def tree(pid, children, skip=()):
    found, stack = [], [pid]
    while stack:
        current = stack.pop()
        if current in skip:
            continue
        found.append(current)
        stack.extend(children.get(current, []))
    return found


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def slope(points):
    """Least-squares slope of (x, y) points."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    var = sum((x - mean_x) ** 2 for x, _ in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / var if var else float("nan")


def plot(table, png):
    script = (
        "set terminal png size 900,500\n"
        f"set output '{png}'\n"
        f"set title 'Cockpit PSS with 4 live sessions, {MINUTES} min'\n"
        "set xlabel 'minute'\nset ylabel 'PSS (MiB)'\nset grid\nset key left top\n"
        f"plot '{table}' using 1:2 with linespoints title 'cockpit tree (daemon apart)', "
        f"'{table}' using 1:3 with linespoints title 'daemon tree'\n"
    )
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    cockpit, frames, dist, session = sys.argv[1:5]
    artifacts = REPO / "artifacts"
    artifacts.mkdir(exist_ok=True)
    table = artifacts / "soak-cockpit-memory.tsv"
    rows = []
    with signed_in_deck(cockpit, frames, dist, session, devices=4) as (_, __, process, ask):
        start = time.monotonic()
        print(f"{'minute':>6}{'cockpit PSS (MiB)':>20}{'daemon PSS (MiB)':>19}{'frames sent':>13}", flush=True)
        for minute in range(MINUTES + 1):
            time.sleep(max(0.0, start + minute * 60 - time.monotonic()))
            children = children_of()
            daemons = [p for p in tree(process.pid, children) if comm(p).startswith("vellumcord-daem")]
            daemon_tree = [p for d in daemons for p in tree(d, children)]
            cockpit_mib = pss_mib(tree(process.pid, children, skip=set(daemons)))
            daemon_mib = pss_mib(daemon_tree)
            sent = ask("stats")["stats"]["framesSent"]
            rows.append((minute, cockpit_mib, daemon_mib, sent))
            print(f"{minute:>6}{cockpit_mib:>20.1f}{daemon_mib:>19.1f}{sent:>13}", flush=True)
    table.write_text("# minute\tcockpit_pss_mib\tdaemon_pss_mib\tframes_sent\n"
                     + "".join(f"{m}\t{c:.1f}\t{d:.1f}\t{f}\n" for m, c, d, f in rows))
    png = artifacts / "soak-cockpit-memory.png"
    plot(table, png)
    settled = [(m, c) for m, c, _, _ in rows if m >= SETTLE]
    rate = slope(settled) if len(settled) >= 2 else float("nan")
    live = len(rows) >= 2 and rows[-1][3] > rows[-2][3]
    held = rate < GOAL_SLOPE
    print(f"cockpit PSS slope over minutes {SETTLE}–{MINUTES}: {rate:.3f} MiB/min (goal < {GOAL_SLOPE}: "
          f"{'held' if held else 'MISSED'}); sessions still live at the end: {'yes' if live else 'NO'}; curve: "
          f"{png.relative_to(REPO)}")
    sys.exit(0 if held and live else 1)


if __name__ == "__main__":
    main()
