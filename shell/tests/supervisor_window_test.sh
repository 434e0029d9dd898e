#!/usr/bin/env bash
# The real window under Xvfb: the cockpit, copied into a scratch folder with a stand-in
# "vellumcord-daemon" beside it, starts the daemon when its window is ready; asking the window
# to close must end the daemon before the cockpit process ends. The stand-in has no watchdog, so
# a daemon the cockpit failed to kill would outlive it.
#
# With --missing-daemon there is no daemon file: the window still opens, standard error names the
# operating system's file-not-found text, and closing the window exits cleanly.
#
# With --grandchild-holds-stderr the stand-in starts two children that inherit its standard error
# and outlive it: one in its process group, one escaped from it (setsid). Closing the window still
# ends the cockpit within a few seconds, and the child in the group ends with the daemon.
#
# With --web-process-lines PROBE the cockpit runs with PROBE preloaded, which makes the web view's
# own processes write to the standard error they inherited: those lines arrive prefixed.
#
# In every mode each line of the cockpit's standard error begins "[cockpit] " or "[daemon] ".
#
# Usage: supervisor_window_test.sh COCKPIT CLOSE_WINDOW_HELPER [--missing-daemon | --grandchild-holds-stderr | --web-process-lines PROBE]
# Runs itself under xvfb-run when there is no display.
set -euo pipefail

