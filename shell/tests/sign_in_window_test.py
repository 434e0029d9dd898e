#!/usr/bin/env python3
"""The real cockpit signed in under a private Xvfb and session bus, against the dev stack and the
reference daemon the cockpit starts:

  sign_in_window_test.py signin    <cockpit> <close-tool> <ca-dir>
  sign_in_window_test.py clearance <cockpit> <close-tool> <ca-dir> <notification-server>
  sign_in_window_test.py stranger  <cockpit> <close-tool> <ca-dir>
  sign_in_window_test.py reload    <cockpit> <close-tool> <ca-dir>
  sign_in_window_test.py agent     <cockpit> <close-tool> <ca-dir> <notification-server> <mcp-node>

A private XDG tree makes a stub browser (tools/devstack/stub_browser.py) the handler of http(s)
addresses and the cockpit the handler of "vellumcord" links. Each case signs in by pressing the
sign-in button (the sign-in face's only button: Tab, Enter) and watches the stub browser's log for
the authorize address and the callback, and the daemon's lines on the cockpit's standard error for
its first bridge connection.

signin: the relay request and link; a restart must restore the session without the browser, and no
token may be found in clear under the cockpit's profile.

clearance: the cockpit starts its daemon with an operator key, so only its page, which proves the
key through the shell, may chat with the agent and clear: a tool without an Origin on the bridge is
an observer whose own chat and decision the daemon ignores. The operator types each request into the
agent's composer (the first behind a few pauses of the agent, so that it arrives once another X window
has the focus) and clears it with A, or D for a denial. While another X window has the focus, each
request raises one desktop notification at the stand-in notification server, withdrawn once the
request is decided; while the cockpit's window has the focus, a request raises none.

stranger: a WebSocket server of the test's own holds 127.0.0.1:7878 before the cockpit starts, so
the cockpit's daemon cannot bind it. The signed-in page links to the stranger, which claims a
connected relay, but never sends it the operator's token; the shell names the stranger as the
port's holder, and Settings (opened with a click on the avatar, then Tab, Tab, Enter; its text
read through Ctrl+A, Ctrl+C and the X clipboard) says the link is not this cockpit's daemon and the
token was withheld.

reload: the callback reaches no running window (the "vellumcord" handler does nothing); the cockpit
is closed and started again with the callback address as its argument, as a browser starts it where
no cockpit runs. Signed in, its web process is killed: the page reloads and shows the deck signed
in, not "Login could not be verified", because the start-up address went to the first page only.

agent: a real agent at the controls. An MCP client on the official TypeScript SDK
(tools/mcp-node/line-agent.mjs, on <mcp-node>) connects to the endpoint of the daemon the cockpit
started, as "my-agent", boots the demo site in Chromium and taps "Add item". Each call shows as a
card naming the agent and the exact call: the first, made while another X window has the focus, is
told in a desktop notification the page raises with the card's text; in the window's pixels the
card's amber is up until the operator presses A, which clears it. The agent gets both results and
its look at the live page finds "Item 1". A second run of the agent taps again, the operator
presses D, and the agent is told that the operator denied it; the page still has one item. With
VELLUMCORD_WINDOW_AGENT_SHOT naming a file, the window with the tap's card up is saved there.

Run it inside dbus-run-session (a second launch hands its address to the running window over the
session bus) and on a network where the dev flavor's fixed ports are free.
"""
import contextlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    DESKTOP, JWT, WAIT, accept_websocket, background_share, BridgeTool, check, daemon_lines, decide_with_key,
    Display, expected_body, fail, find_named, find_window, Lines, notices, press_sign_in, process_tree, save_window,
    serve_connections, SignedIn, wait_for_page, wait_until, websocket_messages, xdotool_key)


def tokens_in_clear(root):
    """Files under root holding a JWT or a session record's member name, as UTF-8 or UTF-16."""
    needles = [b"accessToken", b"refreshToken", "accessToken".encode("utf-16-le")]
    found = []
    for path in Path(root).rglob("*"):
        if not path.is_file():
            continue
        try:
            data = path.read_bytes()
        except OSError:
            continue
        utf16_jwt = JWT.search(data.replace(b"\x00", b"")) if b"e\x00y\x00J\x00" in data else None
        if JWT.search(data) or utf16_jwt or any(n in data for n in needles):
            found.append(str(path.relative_to(root)))
    return found


