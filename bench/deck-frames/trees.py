#!/usr/bin/env python3
"""The whole bill of watching the deck, like with like: the real cockpit window and Chromium --app
showing the same built page, headed on one Xvfb at the cockpit's window size, against the same fake
bridge and frames, the CPU of each program's whole process tree per frame received, process by
process:

  trees.py --cockpit BIN --frames DIR --dist DIR --session FILE [--devices 8,16] [--rounds 5] [--seconds 20]

Run inside dbus-run-session, on a network where the bridge's port 7878 is free, with the dev stack
already up (run.sh starts it). For each device count the fake bridge (cockpit-bridge.mjs) holds the
bridge's port with that many devices; in each round each program is started afresh, signed in, its
deck switched to the grid by a real click on the Grid button, left to settle, and measured over the
same stretch (the two programs in turn, their order alternating from round to round, so that the
machine's load falls on both alike). Each program stands alone on the display while it is measured.

- The cockpit signs in through the stub browser, as the sign-in window test does; the daemon it
  starts finds the bridge's port taken, so its page talks to the fake. The daemon's CPU is counted
  apart: Chromium has none.
- Chromium --app runs with the anchors' flags (tools/testkit) on a fresh profile holding only the
  local storage of a profile seeded once with the operator's session (bench/launch-deck's
  seed-chromium.mjs), and the page's address names the fake bridge.

Figures: CPU milliseconds (user + system, every thread, from /proc) per frame the bridge sent in the
stretch, for each process kind of each tree (a kind with several processes is their sum), the trees'
totals and the fake bridge's own; the median and range over the rounds; the ratio cockpit / Chromium
of the median totals, with the range of the rounds' ratios. Beside them, in the real window: the
lateness of the page's 1500 ms poll ticks as they reach the bridge, and how busy the web process's
main thread was (where WebKit paints and the page's scripts run). The window of the first round with
the most devices is saved to artifacts/cockpit-deck-frames.png, Chromium's beside it under build/.
"""
import argparse
import contextlib
import http.server
import functools
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    CHROMIUM_FLAGS, Display, click_grid, cockpit_on_bridge, deck_bridge, process_tree, save_window,
    wait_for_page, wait_until, window_of, x_env)

BRIDGE = "ws://127.0.0.1:7878"
SETTLE = 6  # seconds from the grid's click to the stretch: every window shown, the first pictures in
# The anchors' flags, the dev stack's own CA accepted as the browser tests accept it, and no bar above
# the page warning of --no-sandbox (it would take 56 px of the window from the page).
ANCHOR_FLAGS = [*CHROMIUM_FLAGS, "--ignore-certificate-errors", "--test-type"]
SHOT = REPO / "artifacts/cockpit-deck-frames.png"
CHROMIUM_SHOT = REPO / "build/bench/deck-frames/chromium-deck-frames.png"

COCKPIT_KINDS = ["cockpit (GTK window)", "web process", "network process", "other"]
CHROMIUM_KINDS = ["browser", "renderer", "gpu process", "utility", "zygote", "other"]


def cpu_seconds(stat):
    """User and system CPU seconds from a /proc stat file (a process's, or one thread's)."""
    fields = Path(stat).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_text().replace("\0", " ")
    except OSError:
        return ""


def cockpit_kind(pid, name):
    if name.startswith("vellumcord-dae"):
        return "daemon"
    if name.startswith("vellumcord-coc"):
        return "cockpit (GTK window)"
    if name.startswith("WebKitWebProces"):
        return "web process"
    if name.startswith("WebKitNetworkPr"):
        return "network process"
    return "other"


def chromium_kind(pid, name):
    args = cmdline(pid)
    for flag, kind in (("--type=renderer", "renderer"), ("--type=gpu-process", "gpu process"),
                       ("--type=utility", "utility"), ("--type=zygote", "zygote")):
        if flag in args:
            return kind
    return "browser" if "--type=" not in args else "other"


def sample(root, kind_of):
    """{pid: (kind, CPU seconds)} for root and every process below it; a daemon's children count as
    the daemon."""
    found = {}
    daemon_pids = set()
    for pid, name in process_tree(root):
        kind = kind_of(pid, name)
        with contextlib.suppress(OSError, IndexError):
            if kind == "daemon":
                daemon_pids.update(p for p, _ in process_tree(pid))
            found[pid] = ("daemon" if pid in daemon_pids else kind, cpu_seconds(f"/proc/{pid}/stat"))
    return found


def spent(before, after):
    """CPU seconds by kind between two samples; a process that started in between counts from 0."""
    by_kind = {}
    for pid, (kind, seconds) in after.items():
        by_kind[kind] = by_kind.get(kind, 0.0) + seconds - before.get(pid, (kind, 0.0))[1]
    return by_kind