cockpit="$1"
close_window="$2"
mode="${3:-}"
probe="${4:-}"

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work="$(mktemp -d)"
cockpit_pid=""
cleanup() {
  [[ -n "$cockpit_pid" ]] && kill -9 "$cockpit_pid" 2>/dev/null || true
  for file in daemon.pid grouped.pid escaped.pid; do
    [[ -f "$work/$file" ]] && kill -9 "$(cat "$work/$file")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Every line on the cockpit's standard error carries one of the two prefixes.
check_prefixes() {
  local unprefixed
  unprefixed="$(grep -v -e '^\[cockpit\] ' -e '^\[daemon\] ' "$work/cockpit.err" || true)"
  [[ -z "$unprefixed" ]] || { echo "FAIL: lines without a prefix:"; echo "$unprefixed"; exit 1; }
}

cp "$cockpit" "$work/vellumcord-cockpit"
if [[ "$mode" == "--missing-daemon" ]]; then
  (cd / && GDK_BACKEND=x11 exec "$work/vellumcord-cockpit" 2>"$work/cockpit.err" >"$work/cockpit.out") &
  cockpit_pid=$!
  closed=""
  for _ in $(seq 600); do
    if "$close_window" "Vellumcord"; then closed=yes; break; fi
    kill -0 "$cockpit_pid" 2>/dev/null || break
    sleep 0.1
  done
  for _ in $(seq 300); do
    kill -0 "$cockpit_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$cockpit_pid" 2>/dev/null && { echo "FAIL: the cockpit did not exit"; exit 1; }
  wait "$cockpit_pid" && status=0 || status=$?
  cockpit_pid=""
  echo "--- cockpit standard error:"; cat "$work/cockpit.err"
  [[ -n "$closed" ]] || { echo "FAIL: no window titled Vellumcord opened"; exit 1; }
  [[ "$status" == 0 ]] || { echo "FAIL: the cockpit exited with $status"; exit 1; }
  grep -qx "\[cockpit\] failed to spawn daemon sidecar: No such file or directory" "$work/cockpit.err" \
    || { echo "FAIL: no failed-to-spawn line"; exit 1; }
  check_prefixes
  echo "PASS: without a daemon the window opened and closed cleanly"
  exit 0
fi
cat >"$work/vellumcord-daemon" <<'DAEMON'
#!/bin/sh
echo "$*" >"$(dirname "$0")/daemon.args"
echo $$ >"$(dirname "$0")/daemon.pid.tmp"
mv "$(dirname "$0")/daemon.pid.tmp" "$(dirname "$0")/daemon.pid"
echo "stand-in daemon up"
echo "stand-in daemon up" >&2
if [ "$(cat "$(dirname "$0")/mode")" = "--grandchild-holds-stderr" ]; then
  sleep 600 &
  echo $! >"$(dirname "$0")/grouped.pid"
  setsid sleep 600 &
  echo $! >"$(dirname "$0")/escaped.pid"
fi
exec sleep 600
DAEMON
# The stand-in learns the mode from a file beside it: its command line is the cockpit's to choose.
echo "$mode" >"$work/mode"
chmod +x "$work/vellumcord-daemon"

preload=()
if [[ "$mode" == "--web-process-lines" ]]; then
  # The sanitizer build must accept a library loaded before its runtime.
  preload=(env "LD_PRELOAD=$probe" "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
fi

# Started from another directory: the daemon is found beside the executable, not in the working directory.
(cd / && GDK_BACKEND=x11 exec ${preload[@]+"${preload[@]}"} "$work/vellumcord-cockpit" 2>"$work/cockpit.err" >"$work/cockpit.out") &
cockpit_pid=$!

fail() {
  echo "FAIL: $*"
  echo "--- cockpit standard error:"; cat "$work/cockpit.err" || true
  exit 1
}

for _ in $(seq 600); do
  [[ -f "$work/daemon.pid" ]] && break
  kill -0 "$cockpit_pid" 2>/dev/null || fail "the cockpit ended before it started the daemon"
  sleep 0.1
done
[[ -f "$work/daemon.pid" ]] || fail "the daemon was never started"
daemon_pid="$(cat "$work/daemon.pid")"
[[ "$(cat "$work/daemon.args")" == "--bridge-port 7878 --parent-watchdog" ]] || fail "daemon arguments: $(cat "$work/daemon.args")"
kill -0 "$daemon_pid" 2>/dev/null || fail "the daemon is not running"

# The web view starts its processes after the window shows; the window is closed only once they
# have written, or a fast start would close it before there is anything to forward.
probe_line='^\[cockpit\] stderr probe in WebKit'
if [[ "$mode" == "--web-process-lines" ]]; then
  for _ in $(seq 300); do
    grep -q "$probe_line" "$work/cockpit.err" && break
    sleep 0.1
  done
fi

closed=""
for _ in $(seq 300); do
  if "$close_window" "Vellumcord"; then closed=yes; break; fi
  sleep 0.1
done
[[ -n "$closed" ]] || fail "no window titled Vellumcord to close"

# "Promptly" is a generous 20 seconds on a loaded machine; without the fix the cockpit never ends.
for _ in $(seq 200); do
  kill -0 "$cockpit_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$cockpit_pid" 2>/dev/null; then fail "the cockpit did not exit within 20 s after its window was closed"; fi
wait "$cockpit_pid" && status=0 || status=$?
cockpit_pid=""
[[ "$status" == 0 ]] || fail "the cockpit exited with $status"
if kill -0 "$daemon_pid" 2>/dev/null; then fail "the daemon (pid $daemon_pid) outlived the cockpit"; fi
grep -qx "\[daemon\] stand-in daemon up" "$work/cockpit.err" || fail "the daemon's standard error was not forwarded"
if [[ -s "$work/cockpit.out" ]]; then fail "the cockpit wrote to standard output"; fi
check_prefixes
case "$mode" in
  --grandchild-holds-stderr)
    grouped_pid="$(cat "$work/grouped.pid")"
    escaped_pid="$(cat "$work/escaped.pid")"
    kill -0 "$escaped_pid" 2>/dev/null || fail "the escaped child was expected to outlive the group kill"
    for _ in $(seq 100); do
      [[ "$(ps -o stat= -p "$grouped_pid" 2>/dev/null || true)" =~ ^(Z|$) ]] && break
      sleep 0.1
    done
    [[ "$(ps -o stat= -p "$grouped_pid" 2>/dev/null || true)" =~ ^(Z|$) ]] || fail "the daemon's child in its group outlived it"
    echo "PASS: with a grandchild holding the daemon's standard error the cockpit still exited 0"
    ;;
  --web-process-lines)
    grep -q "$probe_line" "$work/cockpit.err" || fail "no line from the web view's processes"
    echo "PASS: the web view's processes' lines arrived prefixed"
    ;;
  *)
    echo "PASS: the daemon (pid $daemon_pid) ended with the window; the cockpit exited 0"
    ;;
esac
