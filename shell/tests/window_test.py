#!/usr/bin/env python3
"""Real-window tests of the cockpit under a private Xvfb display.

  window_test.py page      <cockpit> <close-tool>   the window, its size hints and the compiled-in page
  window_test.py probe     <probe-cockpit> <close-tool>  bridge, secure context, loopback WebSocket,
                                                     navigation lock and local storage across a restart
  window_test.py relaunch-fails <probe-cockpit> <close-tool>  a new cockpit that cannot start or ends at once
                                                     leaves the old one with its identifier and a new daemon
  window_test.py nodisplay <cockpit>                 exit 101 with the build error when there is no display
  window_test.py notify <probe-cockpit> <notification-server>  a page notification reaches the desktop's
                                                     notification server once, its body escaped, and is withdrawn
"""
import os, re, shutil, socket, subprocess, sys, tempfile, threading, time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    WAIT, Display, accept_websocket, background_share, check, ended_after_closing, fail, find_named, find_window,
    process_tree, serve_connections, session_bus, wait_for_page, websocket_messages, x_env)


def start(cockpit, env, *args):
    return subprocess.Popen([cockpit, *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def close_and_wait(close_tool, env, window, process):
    return ended_after_closing(lambda: subprocess.run([close_tool, window], env=env, check=True), process)


def check_output_discipline(out, err):
    check(out == "", "nothing is written to standard output")
    # Every line of the cockpit's process tree, the web view's own processes included, is a
    # "[cockpit] " or "[daemon] " line.
    foreign = [line for line in err.splitlines() if not line.startswith(("[cockpit] ", "[daemon] "))]
    check(not foreign, f"standard error holds only [cockpit]/[daemon] lines (others: {foreign})")


def check_egl_kept_to_the_web_process(cockpit_pid):
    """The window process draws nothing with EGL and loads no EGL driver; the variable that keeps the
    driver away from it reached none of its children, the web process (which needs its driver) above all."""
    with open(f"/proc/{cockpit_pid}/maps") as maps:
        drivers = sorted({line.split()[-1] for line in maps if re.search(r"libEGL_mesa|_dri\.so|libLLVM", line)})
    check(not drivers, f"the window process loads no EGL driver ({drivers})")
    tree = process_tree(cockpit_pid)
    names = [name for _, name in tree]
    check(any(n.startswith("WebKitWebProces") for n in names) and any(n.startswith("vellumcord-daem") for n in names),
          f"the web process and the daemon run ({names})")
    leaked = []
    for pid, name in tree[1:]:
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if any(v.startswith(b"__EGL_VENDOR_LIBRARY_DIRS=") for v in environ.read().split(b"\0")):
                    leaked.append(name)
        except OSError:
            pass
    check(not leaked, f"no child inherits the window process's EGL vendor setting ({leaked})")


def test_page(cockpit, close_tool):
    with Display() as display, tempfile.TemporaryDirectory() as home:
        env = x_env(display, home)
        process = start(cockpit, env)
        window = find_window(env, process)
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        check((width, height) == (1240, 820), f"the window opens at 1240 x 820 (got {width} x {height})")
        hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS", "WM_NAME"], env=env,
                               capture_output=True, text=True).stdout
        check("program specified minimum size: 900 by 600" in hints, "the minimum size is 900 x 600")
        check("maximum size" not in hints, "there is no maximum size")
        check('WM_NAME(STRING) = "Vellumcord"' in hints or 'WM_NAME(UTF8_STRING) = "Vellumcord"' in hints,
              "the title is Vellumcord")
        share = wait_for_page(env, window)
        check(share >= 0.6, f"the compiled-in page paints its background over most of the window ({share:.2f})")
        check_egl_kept_to_the_web_process(process.pid)

        # The window refuses to be resized below its minimum.
        subprocess.run(["xdotool", "windowsize", window, "400", "300"], env=env, check=True)
        time.sleep(1.5)
        info = subprocess.run(["xwininfo", "-id", window], env=env, capture_output=True, text=True).stdout
        small = (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))
        check(small[0] >= 900 and small[1] >= 600, f"the window stays at least 900 x 600 (got {small})")

        out, err = close_and_wait(close_tool, env, window, process)
        check(process.returncode == 0, f"closing the window exits 0 (got {process.returncode}; {err})")
        check_output_discipline(out, err)
        identifier_dirs = os.listdir(f"{home}/data")
        check(len(identifier_dirs) == 1 and identifier_dirs[0].startswith("com.vellumcord.cockpit"),
              f"storage lives under the application identifier ({identifier_dirs})")


