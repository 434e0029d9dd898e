#!/usr/bin/env python3
"""The cockpit updating itself, through its real window, under a private Xvfb and session bus:

  update_window_test.py <build-dir> <next-cockpit> <next-version> <close-tool> <ca-dir>

The dev build of <build-dir> is installed per user into a scratch home (scripts/release/install.py,
what make install runs). An update release of <next-version> is made from <next-cockpit> and the same
daemon (scripts/release/package.py, signed with the dev key) and served by the dev stack. The test
signs in through the stub browser, so the deck and its update strip are shown, and presses
"Install & restart" with the pointer at the strip's right end.

First the archive carries one flipped byte: the strip turns to its error face, the shell reports the
refused signature, and the installation is byte for byte what it was; the installed cockpit still
starts. Then the real archive: the cockpit ends, the installed one of the new version comes back
with its own daemon, the old daemon being gone before the new one started, and the page's check
finds nothing newer.

Run it inside dbus-run-session and on a network where the dev flavor's fixed ports are free.
"""
import collections
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools/testkit"))
from cockpit_testkit import (  # noqa: E402
    WAIT, DevStack, Display, browser_log, check, daemon_lines, fail, find_window, press_sign_in, save_window, sign_in_env,
    wait_for_page, wait_until, write_stub_browser_entry)

RELEASE = REPO / "scripts" / "release"
DEV_KEY = REPO / "tools" / "devstack" / "keys" / "dev-update.key"

# The strip's two faces as the window shows them: #65ce65 and #ff7a90 at 0x1f alpha over the page.
STRIP_AVAILABLE = (24, 42, 24)
STRIP_ERROR = (43, 33, 30)
TOLERANCE = 6


def run(command, env):
    result = subprocess.run([str(part) for part in command], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(map(str, command))} failed ({result.returncode}): {result.stderr}")
    return result.stdout


def tree_state(root):
    """Every entry under root: links with their targets, files with their mode and digest."""
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder, name)
            relative = str(path.relative_to(root))
            if path.is_symlink():
                state[relative] = ("link", os.readlink(path))
            elif path.is_dir():
                state[relative] = ("dir", path.stat().st_mode)
            else:
                state[relative] = ("file", path.stat().st_mode, hashlib.sha256(path.read_bytes()).hexdigest())
    return state


