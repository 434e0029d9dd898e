"""Headless Wayland compositors for the real-window tests, started by the tests themselves as
Xvfb is (see cockpit_testkit.Display), each with the same face towards a test:

  env(home)            the environment of a client on it: GDK_BACKEND=wayland, WAYLAND_DISPLAY a
                       socket name inside home/run (the client's XDG_RUNTIME_DIR), no DISPLAY at
                       all (no X server is reachable, so a silent fall-back to X11 cannot pass),
                       its XDG folders under home and a session bus of the run's own;
  command(argv)        argv run as the unprivileged user the compositor and its clients run as;
  windows()            the toplevel windows: title, application id, focus, size;
  find_window(process) the cockpit's window (titled Vellumcord) while the process runs;
  picture(window)      the window's pixels, (width, height, RGB bytes);
  press(*keys)         real key presses through the compositor's seat (key names as xdotool has
                       them, "shift+Tab" with a modifier);
  focus(window), close(window).

Sway (wlroots) runs every check: pictures with grim, keys with wtype, the clipboard through
wl-paste. GNOME's own shell (gnome-shell, mutter)
runs the checks that its D-Bus interfaces can drive, through shell/tests/gnome_shell_driver.c: the
Shell's screenshots, mutter's remote-desktop keys and the Shell's window list.

Sway refuses to run as root, and a client reaches a compositor only through a socket its user may
write, so when the run is root's the compositor, its session bus and every client run as `nobody`,
in a home folder that user owns. A compositor that does not start fails the run with its own log.
"""
import contextlib
import glob
import grp
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from cockpit_testkit import BUS_WITHOUT_SERVICES, PAGE_BACKGROUND, TOLERANCE, WAIT, fail, stop

USER = ("nobody", "nogroup")
SIZE = (1600, 1000)

# The variables of the caller's own desktop that a client on the private compositor must not see.
DESKTOP_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK",
                     "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP")


def as_user(argv):
    """argv run as the unprivileged user when the run is root's (sway will not run as root)."""
    if os.getuid() != 0:
        return list(argv)
    return ["setpriv", f"--reuid={USER[0]}", f"--regid={USER[1]}", "--clear-groups", *argv]


def own_home():
    """A temporary folder that the unprivileged user owns, with run/ (0700) as its runtime folder."""
    home = tempfile.TemporaryDirectory()
    os.makedirs(f"{home.name}/run", mode=0o700)
    if os.getuid() == 0:
        for path in (home.name, f"{home.name}/run"):
            shutil.chown(path, *USER)
    return home


def _started(process, ready, timeout=WAIT):
    """Whether ready() came true before the timeout, while the process ran."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if ready():
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def _start_failure(name, process, log):
    log_text = Path(log).read_text(errors="replace") if os.path.exists(log) else "(no log)"
    state = f"ended with {process.returncode}" if process.poll() is not None else "did not get ready"
    return f"{name} {state}; its log:\n{log_text[-6000:]}"


def _wait_for_start(name, process, log, ready):
    if not _started(process, ready):
        fail(_start_failure(name, process, log))


def ppm_pixels(data):
    """(width, height, RGB bytes) of a binary PPM (P6, 8 bits a channel)."""
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not match:
        return 0, 0, b""
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, data[match.end():match.end() + width * height * 3]


def share_of(picture, colour=PAGE_BACKGROUND):
    """The share of a picture's pixels within TOLERANCE of colour."""
    width, height, data = picture
    pixels = width * height
    if not pixels or len(data) < pixels * 3:
        return 0.0
    hits = sum(1 for i in range(0, pixels * 3, 3)
               if abs(data[i] - colour[0]) <= TOLERANCE and abs(data[i + 1] - colour[1]) <= TOLERANCE
               and abs(data[i + 2] - colour[2]) <= TOLERANCE)
    return hits / pixels