class ProbeServer:
    """A loopback WebSocket server that collects the probe page's JSON messages."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.messages = []
        self.connections = []
        self.lock = threading.Condition()
        serve_connections(self.listener, self.client)

    def client(self, connection):
        if not accept_websocket(connection):
            return
        with self.lock:
            self.connections.append(connection)
        for message in websocket_messages(connection.makefile("rb")):
            with self.lock:
                self.messages.append(message)
                self.lock.notify_all()

    def poll(self, kind, timeout):
        with self.lock:
            self.lock.wait_for(lambda: any(m["kind"] == kind for m in self.messages), timeout=timeout)
            return next((m for m in self.messages if m["kind"] == kind), None)

    def send(self, text):
        """Sends a short text frame to the page's latest connection."""
        payload = text.encode()
        with self.lock:
            self.connections[-1].sendall(bytes([0x81, len(payload)]) + payload)

    def wait_for(self, kind):
        with self.lock:
            found = self.lock.wait_for(lambda: any(m["kind"] == kind for m in self.messages), timeout=WAIT)
            if not found:
                fail(f"the probe page sent no {kind} message")
            return next(m for m in self.messages if m["kind"] == kind)


def check_hand_over(probe_cockpit, env, server):
    """A second launch with one deep link hands it to the running window and ends at once."""
    server.wait_for("listening")
    handed = "vellumcord://callback?code=handed&state=s"
    second = start(probe_cockpit, env, handed)
    try:
        out, err = second.communicate(timeout=WAIT)
    except subprocess.TimeoutExpired:
        second.kill()
        fail("a second launch with a deep link did not end")
    check(second.returncode == 0, f"the second launch exits 0 ({second.returncode}; {err})")
    check("daemon" not in err and out == "", f"the second launch starts no daemon and writes nothing ({err!r})")
    arrived = server.wait_for("deep-link")
    check(arrived["urls"] == [handed], f"the running page receives the handed-over address ({arrived['urls']})")


def check_blob_picture(env, window, picture):
    """A picture fed to an <img> as a blob behind an object address loads under the shell's own
    scheme and shows in the window (the probe draws it magenta over 320 × 240 px)."""
    check(picture["loaded"] and picture["width"] == 4 and picture["src"].startswith("blob:cockpit://localhost/"),
          f"a blob-fed picture loads under the cockpit's own scheme ({picture})")
    deadline = time.time() + WAIT
    share = 0.0
    while time.time() < deadline:
        share = background_share(env, window, (0xFF, 0x00, 0xFF))
        if share >= 0.04:
            break
        time.sleep(0.5)
    check(share >= 0.04, f"the blob-fed picture shows in the window ({share:.3f} of it magenta)")


def check_frames(server):
    """Subframes, sandboxed or not, inline or from the shell's own files, cannot call the shell."""
    reports = server.wait_for("frames")["reports"]
    by_name = {r["frame"]: r for r in reports}
    check(all(not r.get("hasBridge") for r in reports), f"no subframe gets the bridge object ({reports})")
    check(all(not (r.get("reply") or {}).get("ok") for r in reports), f"no subframe call succeeds ({reports})")
    own = by_name.get("own")
    check(own is not None and own.get("hasHandler") and "has no grants" in own["reply"]["error"],
          f"a subframe of the shell's own origin posting to the handler is refused ({own})")
    check("srcdoc" not in by_name and "srcdoc-sandboxed" not in by_name,
          f"inline (srcdoc) subframes are never shown ({sorted(by_name)})")


