"""What the real-window tests, the benchmarks and the soak runs share to put the cockpit on a screen:

- how a run reports (check, fail, wait_until) and how long it waits;
- a private Xvfb display, a private session bus, and the environment of a cockpit
  started on them with a scratch XDG tree;
- the cockpit's process tree read from the kernel, and its memory;
- its window: found by title or by process, read by pixels (with ImageMagick's import, or straight
  from the X server through xshot.py for the benchmarks' frequent looks), and saved;
- the WebSocket framing of the daemon's bridge and of the tests' stand-ins;
- the sign-in: the dev stack, a stub browser as the handler of http(s) addresses, and the key
  presses an operator makes;
- the deck signed in against the deck-frames benchmark's fake bridge;
- the Chromium flags the benchmarks' anchors run with.

Every test and benchmark imports this module (tools/testkit is put on sys.path), never another's
test file.
"""
import base64
import contextlib
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from xshot import Screen, channel_table, pixels_matching  # noqa: F401 (the benchmarks' fast looks)

REPO = Path(__file__).resolve().parents[2]
WAIT = 90  # seconds; generous because the machine is shared, not a speed goal

# The page's own background. Its panels are shades a few steps from it; a blank view (GTK grey,
# white) or an empty X root (black) is far outside.
PAGE_BACKGROUND = (0x0A, 0x0D, 0x0A)
TOLERANCE = 8
# The page is shown once most of the window is its background.
PAGE_SHARE = 0.6

# The anchors' flags, written down once and not tuned: a fresh profile, no GPU (Xvfb has none),
# none of the background traffic a first run would start, and the cockpit's window size. A
# benchmark whose anchor needs more adds its own after these.
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--window-size=1240,820"]


# How a run reports.

def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def wait_until(what, condition):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.3)
    fail(f"timed out waiting for {what}")


# A display and a session bus of the run's own.

class Display:
    """Xvfb on a display of the run's own.

    Every network namespace has X sockets of its own, but the socket files in /tmp/.X11-unix are
    one set for the machine, and the web view's sandboxed web process reaches the display through
    that file. Xvfb started with -displayfd alone takes the first number free in its namespace (0,
    in a fresh one) and makes that file its own, so runs in separate namespaces would take one
    another's displays. So the display is claimed first, with a lock file made atomically, from 300
    on (where no server picks its own number), skipping those that are claimed or have a socket
    file; Xvfb then says through -displayfd when it is ready, or ends at once when another server
    holds the number in this namespace, and the next one is tried."""

    FIRST, LAST = 300, 999

    def __enter__(self):
        for number in range(self.FIRST, self.LAST + 1):
            lock = f"/tmp/.X{number}-lock"
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            try:
                claim = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(claim, f"{os.getpid():10d}\n".encode())
            os.close(claim)
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    pass_fds=(write_end,))
            os.close(write_end)
            with os.fdopen(read_end) as announced:
                ready = announced.readline().strip() == str(number)
            if ready:
                self.xvfb, self.lock, self.name = xvfb, lock, f":{number}"
                return self
            xvfb.kill()
            xvfb.wait()
            os.remove(lock)
        fail("Xvfb did not start")

    def __exit__(self, *exc):
        self.xvfb.terminate()
        self.xvfb.wait()
        os.remove(self.lock)

    # The face a screen shows the sign-in run (wayland_screens.py's compositors show the same).
    python = sys.executable  # what runs the stub browser

    def client_env(self, home):
        return x_env(self, home)

    def command(self, argv):
        return list(argv)

    def find_window(self, env, process):
        return find_window(env, process)

    def wait_for_page(self, env, window):
        return wait_for_page(env, window)

    def press_sign_in(self, env, window):
        press_sign_in(env, window)