def measure(root, kind_of, bridge_pid, ask, seconds, main_thread=None):
    """One stretch: CPU milliseconds per frame by kind (the fake bridge's as "bridge", the web
    process's main thread as "main thread"), the lag probe and the frames."""
    before = sample(root, kind_of)
    bridge_before = cpu_seconds(f"/proc/{bridge_pid}/stat")
    main_before = cpu_seconds(main_thread) if main_thread else None
    result = ask(f"measure {seconds}")
    after = sample(root, kind_of)
    frames = max(result["frames"], 1)
    per_frame = {kind: 1000 * s / frames for kind, s in spent(before, after).items()}
    per_frame["bridge"] = 1000 * (cpu_seconds(f"/proc/{bridge_pid}/stat") - bridge_before) / frames
    if main_thread:
        with contextlib.suppress(OSError):
            busy = cpu_seconds(main_thread) - main_before
            per_frame["main thread"] = 1000 * busy / frames
            per_frame["main thread busy"] = busy / seconds
    return {"cpu": per_frame, "lag": result["lag"], "frames": result["frames"]}


def web_main_thread(cockpit_pid):
    web = next((pid for pid, name in process_tree(cockpit_pid) if name.startswith("WebKitWebProces")), None)
    return f"/proc/{web}/task/{web}/stat" if web else None


def run_cockpit(display, cockpit, ask, bridge_pid, devices, seconds, shot):
    with tempfile.TemporaryDirectory() as home, contextlib.redirect_stdout(sys.stderr):
        with cockpit_on_bridge(display, home, cockpit, ask, devices) as (env, window, process):
            time.sleep(SETTLE)
            result = measure(process.pid, cockpit_kind, bridge_pid, ask, seconds, web_main_thread(process.pid))
            if shot:
                SHOT.parent.mkdir(exist_ok=True)
                save_window(env, window, SHOT)
            return result


def stop(process):
    everyone = [pid for pid, _ in process_tree(process.pid)]
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, 15)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, 9)
        process.wait()
    for pid in everyone:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 9)


def run_chromium(display, storage, origin, ask, bridge_pid, devices, seconds, shot):
    with tempfile.TemporaryDirectory() as home:
        profile = f"{home}/profile"
        shutil.copytree(storage, f"{profile}/Default/Local Storage")
        # The system's title bar, of which Xvfb draws none: the page fills the window as the
        # cockpit's does, so that the Grid button sits where the fake bridge finds it.
        Path(profile, "Default", "Preferences").write_text('{"browser": {"custom_chrome_frame": false}}')
        env = x_env(display, home)
        env["HOME"] = home
        address = f"{origin}/?bridge={BRIDGE}"
        process = subprocess.Popen(["chromium", *ANCHOR_FLAGS, f"--user-data-dir={profile}", f"--app={address}"],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            wait_until("Chromium's window", lambda: window_of(env, process.pid) is not None)
            window = window_of(env, process.pid)
            with contextlib.redirect_stdout(sys.stderr):
                wait_for_page(env, window)
            before = ask("stats")["stats"]["framesSent"]
            wait_until("the deck's first frames", lambda: ask("stats")["stats"]["framesSent"] >= before + 2 * devices)
            click_grid(env, window, ask)
            time.sleep(SETTLE)
            renderer = max((pid for pid, _ in process_tree(process.pid) if chromium_kind(pid, "") == "renderer"),
                           key=lambda pid: cpu_seconds(f"/proc/{pid}/stat"), default=None)
            main = f"/proc/{renderer}/task/{renderer}/stat" if renderer else None
            result = measure(process.pid, chromium_kind, bridge_pid, ask, seconds, main)
            if shot:
                CHROMIUM_SHOT.parent.mkdir(parents=True, exist_ok=True)
                save_window(env, window, CHROMIUM_SHOT)
            return result
        finally:
            stop(process)


def serve(dist):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(dist))
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def figure(values):
    found = [v for v in values if v is not None]
    if not found:
        return "—"
    return f"{statistics.median(found):.1f} [{min(found):.1f}–{max(found):.1f}]"