def stub_browser(env, home):
    """Makes a stub the desktop's default handler for http(s): it records each address it gets."""
    record = f"{home}/opened.txt"
    os.makedirs(f"{home}/data/applications", exist_ok=True)
    script = f"{home}/stub-browser.sh"
    with open(script, "w") as out:
        out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {record}\n')
    os.chmod(script, 0o755)
    with open(f"{home}/data/applications/stub-browser.desktop", "w") as out:
        out.write(f"[Desktop Entry]\nType=Application\nName=Stub browser\nExec={script} %u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(f"{home}/config", exist_ok=True)
    with open(f"{home}/config/mimeapps.list", "w") as out:
        out.write("[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
                  "x-scheme-handler/https=stub-browser.desktop\n")
    return record


def check_desktop(env, server, home, record):
    opened = server.wait_for("opener")["opened"]
    check(opened["https://vellumcord.example/help?x=1"] == {"ok": True, "value": None}, f"an https address is opened ({opened})")
    for refused in ("file:///etc/passwd", "javascript:alert(1)", "vellumcord://callback?code=x"):
        check(not opened[refused]["ok"] and "not allowed" in opened[refused]["error"], f"{refused} is refused ({opened[refused]})")
    # The stub's shell creates the record before it writes the line: wait for the whole line.
    deadline = time.time() + WAIT
    while time.time() < deadline and not (os.path.exists(record) and open(record).read().endswith("\n")):
        time.sleep(0.2)
    with open(record) as handed:
        check(handed.read().splitlines() == ["https://vellumcord.example/help?x=1"],
              "the default handler received the https address, and only it")

    # The picker: titled as asked, modal to the window; a typed path is chosen, Escape cancels.
    chosen = f"{home}/linked file.txt"
    open(chosen, "w").close()
    server.wait_for("picker-open")
    picker = find_named(env, "Link a file")
    # Keys can go astray while the picker is still being built on a loaded machine: type the path
    # again until the page has its answer.
    for _ in range(6):
        time.sleep(1)
        # Real key presses (XTEST) to the focused picker; GTK ignores synthetic events.
        subprocess.run(["xdotool", "windowfocus", "--sync", picker], env=env)
        subprocess.run(["xdotool", "key", "ctrl+l"], env=env)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], env=env)
        subprocess.run(["xdotool", "type", "--delay", "20", chosen], env=env)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Return"], env=env)
        if server.poll("picked-file", 10):
            break
    result = server.wait_for("picked-file")["result"]
    check(result == {"ok": True, "value": chosen}, f"the picker returns the chosen file ({result})")
    picker = find_named(env, "Link a folder")
    for _ in range(6):
        time.sleep(1)
        subprocess.run(["xdotool", "windowfocus", "--sync", picker], env=env)
        subprocess.run(["xdotool", "key", "Escape"], env=env)
        if server.poll("picked-folder", 10):
            break
    result = server.wait_for("picked-folder")["result"]
    check(result == {"ok": True, "value": None}, f"a cancelled picker gives nothing ({result})")


