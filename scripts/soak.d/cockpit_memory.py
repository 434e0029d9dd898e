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
sys.path.insert(0, str(REPO / "tools/testkit"))
from cockpit_testkit import comm, pss_kib, signed_in_deck, tree  # noqa: E402

MINUTES = int(os.environ.get("VELLUMCORD_SOAK_MINUTES", "30"))
GOAL_SLOPE = 0.5  # MiB per minute
SETTLE = 5  # minutes left out of the slope: the start's caches fill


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
            pids = tree(process.pid)
            daemons = [p for p in pids if comm(p).startswith("vellumcord-daem")]
            daemon_tree = [p for d in daemons for p in tree(d)]
            cockpit_mib = pss_kib([p for p in pids if p not in daemon_tree]) / 1024
            daemon_mib = pss_kib(daemon_tree) / 1024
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