def test_sign_in(cockpit, close_tool, ca_dir):
    with Display() as display, tempfile.TemporaryDirectory() as home, SignedIn(display, home, cockpit, ca_dir) as run:
        env = run.env
        first, window, err = run.start_and_sign_in()
        wait_until("the relay request", lambda: "relay: " in daemon_lines(err))
        relay = re.findall(r"relay: .*", daemon_lines(err))
        check(not any("needs an access token" in line for line in relay),
              f"the daemon got an enableRelay with the token and the relay address ({relay[0]})")
        wait_until("the relay link", lambda: "relay: connected" in daemon_lines(err))
        print("ok: the daemon reports the relay connected")
        check('"GET /api/account/me HTTP/1.1" 200' in run.stack_err.text(), "the account loaded at the dev stack")

        subprocess.run([close_tool, window], env=env, check=True)
        first.wait(WAIT)

        # A restart restores the session without the browser.
        opened_before = run.browsed().count("open ")
        second = subprocess.Popen([cockpit], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err2 = Lines(second.stderr)
        window = find_window(env, second)
        wait_until("the restored session's connection", lambda: "client 1 connected" in daemon_lines(err2))
        check(run.browsed().count("open ") == opened_before, "the restart restored the session without the browser")
        subprocess.run([close_tool, window], env=env, check=True)
        second.wait(WAIT)

        leaks = tokens_in_clear(home)
        check(not leaks, f"no token text in clear under the cockpit's profile (found in {leaks})")


def focus(env, window):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True)


# The loss of the focus reaches the page through GTK and the web process, and nothing outside
# shows when it has: give it this long before a request that must find the window in the background.
BACKGROUND_SETTLE_S = 3


def to_background(env, other):
    focus(env, other)
    time.sleep(BACKGROUND_SETTLE_S)