def test_probe(probe_cockpit, close_tool):
    with Display() as display, tempfile.TemporaryDirectory() as home, session_bus() as bus_address:
        env = x_env(display, home)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        record = stub_browser(env, home)
        for visit in (1, 2):
            server = ProbeServer()
            link = f"vellumcord://probe?port={server.port}" + ("&desktop=1" if visit == 1 else "")
            process = start(probe_cockpit, env, link)
            window = find_window(env, process)
            report = server.wait_for("report")
            check(report["inShell"], "the shell's page receives the bridge")
            check(report["origin"] == "cockpit://localhost", f"the page's origin is cockpit://localhost ({report['origin']})")
            check(report["secure"], "the page runs in a secure context")
            check(report["sha256"] == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                  "WebCrypto works on the page")
            check(report["version"] == {"ok": True, "value": "0.1.9"}, f"the version call answers 0.1.9 ({report['version']})")
            check(report["deepLinks"] == {"ok": True, "value": [link]}, "the start-up deep link reaches the page")
            check(not report["spawn"]["ok"] and "not allowed" in report["spawn"]["error"],
                  f"launching a process is refused ({report['spawn']})")
            check(not report["fetchElsewhere"]["ok"] and "not allowed" in report["fetchElsewhere"]["error"],
                  f"an HTTP request to another host is refused ({report['fetchElsewhere']})")
            check("call refused: longer than" in report["huge"]["error"], f"a call of 5 MiB is refused ({report['huge']['error'][:80]})")
            check("call refused: nested deeper than" in report["deep"]["error"], f"a call nested 100 000 deep is refused ({report['deep']})")
            check(not report["notText"]["ok"], f"a call that is not a text is refused ({report['notText']})")
            check(report["versionAfter"] == {"ok": True, "value": "0.1.9"}, "the shell still answers after hostile calls")
            check_blob_picture(env, window, report["blobPicture"])
            if visit == 1:
                check_hand_over(probe_cockpit, env, server)
                check_frames(server)
                check_desktop(env, server, home, record)
            expected = None if visit == 1 else "1"
            check(report["storedBefore"] == expected,
                  f"visit {visit}: local storage held {report['storedBefore']!r} (expected {expected!r})")
            still = server.wait_for("still-here")
            check(still["href"] == "cockpit://localhost/",
                  f"links, scripts and frames pointing elsewhere do not navigate the window ({still['href']})")
            windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                                     capture_output=True, text=True).stdout.split()
            check(len(windows) == 1, f"no second window was opened ({len(windows)} visible)")
            out, err = close_and_wait(close_tool, env, window, process)
            check(process.returncode == 0, f"visit {visit}: closing the window exits 0 ({process.returncode}; {err})")
            check_output_discipline(out, err)
            server.listener.close()


STAND_IN_DAEMON = """#!/bin/sh
# Records each start, and whether an earlier stand-in (even a zombie) still existed then.
log="$(dirname "$0")/../daemon.log"
if [ -f "$log.pid" ] && kill -0 "$(cat "$log.pid")" 2>/dev/null; then echo "overlap" >> "$log"; fi
echo $$ > "$log.pid"
echo "start $$" >> "$log"
exec sleep 600
"""


def installation(home, probe_cockpit):
    """<home>/lib as an installation of 0.1.9 behind its stable path (current): the probe cockpit and
    the stand-in daemon. Returns the path of the stand-in's log."""
    app = f"{home}/lib/app-0.1.9"
    os.makedirs(app)
    shutil.copy(probe_cockpit, f"{app}/vellumcord-cockpit")
    with open(f"{app}/vellumcord-daemon", "w") as out:
        out.write(STAND_IN_DAEMON)
    os.chmod(f"{app}/vellumcord-daemon", 0o755)
    os.symlink("app-0.1.9", f"{home}/lib/current")
    return f"{home}/lib/daemon.log"


def daemon_starts(log, deadline):
    """The stand-in daemon's "start" lines, once there are two or the deadline has passed."""
    starts = []
    while time.time() < deadline and len(starts) < 2:
        starts = [line for line in open(log).read().splitlines() if line.startswith("start")] if os.path.exists(log) else []
        time.sleep(0.3)
    return starts


