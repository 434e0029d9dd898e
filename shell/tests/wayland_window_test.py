#!/usr/bin/env python3
"""The real cockpit on Wayland, under a headless compositor the test starts (GDK_BACKEND=wayland, no
X server reachable), as an operator meets it on a desktop that runs a Wayland session:

  wayland_window_test.py <sway|gnome-shell> page      <cockpit> <helpers-dir> <ca-dir>
  wayland_window_test.py <sway|gnome-shell> signed-in <cockpit> <helpers-dir> <ca-dir>

<helpers-dir> holds the test helpers built beside this file: wayland_launcher and
gnome_shell_driver.

page: the window opens with its title, its application id and its size; the sign-in face is drawn
(a picture of the output, its pixels checked as the X11 tests check them); the cockpit writes only
its own lines, and none of GTK's complaints about a desktop without portals; the compositor's close
ends it with 0.

signed-in: signs in through the dev stack and the stub browser, but the browser's hand-back of the
callback address goes through a desktop's launcher (shell/tests/wayland_launcher.c), which asks the
compositor for an activation token after a key press, as a launcher does when the operator picks
its entry. A launch without a token hands its address over and leaves the window behind; the
callback's launch with one brings the window to the front and signs in. Then, as the checks table
says for each compositor: the activation token stays out of the daemon's environment; the deck
shows a live session; "Copy diagnostics" puts its six lines on the compositor's clipboard.

Runs as root or as an unprivileged user; as root, the compositor and the cockpit run as `nobody`
(sway refuses root). On a network where the dev flavor's fixed ports are free.
"""
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    DESKTOP, WAIT, BridgeTool, Lines, SignedIn, browser_log, check, daemon_lines, ended_after_closing, fail,
    process_tree, wait_until)
from wayland_screens import GnomeShell, Sway  # noqa: E402

APPLICATION_ID = "com.vellumcord.cockpit.dev"
BOTH = ("sway", "gnome-shell")


def compositor(kind, helpers):
    return Sway() if kind == "sway" else GnomeShell(f"{helpers}/gnome_shell_driver")


def close_and_wait(screen, window, process):
    return ended_after_closing(lambda: screen.close(window), process)


# The page group: one cockpit, signed out.

