#!/usr/bin/env python3
"""Launch to live deck, measured from outside each program the same way:

  launch_deck_bench.py --session <sign-in module>

From spawn until the program's window shows a live picture of a device on the deck: the reference
daemon boots two simulated phones as it starts (VELLUMCORD_BOOT_DEVICES=2: android-1, ios-1), the
operator's session is already stored, and the window's pixels are read from outside the process
(straight from Xvfb, about every 50 ms: tools/testkit/xshot.py) until the primary button of a
phone's picture shows — Android's #1fb97a, iOS's #0a84ff, colours the page itself never uses. Two
figures per run: the first picture, and both; and on the way, when the page showed (the start-up benchmark's first paint: most
of the window in the page's background), when the daemon listened and when the page linked to it
(its first bridge client), from the programs' timed standard error.

Programs, each with the same daemon set-up (simulated web driver, two phones booted at start):

- the cockpit (build/dev/bin/vellumcord-cockpit), which starts its own daemon as always (the daemon
  takes the variable from the cockpit's environment); its stored session was made once, by signing
  in through the stub browser as the sign-in window test does, and each run starts from a copy of
  that profile;
- Chromium --app showing the same built page (ui/dist) over loopback HTTP, started at the same moment
  as a daemon of its own with the same command line plus --allow-origin for that page; its stored
  session is seeded once into a profile (seed-chromium.mjs, tokens from the dev stack as the
  deck-frames benchmark seeds them), and each run starts from a fresh profile holding only that
  profile's local storage.

The key file holds the key that protects the cockpit's stored session: the sign-in and every
measured run (of both programs) are on a private session bus on which no service can start, no
Secret Service either, so the Secret Service's time-out plays no part. Caches are never carried from
one run to the next.

LAUNCH_BENCH_RUNS rounds (default 5), the two programs interleaved within each round (their order
alternating from round to round) so that the machine's load falls on both alike; each figure is the
median and the range of its runs, the ratio the ratio of the medians and the range of the per-round
ratios. Run it where the dev flavor's fixed ports (the dev stack's, the bridge's 7878) are free.
"""
import argparse
import contextlib
import io
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import functools
import http.server
import threading
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    CHROMIUM_FLAGS, PAGE_SHARE, Display, Screen, SignedIn, background_share_of, bus_without_services, channel_table,
    pixels_matching, save_window, tree, window_of, x_env)

BUILD = REPO / "build/dev"
COCKPIT = BUILD / "bin/vellumcord-cockpit"
DAEMON = BUILD / "bin/vellumcord-daemon"
CLOSE_TOOL = BUILD / "shell/tests/x11_close_window"
CA_DIR = BUILD / "devstack/ca"
LOGS = REPO / "build/bench/launch-deck"  # each run's standard error, for a run that never shows a picture
DIST = REPO / "ui/dist"
BRIDGE_PORT = 7878
DEVICES = 2
RUNS = int(os.environ.get("LAUNCH_BENCH_RUNS", "5"))
TIMEOUT = 90  # seconds a launch may take before it counts as never showing a picture
# The primary button of each simulated phone's screen (the daemon's frame renderer): a picture is
# live once this many pixels of its colour show (a button is thousands of pixels at the deck's size).
SIGNATURES = {"android": (0x1F, 0xB9, 0x7A), "ios": (0x0A, 0x84, 0xFF)}
TOLERANCE = 24
MIN_PIXELS = 400
# The anchor's flags, written down once and not tuned: those of the start-up benchmark, and the dev
# stack's own CA accepted as the browser tests accept it.
ANCHOR_FLAGS = [*CHROMIUM_FLAGS, "--ignore-certificate-errors"]


TABLES = {name: [channel_table(c - TOLERANCE, c + TOLERANCE) for c in colour] for name, colour in SIGNATURES.items()}


@functools.cache
def screen_of(display):
    """One connection per X display, opened at its first look."""
    return Screen(display)


def look(env, window):
    """What the window shows now: (whether the page is shown, the phones whose picture shows). The
    page is shown as the start-up benchmark sees its first paint: most of the window in the page's
    own background colour."""
    channels = screen_of(env["DISPLAY"]).channels(window)
    page = background_share_of(channels) >= PAGE_SHARE
    return page, {name for name, tables in TABLES.items() if pixels_matching(channels, tables) >= MIN_PIXELS}


