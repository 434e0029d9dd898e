#!/usr/bin/env python3
"""The deck-frames lag probe in the real cockpit window (WebKitGTK has no Long Tasks API):

  cockpit_lag.py <cockpit> <frames-dir> <dist> <session-module> <seconds>

Run inside dbus-run-session, on a network where the bridge port 7878 is free, with the dev stack
already up (run.sh starts it). The cockpit signs in through the stub browser as in the sign-in window
test; its bridge port is held by the benchmark's fake bridge (cockpit-bridge.mjs: the same eight
devices and pictures as the Chromium run), so the daemon the cockpit starts finds it taken and the
page talks to the fake. The Grid button is clicked where the same page puts it in Chromium at the
window's size. The probe is the lateness of the page's 1500 ms poll ticks as they reach the bridge.
Prints the probe's figures and whether no tick came more than 50 ms late, then how busy the web
process's main thread was (the probe itself is coarse: one tick per 1500 ms) and the CPU time of the
cockpit's whole process tree, both per frame sent. The cockpit's window keeps
its own size (1240 × 820), narrower than the Chromium run's 1920 × 1080: its grid has fewer columns.
"""
import contextlib
import os
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools/testkit"))
from cockpit_testkit import comm, save_window, signed_in_deck, tree  # noqa: E402


def web_process(cockpit_pid):
    """The cockpit's web process (WebKit's WebKitWebProcess), or None."""
    return next((pid for pid in tree(cockpit_pid) if comm(pid).startswith("WebKitWebProces")), None)


def cpu_seconds(stat):
    """User and system CPU seconds from a /proc stat file (a process's, or one thread's)."""
    fields = Path(stat).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(pid):
    """CPU seconds of pid and every process under it, all threads."""
    total = 0.0
    for each in tree(pid):
        with contextlib.suppress(OSError, IndexError):
            total += cpu_seconds(f"/proc/{each}/stat")
    return total


def main():
    cockpit, frames, dist, session, seconds = sys.argv[1:6]
    with signed_in_deck(cockpit, frames, dist, session) as (env, window, process, ask):
        time.sleep(6)
        web = web_process(process.pid)
        # The web process's main thread: where WebKit paints and the page's scripts run.
        main_thread = f"/proc/{web}/task/{web}/stat" if web else None
        before = cpu_seconds(main_thread) if web else None
        tree_before = tree_cpu_seconds(process.pid)
        result = ask(f"measure {seconds}")
        tree_cpu = tree_cpu_seconds(process.pid) - tree_before
        busy = None
        if web:
            with contextlib.suppress(OSError):
                busy = (cpu_seconds(main_thread) - before) / float(seconds)
        shot = REPO / "artifacts/cockpit-deck-frames.png"
        shot.parent.mkdir(exist_ok=True)
        save_window(env, window, shot)
        lag = result["lag"]
        held = lag["over50"] == 0
        print(f"lag probe, deck in the real cockpit window (WebKitGTK), poll ticks over {seconds} s: "
              f"max {lag['max']:.1f} ms, p95 {lag['p95']:.1f} ms, median {lag['median']:.1f} ms, "
              f"{lag['over50']}/{lag['samples']} ticks over 50 ms late, {result['frames']} frames "
              f"(goal: none over 50 ms: {'held' if held else 'MISSED'}); window: {shot.relative_to(REPO)}")
        if busy is not None:
            print(f"  the web process's main thread was busy {100 * busy:.0f} % of the time "
                  f"({1000 * busy * float(seconds) / max(result['frames'], 1):.1f} ms CPU per frame); the cockpit's "
                  f"whole tree {1000 * tree_cpu / max(result['frames'], 1):.1f} ms CPU per frame")


if __name__ == "__main__":
    main()