# A session bus that can start no service (libsecret, for one, finds no Secret Service at once).
BUS_WITHOUT_SERVICES = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@contextlib.contextmanager
def _bus(configuration):
    bus = subprocess.Popen(["dbus-daemon", configuration, "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        address = bus.stdout.readline().strip()
        if not address:
            fail("dbus-daemon gave no address")
        yield address
    finally:
        bus.terminate()
        bus.wait()


@contextlib.contextmanager
def session_bus():
    """A private session bus, so that the cockpit can hold its identifier there; yields its address."""
    with _bus("--session") as address:
        yield address


@contextlib.contextmanager
def bus_without_services():
    """A private session bus on which no service can start; yields its address."""
    with tempfile.TemporaryDirectory() as work:
        Path(work, "bus.conf").write_text(BUS_WITHOUT_SERVICES)
        with _bus(f"--config-file={work}/bus.conf") as address:
            yield address


def x_env(display, home):
    """The environment of a program on the display, with its XDG folders under home and no session
    bus of the caller's."""
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(DISPLAY=display.name, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run", GDK_BACKEND="x11")
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    return env


# Processes.

def process_tree(pid):
    """The pid and every process below it, each as (pid, name), from the kernel's lists of children."""
    found, stack = [], [pid]
    while stack:
        current = stack.pop()
        try:
            with open(f"/proc/{current}/comm") as comm_file:
                name = comm_file.read().strip()
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    stack.extend(int(child) for child in children.read().split())
        except OSError:
            continue  # it ended meanwhile
        found.append((current, name))
    return found


def tree(pid):
    """The pids of process_tree(pid)."""
    return [p for p, _ in process_tree(pid)]


def comm(pid):
    """The process's name, or "?" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pids):
    """The summed proportional set size of the processes, in KiB (those gone count nothing)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def stop(process):
    """Ends a process: SIGTERM, then SIGKILL after 30 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Lines:
    """Collects a stream's lines on a thread."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self._lock:
            return "\n".join(self.lines)


def daemon_lines(lines):
    """The daemon's lines on the cockpit's standard error, without their "[daemon] " prefix."""
    return "\n".join(line.split("] ", 1)[1] for line in lines.text().splitlines() if line.startswith("[daemon] "))


# Windows.

def _visible_window(env, name, process, missing):
    """The first visible window titled exactly name; fails with `missing` after WAIT, or at once
    when `process` ends first."""
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if process is not None and process.poll() is not None:
            output = process.stderr.read() if process.stderr is not None else "(its standard error went to a file)"
            fail(f"the cockpit ended early ({process.returncode}): {output}")
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.3)
    fail(missing)


def ended_after_closing(close, process):
    """Closes the cockpit's window with close() and waits for the cockpit to end: its (out, err)."""
    close()
    try:
        return process.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        process.kill()
        fail("the cockpit did not end after its window was closed")


def find_window(env, process):
    """The cockpit's window (titled Vellumcord), while `process` runs."""
    return _visible_window(env, "Vellumcord", process, "no window named Vellumcord appeared")


def find_named(env, name):
    return _visible_window(env, name, None, f"no window titled {name} appeared")


def window_of(env, pid):
    """A visible window of pid or of a process below it, or None."""
    for candidate in tree(pid):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(candidate)], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
    return None


def background_share(env, window, colour=PAGE_BACKGROUND):
    """The share of the window's pixels that are the page background (or another colour), read with
    ImageMagick's import."""
    shot = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "rgb:-"], env=env, capture_output=True)
    data = shot.stdout
    if shot.returncode != 0 or not data:
        return 0.0
    pixels = len(data) // 3
    hits = sum(1 for i in range(0, pixels * 3, 3)
               if abs(data[i] - colour[0]) <= TOLERANCE and abs(data[i + 1] - colour[1]) <= TOLERANCE
               and abs(data[i + 2] - colour[2]) <= TOLERANCE)
    return hits / pixels


BACKGROUND_TABLES = [channel_table(c - TOLERANCE, c + TOLERANCE) for c in PAGE_BACKGROUND]