def port_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def wait_port_free(port, seconds=30):
    deadline = time.monotonic() + seconds
    while not port_free(port):
        if time.monotonic() > deadline:
            sys.exit(f"launch-deck: port {port} stays taken")
        time.sleep(0.1)


def stop(processes):
    """Ends the programs a run started and everything they started (the cockpit's daemon included)."""
    everyone = [pid for process in processes for pid in tree(process.pid)]
    for process in processes:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, 15)
    for process in processes:
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
    for pid in everyone:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 9)


class Lines:
    """A program's standard error, each line written to its log with the seconds since the launch;
    notes when the daemon's first bridge client connected (the page linked)."""

    def __init__(self, stream, log, started):
        self.listening = None
        self.linked = None
        self._started = started
        self._thread = threading.Thread(target=self._read, args=(stream, log), daemon=True)
        self._thread.start()

    def _read(self, stream, log):
        with log:
            for line in stream:
                at = time.monotonic() - self._started
                if self.listening is None and "listening on ws://" in line:
                    self.listening = at
                if self.linked is None and "client 1 connected" in line:
                    self.linked = at
                log.write(f"{at:7.2f} {line}")

    def join(self):
        self._thread.join(10)


def launch(commands, env, log_name):
    """Starts the commands at one moment, their standard error collected: (started, processes, lines)."""
    read, write = os.pipe()
    started = time.monotonic()
    processes = [subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=write, start_new_session=True)
                 for command in commands]
    os.close(write)
    lines = Lines(os.fdopen(read, errors="replace"), open(LOGS / log_name, "w"), started)
    return started, processes, lines


def watch(env, started, processes, window_owner, shot=None):
    """Seconds from the launch until the window shows the page, the first live picture and both
    (None: never). `shot`: where to save the window as it was when both showed."""
    shown = first = both = None
    window = None
    while time.monotonic() - started < TIMEOUT:
        if any(p.poll() is not None for p in processes):
            break
        if window is None:
            window = window_of(env, window_owner.pid)
            if window is None:
                time.sleep(0.02)
                continue
        taken = time.monotonic() - started  # when the look is taken, not when it is counted
        page, seen = look(env, window)
        if (page or seen) and shown is None:
            shown = taken
        if seen and first is None:
            first = taken
        if len(seen) == DEVICES:
            both = taken
            if shot:
                save_window(env, window, shot)
            break
        time.sleep(0.03)
    return {"shown": shown, "first": first, "both": both}


def run_env(display, home):
    env = x_env(display, home)
    env.update(HOME=home, DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"], VELLUMCORD_EXTRA_CA_FILE=f"{CA_DIR}/ca.crt",
               VELLUMCORD_BOOT_DEVICES=str(DEVICES), VELLUMCORD_WEB_DRIVER="simulated")
    return env


def timed_run(env, home, commands, owner, name, round_number):
    """Launches the commands once the bridge's port is free and watches the window of commands[owner];
    the timings, and home is removed."""
    wait_port_free(BRIDGE_PORT)
    started, processes, lines = launch(commands, env, f"{name}-{round_number}.log")
    try:
        result = watch(env, started, processes, processes[owner], LOGS / f"{name}.png" if round_number == 0 else None)
    finally:
        stop(processes)
        lines.join()
        shutil.rmtree(home, ignore_errors=True)
    return dict(result, listening=lines.listening, linked=lines.linked)


def measure_cockpit(display, template, work, round_number):
    home = f"{work}/cockpit-{round_number}"
    for part in ("data", "config"):
        shutil.copytree(f"{template}/{part}", f"{home}/{part}", symlinks=True)
    return timed_run(run_env(display, home), home, [[str(COCKPIT)]], 0, "cockpit", round_number)


def measure_chromium(display, storage, work, round_number, origin):
    home = f"{work}/chromium-{round_number}"
    profile = f"{home}/profile"
    shutil.copytree(storage, f"{profile}/Default/Local Storage")
    commands = [[str(DAEMON), "--bridge-port", str(BRIDGE_PORT), "--parent-watchdog", "--allow-origin", origin],
                ["chromium", *ANCHOR_FLAGS, f"--user-data-dir={profile}", f"--app={origin}/"]]
    return timed_run(run_env(display, home), home, commands, 1, "chromium", round_number)