class Compositor:
    """What both compositors share: the home folder, the clients' session bus, their environment."""

    kind = ""
    # The stub browser runs as the unprivileged user, who may not reach the test's own interpreter
    # (one under root's home): the system's runs it (it needs only the standard library).
    python = "/usr/bin/python3"

    def __enter__(self):
        self._home = own_home()
        self.home = self._home.name
        self.run = f"{self.home}/run"
        self._stack = contextlib.ExitStack()
        try:
            self.bus = self._stack.enter_context(self._bus("clients"))
            self.start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self._stack.close()
        self._home.cleanup()

    @contextlib.contextmanager
    def _bus(self, name, configuration="--session"):
        """A bus of the unprivileged user (only its owner may connect), from dbus-daemon's session
        configuration or a file of its own; yields its address."""
        log = f"{self.home}/{name}-bus.log"
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": self.run}
        with open(log, "w") as out:
            bus = subprocess.Popen(as_user(["dbus-daemon", configuration, "--nofork", "--print-address=1"]), env=env,
                                   stdout=subprocess.PIPE, stderr=out, text=True)
        try:
            address = bus.stdout.readline().strip()
            if not address:
                fail(f"the {name} bus did not start: {Path(log).read_text()}")
            yield address
        finally:
            stop(bus)

    def give_home(self):
        """Hands everything under the home folder to the unprivileged user, after the run wrote there."""
        if os.getuid() == 0:
            for folder, dirs, files in os.walk(self.home):
                for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
                    os.lchown(name, pwd.getpwnam(USER[0]).pw_uid, grp.getgrnam(USER[1]).gr_gid)

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if k not in DESKTOP_VARIABLES}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.run, XDG_DATA_HOME=f"{self.home}/data",
                   XDG_CACHE_HOME=f"{self.home}/cache", XDG_CONFIG_HOME=f"{self.home}/config")
        return env

    def env(self, home=None):
        """The environment of a client: the compositor's socket, the clients' bus, GDK on Wayland.
        The home folder is the compositor's own (the web view's sandbox needs the socket inside the
        client's runtime folder)."""
        if home not in (None, self.home):
            fail("a Wayland client's home is its compositor's (compositor.home)")
        env = self.base_env()
        env.update(WAYLAND_DISPLAY=self.socket, GDK_BACKEND="wayland", DBUS_SESSION_BUS_ADDRESS=self.bus)
        return env

    client_env = env

    def command(self, argv):
        return as_user(argv)

    def wait_for_window(self, what, predicate, process=None):
        """The first window for which predicate(window) holds; fails after WAIT, or at once when
        `process` ends first."""
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if process is not None and process.poll() is not None:
                output = process.stderr.read() if process.stderr is not None else "(its standard error went elsewhere)"
                fail(f"the cockpit ended early ({process.returncode}): {output}")
            found = [w for w in self.windows() if predicate(w)]
            if found:
                return found[0]
            time.sleep(0.3)
        fail(f"{what} (windows: {[(w['title'], w['app_id']) for w in self.windows()]})")

    def find_window(self, env, process):
        """The cockpit's window, once it has a size (the Shell lists a window before it has one)."""
        return self.wait_for_window("no window titled Vellumcord appeared",
                                    lambda w: w["title"] == "Vellumcord" and w["width"] > 0, process)

    def find_named(self, env, title):
        return self.wait_for_window(f"no window titled {title} appeared", lambda w: w["title"] == title)

    def focused(self):
        return next((w for w in self.windows() if w["focused"]), None)

    def background_share(self, env, window, colour=PAGE_BACKGROUND):
        return share_of(self.picture(window), colour)

    def wait_for_page(self, env, window, share=0.6):
        deadline = time.time() + WAIT
        best = 0.0
        while time.time() < deadline:
            best = self.background_share(env, window)
            if best >= share:
                return best
            time.sleep(0.5)
        fail(f"the window never showed the page background (best share {best:.2f})")

    def press_sign_in(self, env, window):
        """The sign-in face's only button, as an operator reaches it: Tab, Enter in the focused window."""
        self.focus(window)
        self.press("Tab", "Return")