def report(runs, counts, rounds, seconds):
    print(f"deck-frames, whole trees: the real cockpit window and Chromium --app headed on one Xvfb at 1240×820, "
          f"the fake bridge's devices and 1170×2532 frames, polled every 1500 ms; {rounds} interleaved rounds "
          f"of {seconds} s; CPU per frame received (ms, every thread, from /proc), median [range]")
    width = 26
    print("".ljust(30) + "".join(f"{n} devices".rjust(width) for n in counts))

    def row(label, program, key):
        cells = []
        for n in counts:
            values = [r["cpu"].get(key, 0.0) if key != "total" else r["total"] for r in runs[n][program]]
            cells.append(figure(values).rjust(width))
        print(label.ljust(30) + "".join(cells))

    for program, kinds in (("cockpit", COCKPIT_KINDS), ("chromium", CHROMIUM_KINDS)):
        if not all(runs[n][program] for n in counts):
            continue
        print(f"{'cockpit tree' if program == 'cockpit' else 'chromium --app tree'}")
        for kind in kinds:
            if any(kind in r["cpu"] for n in counts for r in runs[n][program]):
                row(f"  {kind}", program, kind)
        row("  main thread (web/renderer)", program, "main thread")
        row("  whole tree", program, "total")
    print("apart")
    both = all(runs[n]["cockpit"] and runs[n]["chromium"] for n in counts)
    if all(runs[n]["cockpit"] for n in counts):
        row("  the cockpit's daemon", "cockpit", "daemon")
        row("  fake bridge, cockpit run", "cockpit", "bridge")
    if all(runs[n]["chromium"] for n in counts):
        row("  fake bridge, chromium run", "chromium", "bridge")
    for n in counts if both else []:
        cockpit = [r["total"] for r in runs[n]["cockpit"]]
        chromium = [r["total"] for r in runs[n]["chromium"]]
        each = [a / b for a, b in zip(cockpit, chromium) if b > 0]
        ratio = statistics.median(cockpit) / statistics.median(chromium)
        held = "held" if ratio <= 1.0 else "MISSED"
        print(f"ratio cockpit / chromium --app, whole tree per frame, {n} devices: {ratio:.2f}× "
              f"[{min(each):.2f}–{max(each):.2f}] (goal ≤ 1.0×: {held})")
    for n in counts if all(runs[n]["cockpit"] for n in counts) else []:
        lags = [r["lag"] for r in runs[n]["cockpit"]]
        late = sum(lag["over50"] for lag in lags)
        ticks = sum(lag["samples"] for lag in lags)
        busy = [r["cpu"].get("main thread busy") for r in runs[n]["cockpit"]]
        busy = [b for b in busy if b is not None]
        held = "held" if late == 0 else "MISSED"
        print(f"real window, {n} devices: poll ticks max {max(lag['max'] for lag in lags):.1f} ms, "
              f"p95 {statistics.median(lag['p95'] for lag in lags):.1f} ms (median of rounds), {late}/{ticks} over "
              f"50 ms late (goal: none: {held}); web process main thread busy "
              + (f"{100 * statistics.median(busy):.0f} % [{100 * min(busy):.0f}–{100 * max(busy):.0f}]" if busy
                 else "unknown"))
    print(f"windows: {SHOT.relative_to(REPO)} (cockpit), {CHROMIUM_SHOT.relative_to(REPO)} (chromium), "
          f"{max(counts)} devices")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cockpit", required=True)
    parser.add_argument("--frames", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--session", required=True, help="the browser tests' sign-in module, bundled for node")
    parser.add_argument("--devices", default="8,16")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--only", choices=["cockpit", "chromium"], help="one program alone (for probing a lever)")
    args = parser.parse_args()
    counts = [int(n) for n in args.devices.split(",")]
    server, origin = serve(args.dist)
    runs = {n: {"cockpit": [], "chromium": []} for n in counts}
    with tempfile.TemporaryDirectory() as work, Display() as display:
        seeded = f"{work}/chromium-template"
        if args.only != "cockpit":
            subprocess.run(["node", str(REPO / "bench/launch-deck/seed-chromium.mjs"), "--session", args.session,
                            "--profile", seeded, "--url", f"{origin}/?bridge={BRIDGE}"], check=True,
                           stdout=subprocess.DEVNULL)
        storage = f"{seeded}/Default/Local Storage"
        for n in counts:
            with deck_bridge(args.frames, str(args.dist), args.session, n) as (ask, bridge):
                for round_number in range(args.rounds):
                    order = ["cockpit", "chromium"] if round_number % 2 == 0 else ["chromium", "cockpit"]
                    if args.only:
                        order = [args.only]
                    shot = round_number == 0 and n == max(counts)
                    for program in order:
                        if program == "cockpit":
                            result = run_cockpit(display, args.cockpit, ask, bridge.pid, n, args.seconds, shot)
                        else:
                            result = run_chromium(display, storage, origin, ask, bridge.pid, n, args.seconds, shot)
                        result["total"] = sum(v for k, v in result["cpu"].items()
                                              if k not in ("daemon", "bridge", "main thread", "main thread busy"))
                        runs[n][program].append(result)
                        print(f"  {n} devices, round {round_number + 1}, {program}: {result['total']:.1f} ms "
                              f"per frame, {result['frames']} frames", file=sys.stderr, flush=True)
                        time.sleep(1)
    server.shutdown()
    report(runs, counts, args.rounds, args.seconds)


if __name__ == "__main__":
    main()