def test_relaunch(probe_cockpit, close_tool):
    """A relaunch reaps the daemon, gives up the identifier and starts the installed cockpit anew."""
    with Display() as display, tempfile.TemporaryDirectory() as home, session_bus() as bus_address:
        env = x_env(display, home)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        log = installation(home, probe_cockpit)

        server = ProbeServer()
        # The new cockpit inherits the old one's standard streams: files, so nobody waits on a pipe.
        errors = open(f"{home}/stderr.txt", "w")
        first = subprocess.Popen([f"{home}/lib/current/vellumcord-cockpit", f"vellumcord://probe?port={server.port}&relaunch=1"],
                                 env=env, stdout=errors, stderr=errors)
        report = server.wait_for("report")
        identifier = report["identifier"]["value"]
        relaunching = server.wait_for("relaunching")
        check(relaunching["result"] == {"ok": True, "value": None}, f"the relaunch is accepted ({relaunching})")
        try:
            first.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            first.kill()
            fail("the old cockpit did not end after the relaunch")
        check(first.returncode == 0, f"the old cockpit ends with 0 ({first.returncode})")

        deadline = time.time() + WAIT
        starts = daemon_starts(log, deadline)
        check(len(starts) == 2, f"the new cockpit starts its own daemon ({starts})")
        check("overlap" not in open(log).read(), "the old daemon was gone, not even a zombie, before the new one started")
        found = []
        while time.time() < deadline and not found:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellumcord$"], env=env,
                                   capture_output=True, text=True).stdout.split()
            time.sleep(0.3)
        check(len(found) == 1, "the new cockpit opens its window")
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", identifier],
                               env=env, capture_output=True, text=True)
        check(owner.returncode == 0, f"the new cockpit holds {identifier} on the session bus ({owner.stderr.strip()})")
        subprocess.run([close_tool, found[0]], env=env, check=True)
        deadline = time.time() + WAIT
        while time.time() < deadline:
            alive = subprocess.run(["xdotool", "search", "--name", "^Vellumcord$"], env=env, capture_output=True, text=True).stdout.split()
            if not alive:
                break
            time.sleep(0.3)
        server.listener.close()


def test_relaunch_fails(probe_cockpit, close_tool):
    """A relaunch whose new cockpit cannot start, or ends at once, leaves the old one running with
    its identifier and a new daemon, and the page's call fails with the reason."""
    for broken, reason in (("missing", "No such file or directory"), ("exits", "ended with exit code 101")):
        with Display() as display, tempfile.TemporaryDirectory() as home, session_bus() as bus_address:
            env = x_env(display, home)
            env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
            log = installation(home, probe_cockpit)
            # The installation's stable path leads to a cockpit that cannot start, or ends at once.
            os.makedirs(f"{home}/lib/app-broken")
            if broken == "exits":
                with open(f"{home}/lib/app-broken/vellumcord-cockpit", "w") as out:
                    out.write("#!/bin/sh\nexit 101\n")
                os.chmod(f"{home}/lib/app-broken/vellumcord-cockpit", 0o755)

            server = ProbeServer()
            errors = open(f"{home}/stderr.txt", "w")
            first = subprocess.Popen([f"{home}/lib/current/vellumcord-cockpit",
                                      f"vellumcord://probe?port={server.port}&relaunch=when-told"], env=env, stdout=errors, stderr=errors)
            server.wait_for("report")
            os.symlink("app-broken", f"{home}/lib/current.new")
            os.replace(f"{home}/lib/current.new", f"{home}/lib/current")
            server.send("relaunch")
            relaunching = server.wait_for("relaunching")["result"]
            check(not relaunching["ok"] and reason in relaunching["error"],
                  f"{broken}: the relaunch fails with the reason ({relaunching})")
            check(first.poll() is None, f"{broken}: the old cockpit keeps running")
            starts = daemon_starts(log, time.time() + WAIT)
            check(len(starts) == 2 and "overlap" not in open(log).read(),
                  f"{broken}: a new daemon started after the old one was gone ({starts})")
            alive = int(starts[-1].split()[1])
            check(os.path.exists(f"/proc/{alive}"), f"{broken}: the new daemon runs")
            # The identifier is the old cockpit's again: a later launch hands its address to it.
            check_hand_over(probe_cockpit, env, server)
            window = find_window(env, first)
            subprocess.run([close_tool, window], env=env, check=True)
            try:
                first.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                first.kill()
                fail(f"{broken}: the old cockpit did not end when its window closed")
            server.listener.close()