class Sway(Compositor):
    """sway on wlroots' headless back end with its pixel renderer, one output of SIZE, windows
    floating at the size they ask for, and activation requests with a token obeyed."""

    kind = "sway"
    CONFIG = f"""xwayland disable
output HEADLESS-1 mode {SIZE[0]}x{SIZE[1]}
default_border none
default_floating_border none
for_window [title=".*"] floating enable
focus_on_window_activation focus
"""

    def start(self):
        config = f"{self.home}/sway.conf"
        Path(config).write_text(self.CONFIG)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": self.run,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log = f"{self.home}/sway.log"
        with open(self.log, "w") as out:
            self.process = subprocess.Popen(as_user(["sway", "--config", config]), env=env, stdout=out, stderr=out)
        self._stack.callback(stop, self.process)

        def ready():
            sockets = [p for p in glob.glob(f"{self.run}/wayland-*") if not p.endswith(".lock")]
            ipc = glob.glob(f"{self.run}/sway-ipc.*.sock")
            if sockets and ipc:
                self.socket, self.ipc = os.path.basename(sockets[0]), ipc[0]
                return subprocess.run(self._swaymsg("-t", "get_outputs"), capture_output=True).returncode == 0
            return False

        _wait_for_start("sway", self.process, self.log, ready)

    def _swaymsg(self, *args):
        return ["swaymsg", "--socket", self.ipc, *args]

    def swaymsg(self, *args):
        result = subprocess.run(self._swaymsg(*args), capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"swaymsg {' '.join(args)} failed: {result.stdout}{result.stderr}")
        return result.stdout

    def windows(self):
        found = []

        def walk(node):
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append({"id": node["id"], "title": node.get("name"), "app_id": node.get("app_id"),
                              "focused": node.get("focused", False), "pid": node["pid"],
                              "rect": node["rect"], "width": node["rect"]["width"], "height": node["rect"]["height"]})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return found

    def _current(self, window):
        return next((w for w in self.windows() if w["id"] == window["id"]), None)

    def picture(self, window):
        current = self._current(window)
        if current is None:
            return 0, 0, b""
        r = current["rect"]
        shot = subprocess.run(as_user(["grim", "-t", "ppm", "-g", f"{r['x']},{r['y']} {r['width']}x{r['height']}", "-"]),
                              env=self.env(), capture_output=True)
        return ppm_pixels(shot.stdout) if shot.returncode == 0 else (0, 0, b"")

    def press(self, *keys):
        """Real key presses through a virtual keyboard: the seat has a keyboard only while wtype
        runs, and the first keys would be lost while the client takes in its keymap."""
        argv = ["wtype", "-s", "300"]
        for key in keys:
            modifier, _, key = key.rpartition("+")
            pressed = ["-k", key] if len(key) > 1 else [key]
            argv += ["-M", modifier, *pressed, "-m", modifier] if modifier else pressed
        subprocess.run(as_user(argv), env=self.env(), check=True)

    def focus(self, window):
        self.swaymsg(f"[con_id={window['id']}]", "focus")

    def close(self, window):
        self.swaymsg(f"[con_id={window['id']}]", "kill")

    def clipboard(self):
        """The text on the compositor's clipboard, read with wl-paste (wlroots' data-control)."""
        result = subprocess.run(as_user(["wl-paste", "--no-newline"]), env=self.env(), capture_output=True, text=True, timeout=30)
        return result.stdout if result.returncode == 0 else ""


SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={run}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# X keysyms of the key names the tests press.
KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "Shift_L": 0xFFE1, "Alt_L": 0xFFE9, "F4": 0xFFC1}