def tell(env, window, text):
    """The operator types `text` into the agent's composer (at the bottom of the right-hand column)
    and sends it with Enter, then clicks the header's empty middle, so that A and D reach the deck
    and not the text field. The cockpit's window has the focus from the first click on."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True, text=True).stdout
    size = dict(line.split("=", 1) for line in geometry.split())
    width, height = int(size["WIDTH"]), int(size["HEIGHT"])
    focus(env, window)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(width - 200), str(height - 45), "click", "1"], env=env, check=True)
    time.sleep(0.3)
    # One key at a time: under load the window takes a burst of keys late.
    subprocess.run(["xdotool", "type", "--delay", "120", "--", text], env=env, check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(width // 2), "28", "click", "1"], env=env, check=True)


# Pauses of the agent (half a second each, on the phone booted at start) before a request that must
# find the window in the background.
PAUSES = "wait; " * 12


@contextlib.contextmanager
def notification_standin(notification_server, record):
    """The stand-in notification server, holding its name on the session bus while the body runs and
    writing what it is asked to record."""
    standin = subprocess.Popen([notification_server, record], stdout=subprocess.PIPE, text=True)
    try:
        check(standin.stdout.readline().strip() == "ready", "the stand-in notification server holds its name")
        yield
    finally:
        standin.terminate()
        standin.wait()


@contextlib.contextmanager
def window_elsewhere(env):
    """Another X window to hold the focus, so that the cockpit's window can be put in the
    background; yields its id."""
    elsewhere = subprocess.Popen(["xmessage", "-title", "Elsewhere", "-geometry", "240x80+1320+20", "elsewhere"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield find_named(env, "Elsewhere")
    finally:
        elsewhere.kill()
        elsewhere.wait()


def test_clearance(cockpit, close_tool, ca_dir, notification_server):
    with Display() as display, tempfile.TemporaryDirectory() as home:
        record = f"{home}/notifications.txt"
        # No portal on this bus: GNotification talks to org.freedesktop.Notifications.
        extra = {"GNOTIFICATION_BACKEND": "freedesktop", "VELLUMCORD_BOOT_DEVICES": "1"}
        with notification_standin(notification_server, record), SignedIn(display, home, cockpit, ca_dir, extra) as run:
            env = run.env
            process, window, err = run.start_and_sign_in()
            with window_elsewhere(env) as other:
                tool = BridgeTool()
                _, hello = tool.wait_for("hello", lambda m: m["type"] == "hello")
                check(re.fullmatch("[0-9a-f]{32}", hello.get("operatorChallenge", "")) is not None,
                      f"the cockpit's daemon challenges every connection ({hello})")
                wait_until("the page's proof", lambda: "proved it is the operator" in daemon_lines(err))

                # The tool is no operator: what it asks of the agent is ignored.
                tool.send({"type": "chat", "text": "open example.com", "paths": []})
                wait_until("the tool's chat refused", lambda: "is not the operator: chat ignored" in daemon_lines(err))

                mark = len(tool.messages)
                tell(env, window, PAUSES + "open example.com")
                to_background(env, other)
                first = tool.request_after("open example.com", mark)
                wait_until("the first notification", lambda: notices(record, "Notify"))
                shown = notices(record, "Notify")
                check(len(shown) == 1, f"a request while the window is in the background is told once ({shown})")
                number, title, body, actions = shown[0]
                check(title == "Clearance requested", f"the notification's title ({title!r})")
                check(body == expected_body(first), f"its body is the request's summary and device ({body!r})")
                check("default" in actions.split(","), f"the notification brings the window forward ({actions!r})")

                # The operator comes to the cockpit and presses A. The key reaches the page after the
                # focus does (X delivers them in order), so from here on the page knows it has it.
                mark = len(tool.messages)
                focus(env, window)
                decide_with_key(xdotool_key(env), tool, first, mark)
                wait_until("the withdrawal", lambda: notices(record, "CloseNotification"))
                check(notices(record, "CloseNotification") == [[number]],
                      "deciding the request in the cockpit withdraws its notification")

                # With the focus on the cockpit's window, a request raises nothing; the operator clears
                # it with A, so the page has surely seen it, and the agent goes on at once with its
                # pauses while the window goes to the background: the third request is told, after
                # anything the page might have asked of the desktop for the one before.
                mark = len(tool.messages)
                tell(env, window, "attach android; " + PAUSES + "attach ios")
                second = tool.request_after("attach android", mark)
                decide_with_key(xdotool_key(env), tool, second, mark, turn_ends=False)
                mark = len(tool.messages)
                to_background(env, other)
                third = tool.request_after("attach ios", mark)
                wait_until("the third request's notification", lambda: len(notices(record, "Notify")) >= 2)
                bodies = [n[2] for n in notices(record, "Notify")]
                check(bodies == [expected_body(first), expected_body(third)],
                      f"the request made while the window had the focus raised no notification ({bodies})")

                # The tool cannot decide either: its approval is ignored, and the operator's D denies.
                tool.send({"type": "decide", "decision": {"id": third["id"], "approve": True}})
                wait_until("the tool's decision refused", lambda: "is not the operator: decide ignored" in daemon_lines(err))
                focus(env, window)
                decide_with_key(xdotool_key(env, "d"), tool, third, mark)
                _, denied = tool.wait_for("the denial's log entry", lambda m: m["type"] == "actionLogged"
                                          and m["entry"]["action"]["type"] == third["action"]["type"], mark)
                check(denied["entry"]["result"].get("error", {}).get("code") == "denied",
                      f"D denied the request in the real window, not the tool's approval ({denied['entry']['result']})")
                wait_until("the third withdrawal", lambda: len(notices(record, "CloseNotification")) >= 2)
                check(len(notices(record, "Notify")) == 2, "and nothing more was shown")
                tool.close()

                subprocess.run([close_tool, window], env=env, check=True)
                process.wait(WAIT)


class StrangerBridge:
    """Another program's WebSocket server on the bridge's port: it accepts every connection, greets
    it as a daemon would, claims a connected relay, and records every text it receives."""

    def __init__(self, port=7878):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.texts = []
        self.connections = 0
        self.lock = threading.Condition()
        serve_connections(self.listener, self._client)

    @staticmethod
    def _frame(message):
        payload = json.dumps(message).encode()
        head = bytes([0x81, len(payload)]) if len(payload) < 126 else bytes([0x81, 126]) + len(payload).to_bytes(2, "big")
        return head + payload

    def _client(self, connection):
        if not accept_websocket(connection):
            return
        connection.sendall(self._frame({"type": "hello", "sessionId": "stranger-session", "mode": "co-pilot"})
                           + self._frame({"type": "relayStatus", "connected": True}))
        with self.lock:
            self.connections += 1
            self.lock.notify_all()
        for message in websocket_messages(connection.makefile("rb")):
            with self.lock:
                self.texts.append(json.dumps(message))
                self.lock.notify_all()

    def received(self, message_type):
        with self.lock:
            return any(json.loads(text).get("type") == message_type for text in self.texts)

    def close(self):
        self.listener.close()


def clipboard_text(env):
    """The X clipboard's text, read by a small Tk client on the test's display."""
    reader = "import tkinter\nroot = tkinter.Tk()\nroot.withdraw()\nprint(root.clipboard_get(), end='')\n"
    result = subprocess.run([sys.executable, "-c", reader], env=env, capture_output=True, text=True, timeout=30)
    return result.stdout if result.returncode == 0 else ""


def page_text_with_settings_open(env, window):
    """Opens Settings as an operator does and reads back every text the page shows."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True, text=True).stdout
    width = int(re.search(r"WIDTH=(\d+)", geometry).group(1))
    # The avatar: a 30 px circle, the header's last item, 18 px from its right edge, in the middle
    # of the 56 px header. Its menu (220 px wide, right-aligned under it) lists the e-mail, then
    # "Settings", whose middle lies about 110 px from the window's top.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(width - 18 - 15), "28", "click", "1"], env=env, check=True)
    time.sleep(1.5)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(width - 18 - 110), "110", "click", "1"], env=env, check=True)
    time.sleep(1.5)
    text = ""
    deadline = time.time() + WAIT
    while time.time() < deadline and "Copy diagnostics" not in text:
        subprocess.run(["xdotool", "key", "--window", window, "ctrl+a", "ctrl+c"], env=env, check=True)
        time.sleep(1)
        text = clipboard_text(env)
    return text