def sign_in_cockpit(display, work, address):
    """The cockpit's stored session: one sign-in through the stub browser, in a profile of its own.
    The dev stack stays up for the body of the context."""
    template = f"{work}/cockpit-template"
    os.makedirs(template)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    signed = SignedIn(display, template, str(COCKPIT), str(CA_DIR), {"VELLUMCORD_WEB_DRIVER": "simulated"})
    return template, signed


def summary(values):
    found = [v for v in values if v is not None]
    if not found:
        return "never"
    text = f"{statistics.median(found):.2f} [{min(found):.2f}–{max(found):.2f}]"
    if len(found) < len(values):
        text += f" ({len(values) - len(found)} never)"
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--session", required=True, help="the browser tests' sign-in module, bundled for node")
    args = parser.parse_args()
    for needed in (COCKPIT, DAEMON, CLOSE_TOOL, DIST / "index.html"):
        if not needed.exists():
            sys.exit(f"launch-deck: {needed} is missing (make build)")
    if not port_free(BRIDGE_PORT):
        sys.exit(f"launch-deck: port {BRIDGE_PORT} is taken; run where the bridge's port is free")

    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(DIST))
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"

    runs = {"cockpit": [], "chromium --app": []}
    LOGS.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work, Display() as display, bus_without_services() as address:
        template, signed = sign_in_cockpit(display, work, address)
        with signed as stack:
            # The sign-in's own checks print "ok:" lines; they are not the benchmark's output.
            with contextlib.redirect_stdout(io.StringIO()):
                wait_port_free(BRIDGE_PORT)
                process, window, _ = stack.start_and_sign_in()
                subprocess.run([str(CLOSE_TOOL), window], env=stack.env, check=True)
                process.wait(60)
            keys = list(Path(template, "data").glob("*/protect.key"))
            if not keys:
                sys.exit("launch-deck: the cockpit's sign-in left no key file (was a Secret Service used?)")

            seeded = f"{work}/chromium-template"
            subprocess.run(["node", str(Path(__file__).with_name("seed-chromium.mjs")), "--session", args.session,
                            "--profile", seeded, "--url", f"{origin}/"], check=True)
            storage = f"{seeded}/Default/Local Storage"

            for round_number in range(RUNS):
                order = ["cockpit", "chromium --app"]
                if round_number % 2:
                    order.reverse()
                for name in order:
                    if name == "cockpit":
                        result = measure_cockpit(display, template, work, round_number)
                    else:
                        result = measure_chromium(display, storage, work, round_number, origin)
                    runs[name].append(result)
                    time.sleep(1)
    server.shutdown()

    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"launch-deck: {RUNS} interleaved rounds, {DEVICES} phones booted by the daemon at start, stored session, "
          f"1240×820 under Xvfb; load average at the end {load}")
    print(f"{'program':<16}{'first live picture (s)':>28}{'both pictures (s)':>28}")
    for name, results in runs.items():
        print(f"{name:<16}{summary([r['first'] for r in results]):>28}{summary([r['both'] for r in results]):>28}")
    print("on the way, seconds from the launch (median [range]):")
    print(f"{'program':<16}{'page shown':>24}{'daemon listening':>24}{'page linked':>24}")
    for name, results in runs.items():
        print(f"{name:<16}{summary([r['shown'] for r in results]):>24}{summary([r['listening'] for r in results]):>24}"
              f"{summary([r['linked'] for r in results]):>24}")
    print(f"(page shown: most of the window in the page's background, as the start-up benchmark's first paint; "
          f"page linked: the daemon's first bridge client. Each run's standard error, timed, and the first round's "
          f"window are in {LOGS.relative_to(REPO)}/)")

    def ratio(key):
        pairs = [(a[key], b[key]) for a, b in zip(runs["cockpit"], runs["chromium --app"]) if a[key] and b[key]]
        if not pairs:
            return None
        each = [a / b for a, b in pairs]
        return statistics.median(a for a, _ in pairs) / statistics.median(b for _, b in pairs), min(each), max(each)

    first, both = ratio("first"), ratio("both")
    if first is None or both is None:
        print("ratio cockpit / chromium --app: not available (a program never showed a live picture)")
        return 1
    held = "held" if first[0] <= 1.0 else "MISSED"
    print(f"ratio cockpit / chromium --app, launch to first live picture: {first[0]:.2f}x [{first[1]:.2f}–{first[2]:.2f}] "
          f"(goal <= 1.0x: {held}); to both pictures {both[0]:.2f}x [{both[1]:.2f}–{both[2]:.2f}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
