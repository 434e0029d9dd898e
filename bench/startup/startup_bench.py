#!/usr/bin/env python3
"""Start-up benchmark, measured from outside each program the same way:

- first paint: from spawn until the program's window shows the page's own background (#0a0d0a,
  within a few steps) over most of its area, reading the X window's pixels every 40 ms or so
  (xshot.py: one look takes about 10 ms, so a paint is seen within a few hundredths of a second);
- memory: 5 s later, the summed PSS (/proc/<pid>/smaps_rollup) of the program's process tree.

The programs start as on a desktop: a session bus (one that starts no service) with the
accessibility bus already running on it, as a desktop session starts it at login. A second, shorter
table gives the cockpit and Chromium --app again without any session bus, where the cockpit's GTK
starts a bus of its own (dbus-launch) and the accessibility bus on it, as no desktop would have it.

Programs: build/dev/bin/vellumcord-cockpit (compiled-in page), Chromium --app and WebKitGTK 6's
MiniBrowser (the same built page, served over loopback HTTP). STARTUP_BENCH_RUNS rounds (default 5),
the programs interleaved within each round so that the machine's load falls on all alike; each
figure is printed as the median and the range of its runs, each ratio as the ratio of the medians
and the range of the per-round ratios.
"""
import contextlib, http.server, functools, os, shutil, statistics, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    CHROMIUM_FLAGS, PAGE_SHARE, Display, Screen, background_share_of, bus_without_services, comm, pss_kib, tree,
    window_of)

COCKPIT = os.environ.get("VELLUMCORD_COCKPIT", os.path.join(ROOT, "build/dev/bin/vellumcord-cockpit"))
DIST = os.path.join(ROOT, "ui/dist")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
RUNS = int(os.environ.get("STARTUP_BENCH_RUNS", "5"))
ACCESSIBILITY_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