class GnomeShell(Compositor):
    """gnome-shell --headless --wayland with one virtual monitor of SIZE. It will not start
    beside the machine's systemd and without a system bus: it gets a private system bus and
    /run/systemd hidden under a tmpfs in a mount namespace of its own. The Shell and its driver
    (shell/tests/gnome_shell_driver.c) share a session bus; the clients have their own, since the
    Shell holds org.freedesktop.Notifications on its bus."""

    kind = "gnome-shell"

    def __init__(self, driver):
        self.driver_path = driver

    def start(self):
        system_conf = f"{self.home}/system-bus.conf"
        Path(system_conf).write_text(SYSTEM_BUS.format(run=self.run))
        self.system_bus = self._stack.enter_context(self._bus("system", f"--config-file={system_conf}"))
        # The Shell's bus starts no service: nothing the Shell asks for on it (a calendar server,
        # the keyring, dconf) can keep it waiting for an activation.
        shell_conf = f"{self.home}/shell-bus.conf"
        Path(shell_conf).write_text(BUS_WITHOUT_SERVICES)
        self.shell_bus = self._stack.enter_context(self._bus("shell", f"--config-file={shell_conf}"))
        env = self.base_env()
        env.update(DBUS_SESSION_BUS_ADDRESS=self.shell_bus, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus,
                   GSETTINGS_BACKEND="memory", XDG_SESSION_TYPE="wayland")
        env.pop("GDK_BACKEND", None)
        # gnome-shell 43 now and then stops half-way through its start (after its PolicyKit
        # message) and never says it started: such a start is ended and made once more, on a
        # socket of its own. Two that fail fail the run with both logs.
        failures = []
        for attempt in range(2):
            self.socket = f"wayland-{attempt}"
            self.log = f"{self.home}/gnome-shell-{attempt}.log"
            shell = as_user(["gnome-shell", "--headless", "--wayland", "--no-x11", "--wayland-display", self.socket,
                             "--virtual-monitor", f"{SIZE[0]}x{SIZE[1]}"])
            hide = "if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd || exit 1; fi; exec \"$@\""
            with open(self.log, "w") as out:
                self.process = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", hide, "sh",
                                                 *shell], env=env, stdout=out, stderr=out)
            self._stack.callback(stop, self.process)
            log = self.log
            if _started(self.process, lambda: os.path.exists(f"{self.run}/{self.socket}")
                        and "GNOME Shell started" in Path(log).read_text(), timeout=WAIT / 2):
                break
            failures.append(_start_failure("gnome-shell", self.process, self.log))
            stop(self.process)
        else:
            fail("\n".join(failures))

        driver_env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.shell_bus)
        self.driver = subprocess.Popen(as_user([self.driver_path]), env=driver_env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._stack.callback(stop, self.driver)
        if self.driver.stdout.readline().strip() != "ready":
            fail(f"the gnome-shell driver did not get ready: {self.driver.stderr.read()}")
        # The Shell opens in the overview, over every window.
        self._ask("overview off")

    def _ask(self, command):
        """One command to the driver: its answer's lines up to "ok" (or fails with its error)."""
        self.driver.stdin.write(command + "\n")
        self.driver.stdin.flush()
        lines = []
        while True:
            line = self.driver.stdout.readline()
            if not line:
                fail(f"the gnome-shell driver ended on {command!r}: {self.driver.stderr.read()}")
            line = line.rstrip("\n")
            if line == "ok":
                return lines
            if line.startswith("error "):
                fail(f"the gnome-shell driver could not {command!r}: {line[6:]}")
            lines.append(line)

    def windows(self):
        found = []
        for line in self._ask("windows"):
            number, title, wm_class, app_id, focus, width, height = line.split("\t")
            found.append({"id": number, "title": title, "app_id": wm_class, "shell_app": app_id,
                          "focused": focus == "1", "width": int(width), "height": int(height)})
        return found

    def picture(self, window):
        """The window's pixels, while it has the focus: the Shell shoots only the focused window."""
        if not any(w["id"] == window["id"] and w["focused"] for w in self.windows()):
            return 0, 0, b""
        path = f"{self.run}/shot.png"
        self._ask("shot-window " + path)
        converted = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True)
        return ppm_pixels(converted.stdout)

    def press(self, *keys):
        self._ask("keys " + " ".join(f"{KEYSYMS[k] if len(k) > 1 else ord(k):#x}" for k in keys))

    def close(self, window):
        """The Shell's own shortcut for closing the focused window, Alt+F4."""
        self.focus(window)
        self._ask(f"chord {KEYSYMS['Alt_L']:#x} {KEYSYMS['F4']:#x}")

    def focus(self, window):
        """The Shell cannot be told to focus a window: waits until the window has the focus (a new
        window takes it, and a closed one gives it back)."""
        self.wait_for_window(f"gnome-shell gave the focus to another window than {window['title']}",
                             lambda w: w["id"] == window["id"] and w["focused"])