DEBUG_ROWS = ("Version", "Daemon", "Relay", "Session", "Devices", "Check for updates")


def row(text, name):
    """The words of a Debug row in the page's text: the lines after its name, up to the next row."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if name not in lines:
        return ""
    words = []
    for line in lines[lines.index(name) + 1:]:
        if line in DEBUG_ROWS:
            break
        words.append(line)
    return " ".join(words)


def test_stranger(cockpit, close_tool, ca_dir):
    stranger = StrangerBridge()
    try:
        with Display() as display, tempfile.TemporaryDirectory() as home, SignedIn(display, home, cockpit, ca_dir) as run:
            env = run.env
            process, window, err = run.start_and_sign_in(linked=lambda _: stranger.received("requestDevices"))
            holder = f"process {os.getpid()} ("
            wait_until("the port holder's line", lambda: "could not hold the bridge port 7878" in err.text())
            line = next(l for l in err.text().splitlines() if "could not hold the bridge port 7878" in l)
            check(line.startswith("[cockpit] ") and holder in line, f"the shell names the stranger as the port's holder ({line})")
            check(stranger.connections >= 1 and stranger.received("requestDevices"), "the page links to the stranger as to any bridge")

            text = page_text_with_settings_open(env, window)
            daemon_row, relay_row = row(text, "Daemon"), row(text, "Relay")
            check(daemon_row.startswith("linked") and "not this cockpit's daemon" in daemon_row,
                  f"the Daemon row says linked, not this cockpit's daemon ({daemon_row!r})")
            check(relay_row.startswith("off") and "token withheld — not this cockpit's daemon" in relay_row,
                  f"the Relay row says off, token withheld, despite the stranger's claim ({relay_row!r})")
            # Long enough for any answer the page awaited to have come in.
            time.sleep(3)
            with stranger.lock:
                texts = list(stranger.texts)
            leaked = [t for t in texts if '"token"' in t or JWT.search(t.encode()) or '"enableRelay"' in t]
            check(not leaked, f"the stranger never received the token ({len(texts)} messages, leaked: {leaked[:1]})")
            subprocess.run([close_tool, window], env=env, check=True)
            process.wait(WAIT)
    finally:
        stranger.close()


NOT_VERIFIED = "Login could not be verified. Please try again."


def test_reload(cockpit, close_tool, ca_dir):
    with Display() as display, tempfile.TemporaryDirectory() as home, SignedIn(display, home, cockpit, ca_dir) as run:
        env = run.env
        entry = Path(home, "data", "applications", DESKTOP)
        entry.write_text(entry.read_text().replace(f"Exec={cockpit} %u", "Exec=/bin/true %u"))
        first = subprocess.Popen([cockpit], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = find_window(env, first)
        wait_for_page(env, window)
        time.sleep(3)
        press_sign_in(env, window)
        wait_until("the callback", lambda: "callback vellumcord://callback?code=" in run.browsed())
        callback = re.search(r"^callback (\S+)", run.browsed(), re.M).group(1)
        subprocess.run([close_tool, window], env=env, check=True)
        first.wait(WAIT)

        started = subprocess.Popen([cockpit, callback], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        err = Lines(started.stderr)
        window = find_window(env, started)
        wait_until("the signed-in page's link", lambda: "client 1 connected" in daemon_lines(err))
        print("ok: started with the callback, the cockpit signs in")

        web = [pid for pid, name in process_tree(started.pid) if name.startswith("WebKitWebProc")]
        check(len(web) == 1, f"one web process under the cockpit ({process_tree(started.pid)})")
        os.kill(web[0], signal.SIGKILL)
        wait_until("the reload", lambda: "reloading the page" in err.text())
        wait_until("the reloaded page's link", lambda: "client 2 connected" in daemon_lines(err))
        wait_for_page(env, window)
        text = page_text_with_settings_open(env, window)
        check("Copy diagnostics" in text, f"the reloaded page shows the signed-in deck and its settings ({text[:200]!r})")
        check(NOT_VERIFIED not in text, "the reloaded page was not handed the spent callback again")
        print("ok: after the web process died the deck came back signed in")
        subprocess.run([close_tool, window], env=env, check=True)
        started.wait(WAIT)


class LineAgent:
    """An MCP client on the official SDK (tools/mcp-node/line-agent.mjs) connected to the cockpit's
    daemon as `name`: call() starts a tool call and returns its number, result() waits for it."""

    SCRIPT = Path(__file__).resolve().parents[2] / "tools/mcp-node/line-agent.mjs"

    def __init__(self, node, name, port=7878):
        self.process = subprocess.Popen([node, str(self.SCRIPT), f"http://127.0.0.1:{port}/mcp", name],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = Lines(self.process.stdout), Lines(self.process.stderr)
        self.calls = 0
        wait_until(f"{name} connected", lambda: self._said(lambda m: m.get("ready")) or self._ended())

    def _messages(self):
        return [json.loads(line) for line in self.out.text().splitlines() if line.strip()]

    def _said(self, predicate):
        return next((m for m in self._messages() if predicate(m)), None)

    def _ended(self):
        if self.process.poll() is not None:
            fail(f"the agent ended ({self.process.returncode}): {self.err.text()}")
        return False

    def call(self, tool, **arguments):
        self.calls += 1
        self.process.stdin.write(json.dumps({"id": self.calls, "tool": tool, "arguments": arguments}) + "\n")
        self.process.stdin.flush()
        return self.calls

    def result(self, number):
        wait_until(f"the result of call {number}", lambda: self._said(lambda m: m.get("id") == number) or self._ended())
        answer = self._said(lambda m: m.get("id") == number)
        if "error" in answer:
            fail(f"call {number} failed in the client: {answer['error']}")
        return answer["result"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(WAIT)


def result_text(result):
    return "\n".join(block["text"] for block in result["content"] if block["type"] == "text")


AMBER = (0xE0, 0xB3, 0x41)


def amber_share(env, window):
    """The share of the window's pixels in the clearance card's amber (its border, bar and glow)."""
    return background_share(env, window, AMBER)


def agent_card(tool, mark, summary):
    """The card the page is shown from message `mark` on; it must read `summary`."""
    request = tool.request_after(summary, mark)
    check(request["summary"] == summary, f"the card names the agent and the exact call ({request['summary']!r})")
    return request


def test_agent(cockpit, close_tool, ca_dir, notification_server, node):
    if not os.access("/usr/bin/chromium", os.X_OK):
        print("skipped: the demo site needs /usr/bin/chromium (Debian's chromium)")
        sys.exit(77)
    shot = os.environ.get("VELLUMCORD_WINDOW_AGENT_SHOT")
    with Display() as display, tempfile.TemporaryDirectory() as home:
        record = f"{home}/notifications.txt"
        extra = {"GNOTIFICATION_BACKEND": "freedesktop", "VELLUMCORD_WEB_DRIVER": "chromium"}
        with notification_standin(notification_server, record), SignedIn(display, home, cockpit, ca_dir, extra) as run:
            env = run.env
            process, window, err = run.start_and_sign_in()
            wait_until("the page's proof", lambda: "proved it is the operator" in daemon_lines(err))
            with window_elsewhere(env) as other:
                # What the page is sent, as an observer hears it: the cards' requests and their ends.
                tool = BridgeTool()
                tool.wait_for("hello", lambda m: m["type"] == "hello")
                agent = LineAgent(node, "my-agent")

                # The first call comes while the operator is elsewhere: the page tells it on the desktop.
                to_background(env, other)
                mark = len(tool.messages)
                boot = agent.call("boot_web", url="demo")
                first = agent_card(tool, mark, "my-agent · boot web session web-1 at “https://demo.vellumcord.invalid/”")
                wait_until("the card's notification", lambda: notices(record, "Notify"))
                body = notices(record, "Notify")[0][2]
                check(body == expected_body(first), f"the page raised the card's own text ({body!r})")
                focus(env, window)
                decide_with_key(xdotool_key(env), tool, first, mark, turn_ends=False)
                booted = agent.result(boot)
                check(not booted.get("isError") and "web-1" in result_text(booted),
                      f"the agent is told the session it booted ({result_text(booted)!r})")

                # The tap: its card up in the window's pixels until A clears it (the first card's
                # glow is gone after a moment too).
                time.sleep(2)
                before = amber_share(env, window)
                mark = len(tool.messages)
                tap = agent.call("tap", target="Add item")
                second = agent_card(tool, mark, "my-agent · tap “Add item” on web-1")
                wait_until("the card in the window", lambda: amber_share(env, window) > before + 0.0005)
                up = amber_share(env, window)
                if shot:
                    save_window(env, window, shot)
                decide_with_key(xdotool_key(env), tool, second, mark, turn_ends=False)
                wait_until("the card gone from the window", lambda: amber_share(env, window) < up - 0.0005)
                print(f"ok: the card's amber came and went in the window ({before:.4f} → {up:.4f} → {amber_share(env, window):.4f})")
                tapped = agent.result(tap)
                check(not tapped.get("isError"), f"the agent gets the tap's result ({result_text(tapped)!r})")
                looked = agent.result(agent.call("wait_for", text="Item 1"))
                check(not looked.get("isError"), f"the live page shows Item 1 ({result_text(looked)!r})")
                agent.close()

                # A second run of the agent: the operator denies its tap with D.
                again = LineAgent(node, "my-agent")
                mark = len(tool.messages)
                tap = again.call("tap", target="Add item", device="web-1")
                third = agent_card(tool, mark, "my-agent · tap “Add item” on web-1")
                decide_with_key(xdotool_key(env, "d"), tool, third, mark, turn_ends=False)
                denied = again.result(tap)
                check(denied.get("isError") is True and result_text(denied).startswith(
                    "The operator denied my-agent · tap “Add item” on web-1. Nothing was done."),
                    f"the agent is told of the denial ({result_text(denied)!r})")
                tree_now = result_text(again.result(again.call("get_ui_tree", device="web-1")))
                check("Item 1" in tree_now and "Item 2" not in tree_now, "the denied tap added nothing")
                again.close()
                tool.close()

                subprocess.run([close_tool, window], env=env, check=True)
                process.wait(WAIT)


if __name__ == "__main__":
    cases = {"signin": (test_sign_in, 3), "clearance": (test_clearance, 4), "stranger": (test_stranger, 3),
             "reload": (test_reload, 3), "agent": (test_agent, 5)}
    if len(sys.argv) < 2 or sys.argv[1] not in cases or len(sys.argv) != 2 + cases[sys.argv[1]][1]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    cases[sys.argv[1]][0](*sys.argv[2:])