@contextlib.contextmanager
def accessibility_bus(address, display):
    """The accessibility bus on the session bus at address, started as a desktop starts it at login;
    yields whether it runs."""
    if not os.path.exists(ACCESSIBILITY_BUS_LAUNCHER):
        yield False
        return
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=display)
    launcher = subprocess.Popen([ACCESSIBILITY_BUS_LAUNCHER], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        running = False
        for _ in range(100):
            asked = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                    "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
            if asked.returncode == 0 and "unix:" in asked.stdout:
                running = True
                break
            time.sleep(0.1)
        yield running
    finally:
        os.killpg(launcher.pid, 15)
        launcher.wait()


def measure(name, command, env):
    screen = Screen(env["DISPLAY"])
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    first_paint = None
    window = None
    try:
        while time.monotonic() - started < 120:
            if process.poll() is not None:
                break
            window = window or window_of(env, process.pid)
            taken = time.monotonic() - started  # when the look is taken, not when it is counted
            if window and background_share_of(screen.channels(window)) >= PAGE_SHARE:
                first_paint = taken
                break
            time.sleep(0.03)
        time.sleep(5)
        pids = tree(process.pid)
        daemon = [p for p in pids if comm(p).startswith("vellumcord-daem")]
        memory = pss_kib([p for p in pids if p not in daemon])
        daemon_memory = pss_kib(daemon)
        names = sorted({comm(p) for p in pids})
    finally:
        try:
            os.killpg(process.pid, 15)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
        time.sleep(1)
        screen.close()
    return {"name": name, "first_paint": first_paint, "pss": memory, "daemon_pss": daemon_memory, "processes": names}


def run_rounds(programs, env, home, rounds, tag):
    """Each program once a round, interleaved; the runs of each program by name."""
    runs = {}
    for round_number in range(rounds):
        for name, command, sub in programs:
            # A fresh profile every run: each start is a first start, as the cockpit's is here.
            profile = f"{home}/{tag}-{sub}-{round_number}"
            command = [f"--user-data-dir={profile}/chromium" if a.startswith("--user-data-dir=") else a for a in command]
            run_env = dict(env, XDG_DATA_HOME=f"{profile}/data", XDG_CACHE_HOME=f"{profile}/cache",
                           XDG_CONFIG_HOME=f"{profile}/config")
            runs.setdefault(name, []).append(measure(name, command, run_env))
    return runs


def ratios(runs, name, key):
    pairs = [(a[key], b[key]) for a, b in zip(runs.get(name, []), runs.get("chromium --app", [])) if a[key] and b[key]]
    if not pairs:
        return None
    mine = statistics.median(p[0] for p in pairs)
    anchor = statistics.median(p[1] for p in pairs)
    each = [p[0] / p[1] for p in pairs]
    return mine / anchor, min(each), max(each)


def report(runs, with_goals):
    print(f"{'program':<16}{'first paint (s): median [range]':>34}{'PSS (MiB): median [range]':>30}   processes")
    for name, results in runs.items():
        paints = [r["first_paint"] for r in results if r["first_paint"] is not None]
        pss = [r["pss"] / 1024 for r in results]
        daemon = [r["daemon_pss"] / 1024 for r in results if r["daemon_pss"]]
        paint = f"{statistics.median(paints):.2f} [{min(paints):.2f}–{max(paints):.2f}]" if paints else "never"
        if len(paints) < len(results):
            paint += f" ({len(results) - len(paints)} never)"
        memory = f"{statistics.median(pss):.1f} [{min(pss):.1f}–{max(pss):.1f}]"
        extra = f" (+{statistics.median(daemon):.1f} MiB daemon, not counted)" if daemon else ""
        print(f"{name:<16}{paint:>34}{memory:>30}   {', '.join(results[-1]['processes'])}{extra}")
    for name in [n for n in runs if n != "chromium --app"]:
        paint, memory = ratios(runs, name, "first_paint"), ratios(runs, name, "pss")
        if paint is None or memory is None:
            print(f"ratio {name} / chromium --app: not available (a program never showed the page)")
            continue
        goals = " (goal <= 1.0x)" if with_goals and name == "cockpit" else ""
        goalm = " (goal <= 0.8x)" if with_goals and name == "cockpit" else ""
        print(f"ratio {name} / chromium --app: first paint {paint[0]:.2f}x [{paint[1]:.2f}–{paint[2]:.2f}]{goals}, "
              f"memory {memory[0]:.2f}x [{memory[1]:.2f}–{memory[2]:.2f}]{goalm}")


def main():
    if not os.path.exists(COCKPIT):
        sys.exit(f"{COCKPIT} is not built (make build)")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=DIST)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = f"http://127.0.0.1:{server.server_address[1]}/"
    with Display() as xvfb, tempfile.TemporaryDirectory() as home:
        display = xvfb.name
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(DISPLAY=display, GDK_BACKEND="x11")
        programs = [
            ("cockpit", [COCKPIT], "cockpit"),
            ("chromium --app", ["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={home}/chromium", f"--app={page}"],
             "chromium"),
            ("MiniBrowser", [MINIBROWSER, page], "minibrowser"),
        ]
        for name, command, _ in programs:
            if shutil.which(command[0]) is None and not os.path.exists(command[0]):
                print(f"{name}: not installed, skipped")
        programs = [p for p in programs if shutil.which(p[1][0]) or os.path.exists(p[1][0])]
        try:
            with bus_without_services() as address, accessibility_bus(address, display) as accessible:
                desktop = run_rounds(programs, dict(env, DBUS_SESSION_BUS_ADDRESS=address), home, RUNS, "desktop")
            busless = run_rounds([p for p in programs if p[0] != "MiniBrowser"], env, home, RUNS, "busless")
        finally:
            server.shutdown()

    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    bus = "a session bus with the accessibility bus running" if accessible else "a session bus (no accessibility bus: at-spi2-core is missing)"
    print(f"{RUNS} interleaved rounds as on a desktop ({bus}); load average at the end {load}")
    report(desktop, True)
    print(f"the same without any session bus ({RUNS} rounds; the cockpit's GTK starts one itself, and the accessibility bus on it):")
    report(busless, False)


if __name__ == "__main__":
    main()