def test_page(screen, cockpit, helpers, ca_dir):
    env = screen.env()
    check("DISPLAY" not in env and env["GDK_BACKEND"] == "wayland", "the cockpit gets a Wayland display and no X server")
    process = subprocess.Popen(screen.command([cockpit]), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    window = screen.find_window(env, process)
    check(window["app_id"] == APPLICATION_ID, f"the window's application id is {APPLICATION_ID} ({window['app_id']})")
    check((window["width"], window["height"]) == (1240, 820),
          f"the window opens at 1240 x 820 (got {window['width']} x {window['height']})")
    share = screen.wait_for_page(env, window)
    check(share >= 0.6, f"the sign-in face paints the page background over most of the window ({share:.2f})")
    names = [name for _, name in process_tree(process.pid)]
    check(any(n.startswith("WebKitWebProces") for n in names), f"the web process runs on the compositor ({names})")
    out, err = close_and_wait(screen, window, process)
    check(process.returncode == 0, f"closing the window exits 0 (got {process.returncode}; {err})")
    check(out == "", "nothing is written to standard output")
    foreign = [line for line in err.splitlines() if not line.startswith(("[cockpit] ", "[daemon] "))]
    check(not foreign, f"standard error holds only [cockpit]/[daemon] lines (others: {foreign})")
    noise = [line for line in err.splitlines() if "portal" in line.lower() or line.strip() == "[cockpit]"]
    check(not noise, f"no complaint about the desktop's missing portals is passed on as the cockpit's ({noise})")


# The signed-in group: one cockpit, signed in through a launcher with a token.

class Run:
    """What the signed-in checks share: the screen, the sign-in run, the helpers, the cockpit (its
    process, window and standard error's lines) and, once linked, the bridge tool."""

    def __init__(self, screen, sign_in, helpers):
        self.screen, self.sign_in, self.helpers = screen, sign_in, helpers
        self.env = sign_in.env
        self.process = self.window = self.err = self.tool = None


class Launcher:
    """The test's launcher (shell/tests/wayland_launcher.c) with argv: it starts it as a desktop
    does when the operator picks its entry with a key press, asking the compositor for an
    activation token from that press (unless token is False). Its window stays until the launcher
    is closed, so that the focus does not fall back to the cockpit when it goes."""

    def __init__(self, run, *argv, token=True):
        self.screen = run.screen
        self.process = subprocess.Popen(
            run.screen.command([f"{run.helpers}/wayland_launcher", *([] if token else ["--no-token"]), *argv]),
            env=run.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = Lines(self.process.stdout), Lines(self.process.stderr)

    def __enter__(self):
        self.screen.wait_for_window(f"the launcher's window did not get the focus ({self.err.text()})",
                                    lambda w: w["title"] == "Launcher" and w["focused"])
        # A press can come before the launcher's surface has the keyboard (gnome-shell says a window
        # has the focus a moment before the client hears of it): pressed until the launcher acts.
        deadline = time.time() + WAIT
        while time.time() < deadline and not re.search(r"^(token|ended) ", self.out.text(), re.M):
            self.screen.press("Return")
            for _ in range(25):
                if re.search(r"^(token|ended) ", self.out.text(), re.M) or self.process.poll() is not None:
                    break
                time.sleep(0.2)
        wait_until("the launched program's end", lambda: "ended " in self.out.text() or self.process.poll() is not None)
        ended = re.search(r"^ended (\d+)", self.out.text(), re.M)
        self.code = int(ended.group(1)) if ended else None
        return self

    def token(self):
        found = re.search(r"^token (\S+)", self.out.text(), re.M)
        return found.group(1) if found else None

    def __exit__(self, *exc):
        self.process.stdin.close()
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def sign_in_through_launcher(run, cockpit):
    """Starts the cockpit and signs in, the callback handed to the running window by the launcher;
    checks the activation on the way."""
    screen, env, home = run.screen, run.env, run.sign_in.home
    # The browser's hand-back goes nowhere: the test launches the callback itself.
    entry = Path(home, "data", "applications", DESKTOP)
    entry.write_text(entry.read_text().replace(f"Exec={cockpit} %u", "Exec=/bin/true %u"))
    # Started as a launcher starts it, with a token of its own (spent, or refused: the window opens
    # all the same), which must not reach the daemon.
    run.process = process = subprocess.Popen(screen.command([cockpit]), env=dict(env, XDG_ACTIVATION_TOKEN="the-launcher-s-token"),
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    run.err = err = Lines(process.stderr)
    run.window = screen.find_window(env, process)
    screen.wait_for_page(env, run.window)
    time.sleep(3)
    screen.press_sign_in(env, run.window)
    wait_until("the callback", lambda: "callback vellumcord://callback?code=" in browser_log(home))
    callback = re.search(r"^callback (\S+)", browser_log(home), re.M).group(1)

    # A launch without a token: the address is handed over, the window stays behind the launcher.
    with Launcher(run, cockpit, "vellumcord://open", token=False) as launcher:
        check(launcher.code == 0,
              f"a second launch without a token hands its address over and ends with 0 ({launcher.code}; {launcher.err.text()})")
        time.sleep(2)
        focused = screen.focused()
        check(focused is not None and focused["title"] == "Launcher",
              f"without an activation token the window does not take the focus ({focused and focused['title']})")

    with Launcher(run, cockpit, callback) as launcher:
        check(launcher.token() is not None, f"the compositor gave the launcher a token after the key press ({launcher.out.text()!r})")
        check(launcher.code == 0,
              f"the callback's launch hands the address to the running window and ends with 0 ({launcher.code}; {launcher.err.text()})")
        screen.wait_for_window("the window did not come to the front", lambda w: w["title"] == "Vellumcord" and w["focused"])
        print("ok: with the launcher's token, the running window comes to the front")
    wait_until("the daemon's first connection", lambda: "client 1 connected" in daemon_lines(err))
    check(process.poll() is None, "the running window signed in with the handed-over callback")


def check_activation_token_stays_out_of_the_daemon(run):
    daemons = [pid for pid, name in process_tree(run.process.pid) if name.startswith("vellumcord-daem")]
    check(len(daemons) == 1, f"the cockpit runs its daemon ({process_tree(run.process.pid)})")
    with open(f"/proc/{daemons[0]}/environ", "rb") as environ:
        names = [v.split(b"=", 1)[0].decode() for v in environ.read().split(b"\0") if v]
    leaked = [n for n in names if n in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")]
    check(not leaked, f"the activation token stays out of the daemon's environment ({leaked})")


def check_live_session(run):
    wait_until("the relay link", lambda: "relay: connected" in daemon_lines(run.err))
    print("ok: the daemon reports the relay connected")
    check('"GET /api/account/me HTTP/1.1" 200' in run.sign_in.stack_err.text(), "the account loaded at the dev stack")
    run.tool = BridgeTool()
    _, hello = run.tool.wait_for("hello", lambda m: m["type"] == "hello")
    run.session_id = hello["sessionId"]
    share = run.screen.wait_for_page(run.env, run.window)
    check(share >= 0.6, f"the signed-in deck is drawn ({share:.2f} of the window in the page background)")


def check_diagnostics(run):
    """Settings opened and "Copy diagnostics" pressed with the keyboard alone (sway's seat has no
    pointer): the deck's first focusable controls are the project switcher, the three control modes
    and the avatar, which opens the account menu with the focus on its "Settings"; the dialog puts
    the focus on its first control and keeps Tab inside itself, so Shift+Tab reaches its last one,
    "Copy diagnostics"."""
    screen = run.screen
    screen.focus(run.window)
    screen.press("Tab", "Tab", "Tab", "Tab", "Tab", "Return")
    time.sleep(1.5)
    screen.press("Return")
    time.sleep(1.5)
    screen.press("shift+Tab", "Return")
    text = ""
    deadline = time.time() + WAIT
    while time.time() < deadline and len(text.split("\n")) != 6:
        time.sleep(0.5)
        text = screen.clipboard()
    lines = text.split("\n")
    check(len(lines) == 6, f"Copy diagnostics puts six lines on the compositor's clipboard ({text!r})")
    expected = ["Vellumcord 0.1.9", "account: operator@vellumcord.test", "daemon: linked @ ws://127.0.0.1:7878"]
    check(lines[:3] == expected, f"they name the version, the account and the linked daemon ({lines[:3]})")
    check(lines[3] == "relay: connected @ wss://127.0.0.1:47804/relay", f"the relay ({lines[3]})")
    check(lines[4:] == [f"session: {run.session_id} · mode: co-pilot · driven: 0", "devices: 0"],
          f"the live session, nothing driven yet ({lines[4:]})")
    screen.press("Escape")


# Each signed-in check and the display kinds it runs on: gnome-shell offers a test no clipboard to
# read (wl-paste needs wlroots' data-control protocol, which mutter lacks).
SIGNED_IN_CHECKS = [
    ("the activation token stays out of the daemon", check_activation_token_stays_out_of_the_daemon, BOTH),
    ("the deck shows a live session", check_live_session, BOTH),
    ("Copy diagnostics reaches the compositor's clipboard", check_diagnostics, ("sway",)),
]


def test_signed_in(screen, cockpit, helpers, ca_dir):
    sign_in = SignedIn(screen, screen.home, cockpit, ca_dir)
    screen.give_home()  # the handlers' XDG tree was written by this process
    with sign_in:
        run = Run(screen, sign_in, helpers)
        try:
            sign_in_through_launcher(run, cockpit)
            for name, step, kinds in SIGNED_IN_CHECKS:
                if screen.kind in kinds:
                    print(f"-- {name}")
                    step(run)
                else:
                    print(f"-- {name}: not on {screen.kind}")
        finally:
            if run.tool is not None:
                run.tool.close()
            if run.process is not None:
                if run.process.poll() is not None:
                    fail(f"the cockpit ended ({run.process.returncode}): {run.err.text()[-4000:]}")
                close_and_wait(screen, run.window, run.process)


GROUPS = {"page": test_page, "signed-in": test_signed_in}

if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] not in BOTH or sys.argv[2] not in GROUPS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    kind, group, cockpit, helpers, ca_dir = sys.argv[1:]
    tools = {"sway": ("sway", "swaymsg", "grim", "wtype", "wl-paste"), "gnome-shell": ("gnome-shell", "unshare", "convert")}[kind]
    for tool in (*tools, "dbus-daemon", "setpriv"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/apt-packages.txt)")
    with compositor(kind, helpers) as screen:
        GROUPS[group](screen, cockpit, helpers, ca_dir)