def test_notify(probe_cockpit, notification_server):
    with Display() as display, tempfile.TemporaryDirectory() as home, session_bus() as bus_address:
        env = x_env(display, home)
        # No portal on this bus: GNotification talks to org.freedesktop.Notifications.
        env.update(DBUS_SESSION_BUS_ADDRESS=bus_address, GNOTIFICATION_BACKEND="freedesktop")
        record = f"{home}/notifications.txt"
        standin = subprocess.Popen([notification_server, record], env=env, stdout=subprocess.PIPE, text=True)
        try:
            check(standin.stdout.readline().strip() == "ready", "the stand-in notification server holds its name")
            server = ProbeServer()
            process = start(probe_cockpit, env, f"vellumcord://probe?port={server.port}&notify=1")
            find_window(env, process)
            notices = server.wait_for("notified")["notices"]
            check(notices["shown"] == {"ok": True, "value": None}, f"the notification is accepted ({notices['shown']})")
            check(not notices["noId"]["ok"] and "needs a text 'id'" in notices["noId"]["error"],
                  f"a notification without an id is refused ({notices['noId']})")

            def lines(kind, count):
                deadline = time.time() + WAIT
                found = []
                while time.time() < deadline and len(found) < count:
                    found = [l.split("\t") for l in open(record).read().splitlines()] if os.path.exists(record) else []
                    found = [l for l in found if l[0] == kind]
                    time.sleep(0.2)
                return found

            shown = lines("Notify", 1)
            check(len(shown) == 1, f"the server is asked once ({shown})")
            _, number, summary, body, actions = shown[0]
            check(summary == "Clearance requested", f"the title is the summary ({summary!r})")
            check(body == "type &lt;b&gt;pw&lt;/b&gt; &amp; &quot;go&quot;\\npixel-7", f"the body is escaped plain text ({body!r})")
            check("default" in actions.split(","), f"the notification can be activated ({actions!r})")
            server.send("withdraw")
            withdrawn = server.wait_for("withdrawn")["result"]
            check(withdrawn == {"ok": True, "value": None}, f"the withdrawal is accepted ({withdrawn})")
            closed = lines("CloseNotification", 1)
            check([c[1] for c in closed] == [number], f"the server is asked to close that notification ({closed})")
            check(len(lines("Notify", 1)) == 1, "and nothing more was shown")
            process.terminate()
            try:
                process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            server.listener.close()
        finally:
            standin.terminate()
            standin.wait()


def test_nodisplay(cockpit):
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=home, GDK_BACKEND="x11")
        result = subprocess.run([cockpit], env=env, capture_output=True, text=True, timeout=WAIT)
        check(result.returncode == 101, f"without a display the cockpit exits 101 (got {result.returncode})")
        check(result.stdout == "", "nothing is written to standard output")
        check("[cockpit] error while building Vellumcord cockpit: cannot open the display\n" in result.stderr,
              f"the build error is reported ({result.stderr!r})")


if __name__ == "__main__":
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import", "dbus-daemon", "gdbus"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/apt-packages.txt)")
    case = sys.argv[1]
    if case == "page":
        test_page(sys.argv[2], sys.argv[3])
    elif case == "probe":
        test_probe(sys.argv[2], sys.argv[3])
    elif case == "relaunch":
        test_relaunch(sys.argv[2], sys.argv[3])
    elif case == "relaunch-fails":
        test_relaunch_fails(sys.argv[2], sys.argv[3])
    elif case == "notify":
        test_notify(sys.argv[2], sys.argv[3])
    elif case == "nodisplay":
        test_nodisplay(sys.argv[2])
    else:
        fail(f"unknown case {case}")
