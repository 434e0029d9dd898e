#!/usr/bin/env python3
"""The whole sign-in in the real cockpit, under a private Xvfb and session bus, against the dev
stack and the reference daemon the cockpit starts:

  sign_in_window_test.py <cockpit> <close-tool> <ca-dir>

A private XDG tree makes a stub browser (tools/devstack/stub_browser.py) the handler of http(s)
addresses and the cockpit the handler of "vellumcord" links. The test presses the sign-in button
(the sign-in face's only button: Tab, Enter), and then watches: the stub browser's log for the
authorize address and the callback, the dev stack's log, and the daemon's lines on the cockpit's
standard error for its first bridge connection and the relay request. A restart must restore the
session without the browser, and no token may be found in clear under the cockpit's profile.

Run it inside dbus-run-session (a second launch hands its address to the running window over the
session bus) and on a network where the dev flavor's fixed ports are free.
"""
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from window_test import WAIT, Display, check, fail, find_window, wait_for_page, x_env  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
DESKTOP = "vellumcord-cockpit-dev.desktop"
JWT = re.compile(rb"eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}")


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


def wait_until(what, condition):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.3)
    fail(f"timed out waiting for {what}")


def daemon_lines(lines):
    """The daemon's lines on the cockpit's standard error, without their "[daemon] " prefix."""
    return "\n".join(line.split("] ", 1)[1] for line in lines.text().splitlines() if line.startswith("[daemon] "))


def private_handlers(home, cockpit):
    apps = Path(home, "data", "applications")
    apps.mkdir(parents=True)
    Path(home, "config").mkdir(parents=True, exist_ok=True)
    (apps / DESKTOP).write_text(
        "[Desktop Entry]\nType=Application\nName=Vellumcord\nNoDisplay=true\n"
        f"Exec={cockpit} %u\nMimeType=x-scheme-handler/vellumcord;\n"
    )
    (apps / "stub-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Stub browser\nNoDisplay=true\n"
        f"Exec={sys.executable} {REPO}/tools/devstack/stub_browser.py %u\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
    )
    Path(home, "config", "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
        f"x-scheme-handler/https=stub-browser.desktop\nx-scheme-handler/vellumcord={DESKTOP}\n"
    )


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


def main(cockpit, close_tool, ca_dir):
    cockpit = os.path.abspath(cockpit)
    with Display() as display, tempfile.TemporaryDirectory() as home:
        env = x_env(display, home)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
        if not env["DBUS_SESSION_BUS_ADDRESS"]:
            fail("run this test inside dbus-run-session")
        env.update(
            HOME=home,
            VELLUMCORD_DEVSTACK_CA=ca_dir,
            VELLUMCORD_EXTRA_CA_FILE=f"{ca_dir}/ca.crt",
            VELLUMCORD_STUB_BROWSER_LOG=f"{home}/browser.log",
            PYTHONDONTWRITEBYTECODE="1",
        )
        private_handlers(home, cockpit)
        browser_log = Path(home, "browser.log")
        browsed = lambda: browser_log.read_text() if browser_log.exists() else ""  # noqa: E731

        stack = subprocess.Popen(
            [sys.executable, str(REPO / "tools/devstack/devstack.py"), "--ca-dir", ca_dir],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        )
        stack_out, stack_err = Lines(stack.stdout), Lines(stack.stderr)
        try:
            wait_until("the dev stack", lambda: "devstack ready" in stack_out.text())

            # First start: the sign-in face, and no bridge connection.
            first = subprocess.Popen([cockpit], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            err = Lines(first.stderr)
            window = find_window(env, first)
            wait_for_page(env, window)
            time.sleep(3)
            check("connected (" not in err.text(), "the first start opens no bridge connection")

            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
            subprocess.run(["xdotool", "key", "--window", window, "Tab", "Return"], env=env, check=True)
            wait_until("the stub browser", lambda: "open " in browsed())
            opened = re.search(r"^open (\S+)", browsed(), re.M).group(1)
            check(opened.startswith("http://127.0.0.1:47805/oauth/authorize?client_id="),
                  f"the sign-in button opens the authorize address in the browser ({opened[:60]}…)")
            check("code_challenge_method=S256" in opened, "the address asks for a PKCE S256 challenge")
            wait_until("the callback", lambda: "callback vellumcord://callback?code=" in browsed())

            wait_until("the daemon's first connection", lambda: "client 1 connected" in daemon_lines(err))
            check(first.poll() is None, "the callback launch was handed to the running window")
            wait_until("the relay request", lambda: "relay: " in daemon_lines(err))
            relay = re.findall(r"relay: .*", daemon_lines(err))
            check(not any("needs an access token" in line for line in relay),
                  f"the daemon got an enableRelay with the token and the relay address ({relay[0]})")
            wait_until("the relay link", lambda: "relay: connected" in daemon_lines(err))
            print("ok: the daemon reports the relay connected")
            check('"GET /api/account/me HTTP/1.1" 200' in stack_err.text(), "the account loaded at the dev stack")

            subprocess.run([close_tool, window], env=env, check=True)
            first.wait(WAIT)

            # A restart restores the session without the browser.
            opened_before = browsed().count("open ")
            second = subprocess.Popen([cockpit], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            err2 = Lines(second.stderr)
            window = find_window(env, second)
            wait_until("the restored session's connection", lambda: "client 1 connected" in daemon_lines(err2))
            check(browsed().count("open ") == opened_before, "the restart restored the session without the browser")
            subprocess.run([close_tool, window], env=env, check=True)
            second.wait(WAIT)

            leaks = tokens_in_clear(home)
            check(not leaks, f"no token text in clear under the cockpit's profile (found in {leaks})")
        finally:
            stack.terminate()
            stack.wait(WAIT)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(*sys.argv[1:])
