#!/bin/sh
# Runs a command on a private session bus whose Secret Service is gnome-keyring, with a login
# keyring made and unlocked in a temporary home. Usage: with_keyring.sh COMMAND [ARG...]
set -eu
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c 'printf vellumcord | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@" || status=$?
exit "$status"