def background_share_of(channels):
    """The share of a window's pixels (xshot.Screen.channels) in the page's own background."""
    pixels = len(channels[0])
    return pixels_matching(channels, BACKGROUND_TABLES) / pixels if pixels else 0.0


def wait_for_page(env, window, share=PAGE_SHARE):
    deadline = time.time() + WAIT
    best = 0.0
    while time.time() < deadline:
        best = background_share(env, window)
        if best >= share:
            return best
        time.sleep(0.5)
    fail(f"the window never showed the page background (best share {best:.2f})")


def save_window(env, window, path):
    """The window as a picture file at path (its format by the name's ending); nothing when it cannot
    be read: import waits for ever on a window that goes away while it reads it."""
    try:
        subprocess.run(["import", "-silent", "-window", window, str(path)], env=env, check=False, timeout=30)
    except subprocess.TimeoutExpired:
        pass


# WebSocket framing.

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def serve_connections(listener, handle):
    """Accepts connections on a listening socket until it is closed, from a thread of its own, each
    handed to handle(connection) on a thread of its own."""

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def accept_websocket(connection):
    """A server's side of a client's opening handshake on a socket; False when the client went away
    before its request ended."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = connection.recv(4096)
        if not chunk:
            return False
        request += chunk
    key = re.search(rb"Sec-WebSocket-Key: *(\S+)", request, re.I).group(1)
    accept = base64.b64encode(hashlib.sha1(key + WEBSOCKET_GUID).digest())
    connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def websocket_messages(stream, on_ping=None):
    """The JSON text messages read from a WebSocket stream, masked (a client's) or not (a
    server's), until it closes or ends. A ping's payload goes to on_ping, which a client uses to
    answer it (the daemon drops a client that leaves its pings unanswered)."""
    while True:
        head = stream.read(2)
        if len(head) < 2:
            return
        length = head[1] & 0x7F
        if length == 126:
            length = int.from_bytes(stream.read(2), "big")
        elif length == 127:
            length = int.from_bytes(stream.read(8), "big")
        mask = stream.read(4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(stream.read(length)))
        if head[0] & 0x0F == 1:
            yield json.loads(payload)
        elif head[0] & 0x0F == 9 and on_ping is not None:
            on_ping(payload)
        elif head[0] & 0x0F == 8:
            return


# Signing in through the dev stack and the stub browser.

DESKTOP = "vellumcord-cockpit-dev.desktop"


def write_stub_browser_entry(home, python=sys.executable):
    """The desktop entry of tools/devstack/stub_browser.py, run by python, as a handler of http(s)
    addresses, in the XDG data folder under home (a mimeapps.list still has to name it)."""
    apps = Path(home, "data", "applications")
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "stub-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Stub browser\nNoDisplay=true\n"
        f"Exec={python} {REPO}/tools/devstack/stub_browser.py %u\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
    )


def private_handlers(home, cockpit, python=sys.executable):
    """The stub browser (run by python) for http(s) addresses and the cockpit for "vellumcord" links,
    in a fresh XDG tree under home."""
    apps = Path(home, "data", "applications")
    apps.mkdir(parents=True)
    Path(home, "config").mkdir(parents=True, exist_ok=True)
    (apps / DESKTOP).write_text(
        "[Desktop Entry]\nType=Application\nName=Vellumcord\nNoDisplay=true\n"
        f"Exec={cockpit} %u\nMimeType=x-scheme-handler/vellumcord;\n"
    )
    write_stub_browser_entry(home, python)
    Path(home, "config", "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
        f"x-scheme-handler/https=stub-browser.desktop\nx-scheme-handler/vellumcord={DESKTOP}\n"
    )


def sign_in_env(display, home, ca_dir, extra_env=None):
    """The environment of a cockpit that signs in against the dev stack through the stub browser, on
    the session bus of the dbus-run-session the run is in."""
    env = display.client_env(home)
    if not env.get("DBUS_SESSION_BUS_ADDRESS"):
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    if not env["DBUS_SESSION_BUS_ADDRESS"]:
        fail("run this test inside dbus-run-session")
    env.update(
        HOME=home,
        VELLUMCORD_DEVSTACK_CA=ca_dir,
        VELLUMCORD_EXTRA_CA_FILE=f"{ca_dir}/ca.crt",
        VELLUMCORD_STUB_BROWSER_LOG=f"{home}/browser.log",
        PYTHONDONTWRITEBYTECODE="1",
        **(extra_env or {}),
    )
    return env


class DevStack:
    """tools/devstack on its fixed ports, started at once: its standard output and error as Lines
    (out, err)."""

    def __init__(self, env, ca_dir):
        self.process = subprocess.Popen(
            [sys.executable, str(REPO / "tools/devstack/devstack.py"), "--ca-dir", ca_dir],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        self.out, self.err = Lines(self.process.stdout), Lines(self.process.stderr)

    def wait_ready(self):
        wait_until("the dev stack", lambda: "devstack ready" in self.out.text())

    def stop(self):
        self.process.terminate()
        self.process.wait(WAIT)


def press_sign_in(env, window):
    """The sign-in face's only button, as an operator reaches it: Tab, Enter in the focused window."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
    subprocess.run(["xdotool", "key", "--window", window, "Tab", "Return"], env=env, check=True)


def browser_log(home):
    """What the stub browser was given so far (see stub_browser.py)."""
    path = Path(home, "browser.log")
    return path.read_text() if path.exists() else ""


class SignedIn:
    """The dev stack and a cockpit signed in through the stub browser, for the body of a case.
    Entering it starts the dev stack; where one is already up, use it without entering."""

    def __init__(self, display, home, cockpit, ca_dir, extra_env=None):
        self.display = display
        self.cockpit = cockpit
        self.env = sign_in_env(display, home, ca_dir, extra_env)
        self.home = home
        self.ca_dir = ca_dir
        private_handlers(home, cockpit, display.python)

    def browsed(self):
        return browser_log(self.home)

    def __enter__(self):
        self.stack = DevStack(self.env, self.ca_dir)
        self.stack_out, self.stack_err = self.stack.out, self.stack.err
        try:
            self.stack.wait_ready()
        except BaseException:
            self.stack.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stack.stop()

    def start_and_sign_in(self, linked=None):
        """Starts the cockpit, checks its first start is unlinked, and signs in: (process, window, lines).
        `linked(lines)` says when the page has linked; by default, the daemon's first connection."""
        env, screen = self.env, self.display
        process = subprocess.Popen(screen.command([self.cockpit]), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        err = Lines(process.stderr)
        window = screen.find_window(env, process)
        screen.wait_for_page(env, window)
        time.sleep(3)
        check("connected (" not in err.text(), "the first start opens no bridge connection")

        screen.press_sign_in(env, window)
        wait_until("the stub browser", lambda: "open " in self.browsed())
        opened = re.search(r"^open (\S+)", self.browsed(), re.M).group(1)
        check(opened.startswith("http://127.0.0.1:47805/oauth/authorize?client_id="),
              f"the sign-in button opens the authorize address in the browser ({opened[:60]}…)")
        check("code_challenge_method=S256" in opened, "the address asks for a PKCE S256 challenge")
        wait_until("the callback", lambda: "callback vellumcord://callback?code=" in self.browsed())

        if linked is None:
            wait_until("the daemon's first connection", lambda: "client 1 connected" in daemon_lines(err))
        else:
            wait_until("the page's first link", lambda: linked(err))
        check(process.poll() is None, "the callback launch was handed to the running window")
        return process, window, err


# The daemon's bridge as a tool sees it, and the clearance requests it asks for.

JWT = re.compile(rb"eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}")


class BridgeTool:
    """A WebSocket client of the daemon's bridge that sends no Origin, as a tool that is not a
    browser does; it collects every message the daemon sends."""

    def __init__(self, port=7878):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        self.socket.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.stream = self.socket.makefile("rb")
        status = self.stream.readline()
        if b" 101 " not in status:
            fail(f"the daemon refused the tool's handshake: {status!r}")
        while self.stream.readline() not in (b"\r\n", b""):
            pass
        self.socket.settimeout(None)
        self.messages = []
        self.lock = threading.Condition()
        self.send_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for message in websocket_messages(self.stream, on_ping=lambda payload: self._frame(0x8A, payload)):
            with self.lock:
                self.messages.append(message)
                self.lock.notify_all()

    def send(self, message):
        self._frame(0x81, json.dumps(message).encode())

    def _frame(self, first_byte, payload):
        """One masked frame: a text message (0x81) or the pong that answers a ping (0x8A)."""
        mask = os.urandom(4)
        if len(payload) < 126:
            head = bytes([first_byte, 0x80 | len(payload)])
        else:
            head = bytes([first_byte, 0x80 | 126]) + len(payload).to_bytes(2, "big")
        with self.send_lock:
            self.socket.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def wait_for(self, what, predicate, after=0):
        """The first message from index `after` on that satisfies predicate, and its index."""
        with self.lock:
            found = self.lock.wait_for(lambda: any(predicate(m) for m in self.messages[after:]), timeout=WAIT)
            if not found:
                seen = [m.get("type") for m in self.messages[after:]][-12:]
                fail(f"the daemon sent no {what} (the last it sent: {seen})")
            return next((i, m) for i, m in enumerate(self.messages) if i >= after and predicate(m))

    def request_after(self, what, mark):
        """The first clearance request from message `mark` on."""
        _, message = self.wait_for(f"clearance request for {what!r}", lambda m: m["type"] == "approvalRequested", mark)
        return message["approval"]

    def settled(self, request, after):
        """Waits, from message `after` on, for the request's settlement and the end of its turn."""
        self.wait_for(f"approvalResolved for {request['id']}",
                      lambda m: m["type"] == "approvalResolved" and m.get("id") == request["id"], after)
        self.wait_for("the turn's end", lambda m: m["type"] in ("chatDone", "chatError"), after)

    def close(self):
        self.socket.close()


def notices(record, kind):
    """The stand-in's recorded calls of one kind, each a list of its fields."""
    lines = Path(record).read_text().splitlines() if os.path.exists(record) else []
    return [line.split("\t")[1:] for line in lines if line.split("\t")[0] == kind]


def expected_body(request):
    # The shell hands the body over as escaped plain text (as g_markup_escape_text escapes it); the
    # stand-in writes line feeds as \n.
    text = f"{request['summary']}\n{request['action']['device']}"
    for raw, escaped in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"), ("'", "&#39;")):
        text = text.replace(raw, escaped)
    return text.replace("\n", "\\n")


def decide_with_key(press, tool, request, mark, turn_ends=True):
    """Presses A (or D) in the focused cockpit, with press(), until the daemon settles `request`, then waits for
    the end of the turn unless the turn goes on. The tool hears of a request when the page does, but
    the page may take a moment longer to show it, and a key before that finds nothing to clear; once
    the request is settled no more presses are sent."""
    resolved = lambda m: m["type"] == "approvalResolved" and m.get("id") == request["id"]  # noqa: E731
    deadline = time.time() + WAIT
    while time.time() < deadline:
        press()
        with tool.lock:
            if tool.lock.wait_for(lambda: any(resolved(m) for m in tool.messages[mark:]), timeout=5):
                break
    if turn_ends:
        tool.settled(request, mark)
    else:
        tool.wait_for(f"approvalResolved for {request['id']}", resolved, mark)


def xdotool_key(env, key="a"):
    """A key press on the X display, as decide_with_key's press."""
    return lambda: subprocess.run(["xdotool", "key", key], env=env, check=True)


# The deck against the deck-frames benchmark's fake bridge.

@contextlib.contextmanager
def deck_bridge(frames, dist, session, devices=8):
    """The deck-frames benchmark's fake bridge (bench/deck-frames/cockpit-bridge.mjs) listening on the
    bridge's port with `devices` devices: yields (ask, process), ask sending it a command and
    returning its answer."""
    bridge = subprocess.Popen(
        ["node", str(REPO / "bench/deck-frames/cockpit-bridge.mjs"), "--frames", frames, "--dist", dist,
         "--session", session, "--devices", str(devices)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(command):
        bridge.stdin.write(command + "\n")
        bridge.stdin.flush()
        return json.loads(bridge.stdout.readline())

    try:
        json.loads(bridge.stdout.readline())  # listening
        yield ask, bridge
    finally:
        bridge.kill()
        bridge.wait()


def window_size(env, window):
    """The window's (width, height) as the X server has it."""
    geometry = dict(line.split("=", 1) for line in subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
        text=True, check=True).stdout.split())
    return int(geometry["WIDTH"]), int(geometry["HEIGHT"])


def click_grid(env, window, ask):
    """A real click on the deck's Grid button, where the built page puts it at the window's size
    (the fake bridge finds it in Chromium, once for each size)."""
    width, height = window_size(env, window)
    grid = ask(f"grid {width}x{height}")["grid"]
    subprocess.run(["xdotool", "mousemove", "--window", window, str(grid["x"]), str(grid["y"]), "click", "1"],
                   env=env, check=True)


@contextlib.contextmanager
def cockpit_on_bridge(display, home, cockpit, ask, devices):
    """The real cockpit on the display, signed in against the dev stack already up, its deck in the
    grid layout showing the fake bridge's devices (the daemon the cockpit starts finds the bridge's
    port taken): yields (env, window, cockpit process)."""
    run = SignedIn(display, home, cockpit, str(REPO / "build/dev/devstack/ca"))
    env = run.env
    process = None
    try:
        # DECK_BENCH_COCKPIT_LOG names a file for the cockpit's standard error: with JSC_logGC=1 in
        # the environment, the engine's collections on every thread, with their pauses.
        log = os.environ.get("DECK_BENCH_COCKPIT_LOG")
        stderr = open(log, "w") if log else subprocess.DEVNULL
        process = subprocess.Popen([cockpit], env=env, stdout=subprocess.DEVNULL, stderr=stderr)
        if log:
            stderr.close()  # the cockpit holds its own copy
        window = find_window(env, process)
        wait_for_page(env, window)
        width, height = window_size(env, window)
        ask(f"grid {width}x{height}")  # found now, while the page signs in; asked again below

        before = ask("stats")["stats"]["framesSent"]
        press_sign_in(env, window)
        wait_until("the sign-in callback", lambda: "callback vellumcord://callback?code=" in run.browsed())
        wait_until("the deck's first frames", lambda: ask("stats")["stats"]["framesSent"] >= before + 2 * devices)
        click_grid(env, window, ask)
        yield env, window, process
    finally:
        if process is not None:
            stop(process)


@contextlib.contextmanager
def signed_in_deck(cockpit, frames, dist, session, devices=8):
    """The real cockpit under a private Xvfb, signed in against the dev stack already up, its deck in
    the grid layout showing the fake bridge's devices (bench/deck-frames/cockpit-bridge.mjs, on the
    bridge's port: the daemon the cockpit starts finds it taken): yields (env, window, cockpit
    process, ask), ask sending the bridge a command."""
    with Display() as display, tempfile.TemporaryDirectory() as home:
        with deck_bridge(frames, dist, session, devices) as (ask, _):
            with cockpit_on_bridge(display, home, cockpit, ask, devices) as (env, window, process):
                yield env, window, process, ask