def executables(path):
    """The pids of processes running the file at path."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(path):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def start_ticks(pid):
    """When the process started, in clock ticks since boot; None once it is gone (reaped)."""
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def strip_pixels(env, window):
    """One row of pixels in the strip's top padding, across the middle of the window."""
    # import waits for ever on a window that goes away while it reads it.
    try:
        shot = subprocess.run(["import", "-silent", "-window", window, "-crop", "600x1+300+3", "-depth", "8", "rgb:-"],
                              env=env, capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return []
    data = shot.stdout
    if shot.returncode != 0 or len(data) < 3:
        return []
    return [tuple(data[i : i + 3]) for i in range(0, len(data) - 2, 3)]


def strip_face(env, window):
    """'available', 'error' or None: the colour of the strip's top padding."""
    return face_of(strip_pixels(env, window))


def face_of(pixels):
    if not pixels:
        return None

    def share(colour):
        return sum(1 for p in pixels if all(abs(p[k] - colour[k]) <= TOLERANCE for k in range(3))) / len(pixels)

    if share(STRIP_AVAILABLE) > 0.8:
        return "available"
    if share(STRIP_ERROR) > 0.8:
        return "error"
    return None


def keep_screenshot(env, window, name):
    """With $VELLUMCORD_TEST_SHOTS set, the window as a PNG file there, for a person to look at."""
    folder = os.environ.get("VELLUMCORD_TEST_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        save_window(env, window, f"{folder}/{name}.png")


def wait_for_strip(env, window, face):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if strip_face(env, window) == face:
            keep_screenshot(env, window, f"update-{face}")
            return
        time.sleep(0.5)
    seen = collections.Counter(strip_pixels(env, window)).most_common(3)
    fail(f"the update strip never showed its {face} face (its top row is mostly {seen})")


def press_install(env, window):
    """The pointer on "Install & restart", the strip's right-most button: the strip's right padding is
    16 px, the button is far wider than 24 px, and it is centred in a strip about 40 px high."""
    info = run(["xwininfo", "-id", window], env)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    run(["xdotool", "mousemove", "--window", window, width - 16 - 24, 20, "click", "1"], env)


def requests(stack_err, path):
    return len(re.findall(rf'"GET {re.escape(path)} HTTP/1.1" 200', stack_err.text()))


class DaemonWatch:
    """Samples, every 20 ms, whether the old daemon is still there (even as a zombie) while a daemon
    of the new version runs."""

    def __init__(self, old_pid, new_daemon):
        self.old_pid, self.old_start = old_pid, start_ticks(old_pid)
        self.new_daemon = new_daemon
        self.overlap = False
        self.new_pids = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            old_there = start_ticks(self.old_pid) == self.old_start
            new = executables(self.new_daemon)
            if new:
                self.new_pids = new
                if old_there:
                    self.overlap = True
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()


def main(build_dir, next_cockpit, next_version, close_tool, ca_dir):
    build_dir = Path(build_dir).resolve()
    with Display() as display, tempfile.TemporaryDirectory() as home:
        updates = Path(home, "updates")
        env = sign_in_env(display, home, ca_dir, {"VELLUMCORD_DEVSTACK_UPDATES": str(updates)})

        # The dev build, installed as make install does; the stub browser for http(s) addresses.
        run([sys.executable, RELEASE / "install.py", "install", "--build-dir", build_dir, "--flavor", "dev"], env)
        root = Path(home, ".local", "lib", "vellumcord-cockpit")
        launcher = Path(home, ".local", "bin", "vellumcord-cockpit")
        current_version = os.readlink(root / "current").removeprefix("app-")
        check(launcher.resolve() == (root / f"app-{current_version}" / "vellumcord-cockpit").resolve(),
              f"the launcher starts the installed {current_version} through the current link")
        write_stub_browser_entry(home)
        mimeapps = Path(home, "config", "mimeapps.list")
        mimeapps.write_text(mimeapps.read_text().replace(
            "[Default Applications]\n",
            "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\nx-scheme-handler/https=stub-browser.desktop\n"))

        # The update release, and a copy of its archive with one byte flipped, served first.
        release = Path(home, "release")
        run([sys.executable, RELEASE / "package.py", "--build-dir", build_dir, "--flavor", "dev", "--only", "archive",
             "--version", next_version, "--cockpit", next_cockpit, "--daemon", build_dir / "bin" / "vellumcord-daemon",
             "--key", DEV_KEY, "--out", release], env)
        archive_name = f"vellumcord-cockpit_{next_version}_linux-x86_64.tar.gz"
        with tarfile.open(release / archive_name) as tar:
            shipped_cockpit = hashlib.sha256(tar.extractfile("vellumcord-cockpit").read()).hexdigest()
        shutil.copytree(release, updates)
        tampered = bytearray((updates / archive_name).read_bytes())
        tampered[len(tampered) // 2] ^= 0x01
        (updates / archive_name).write_bytes(bytes(tampered))

        stack = DevStack(env, ca_dir)
        stack_err = stack.err
        started, left_running = [], []  # the cockpits this test started, and those the update started

        def launch(name):
            """Starts the installed cockpit from its launcher, its output in <home>/<name>.err:
            the process and a reader of that output."""
            output = Path(home, f"{name}.err")
            with open(output, "w") as out:
                process = subprocess.Popen([launcher], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            started.append(process)
            return process, lambda: output.read_text(errors="replace")

        try:
            stack.wait_ready()
            manifest_path = "/vellumcord-downloads/latest.json"
            archive_path = f"/vellumcord-downloads/{archive_name}"

            # A tampered package: refused, reported on the strip, nothing installed.
            first, errors = launch("first")
            window = find_window(env, first)
            wait_for_page(env, window)
            time.sleep(3)
            press_sign_in(env, window)
            wait_until("the sign-in callback", lambda: "callback vellumcord://callback?code=" in browser_log(home))
            wait_until("the deck's bridge connection", lambda: "client 1 connected" in daemon_lines(_text(errors)))
            check(requests(stack_err, manifest_path) >= 1, "the page's silent check fetched the manifest")
            wait_for_strip(env, window, "available")
            print(f"ok: the strip offers the update (Update available — v{next_version})")
            before = tree_state(root)
            press_install(env, window)
            wait_until("the archive's download", lambda: requests(stack_err, archive_path) >= 1)
            refusal = f"[cockpit] the update to {next_version} was not installed: the package signature does not match the package"
            wait_until("the shell's refusal", lambda: refusal in errors())
            print("ok: " + refusal)
            wait_for_strip(env, window, "error")
            print("ok: the strip shows its error face (Update check failed: …)")
            check(tree_state(root) == before, "the installation is byte for byte what it was, no staging left")
            check(first.poll() is None, "the cockpit keeps running")
            subprocess.run([close_tool, window], env=env, check=True)
            first.wait(WAIT)
            check(first.returncode == 0, f"the cockpit ends with 0 when its window is closed ({first.returncode})")

            # The real package: the installed cockpit still starts, installs it and comes back as the new version.
            shutil.copyfile(release / archive_name, updates / archive_name)
            second, errors = launch("second")
            window = find_window(env, second)
            wait_until("the restored session's connection", lambda: "client 1 connected" in daemon_lines(_text(errors)))
            print(f"ok: the installed {current_version} still starts and restores the session")
            wait_for_strip(env, window, "available")
            old_app = root / f"app-{current_version}"
            old_daemons = executables(old_app / "vellumcord-daemon")
            check(len(old_daemons) == 1, f"one daemon of {current_version} runs ({old_daemons})")
            new_app = root / f"app-{next_version}"
            watch = DaemonWatch(old_daemons[0], new_app / "vellumcord-daemon")
            manifests_before = requests(stack_err, manifest_path)
            press_install(env, window)
            try:
                second.wait(WAIT)
            except subprocess.TimeoutExpired:
                fail("the cockpit did not end after installing the update")
            check(second.returncode == 0, f"the old cockpit ends with 0 ({second.returncode})")
            check(f"[cockpit] the update to {next_version} is installed" in errors(), "the shell reports the update installed")

            wait_until("the new cockpit", lambda: executables(new_app / "vellumcord-cockpit"))
            new_cockpit = executables(new_app / "vellumcord-cockpit")[0]
            left_running.append(new_cockpit)
            wait_until("the new daemon's bridge", lambda: daemon_lines(_text(errors)).count("listening on ws://127.0.0.1:7878") == 2)
            watch.stop()
            left_running += watch.new_pids
            check(watch.new_pids, "the new cockpit started a daemon of the new version")
            check(not watch.overlap, "the old daemon was gone, not even a zombie, before the new one started")
            check(start_ticks(old_daemons[0]) is None, "the old daemon is gone")
            check("cannot listen" not in daemon_lines(_text(errors)), "the new daemon had the bridge port to itself")
            check(os.readlink(root / "current") == f"app-{next_version}", f"current names app-{next_version}")
            check(not old_app.exists(), f"app-{current_version} is removed")
            with open(f"/proc/{new_cockpit}/exe", "rb") as running:
                check(hashlib.sha256(running.read()).hexdigest() == shipped_cockpit, "the running cockpit is the one the release shipped")

            # The new page's own silent check finds nothing newer than the version it runs.
            wait_until("the new page's bridge connection", lambda: daemon_lines(_text(errors)).count("client 1 connected") == 2)
            wait_until("the new page's silent check", lambda: requests(stack_err, manifest_path) > manifests_before)
            # The new cockpit's own window: by name alone, a window that is going away could be taken.
            windows = []
            wait_until("the new window", lambda: windows.extend(subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(new_cockpit), "--name", "^Vellumcord$"],
                env=env, capture_output=True, text=True).stdout.split()) or windows)
            # An unreadable window has no strip either: every look must read the window.
            faces, unread = set(), 0
            for _ in range(16):
                pixels = strip_pixels(env, windows[0])
                unread += not pixels
                faces.add(face_of(pixels))
                time.sleep(0.5)
            keep_screenshot(env, windows[0], "update-relaunched")
            check(unread == 0, f"the new window was read every time ({unread} of 16 looks failed)")
            check(faces == {None}, f"the page of {next_version} offers no update ({faces})")
            subprocess.run([close_tool, windows[0]], env=env, check=True)
            wait_until("the new cockpit's end", lambda: all(start_ticks(pid) is None for pid in left_running))
        except SystemExit:
            # What the cockpit, the browser and the dev stack said, for the failure's reader.
            for name in ("first.err", "second.err", "browser.log"):
                if Path(home, name).exists():
                    print(f"--- {name}\n" + Path(home, name).read_text(errors="replace")[-6000:], file=sys.stderr)
            print("--- dev stack\n" + stack_err.text()[-4000:], file=sys.stderr)
            raise
        finally:
            for process in started:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            for pid in left_running:
                if start_ticks(pid) is not None:
                    os.kill(pid, 9)
            stack.stop()


def _text(read):
    """A Lines-like view of a file's text, for daemon_lines()."""

    class View:
        def text(self):
            return read()

    return View()


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    for tool in ("Xvfb", "xdotool", "xwininfo", "import"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/apt-packages.txt)")
    main(*sys.argv[1:])
