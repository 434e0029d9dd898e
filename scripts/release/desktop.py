"""What the .deb and the per-user installation share: the names, the desktop entry and the icon."""

from __future__ import annotations

import json
import shlex
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
PACKAGE = "vellumcord-cockpit"
COCKPIT = "vellumcord-cockpit"
DAEMON = "vellumcord-daemon"
ICON_NAME = "vellumcord-cockpit"
ICON_SOURCE = REPO_ROOT / "ui" / "public" / "favicon.svg"
DESKTOP_FILE = "vellumcord-cockpit.desktop"
SCHEME_MIME = "x-scheme-handler/vellumcord"
TARGET = "linux-x86_64"


def load_config(flavor: str) -> dict:
    with open(REPO_ROOT / "config" / f"{flavor}.json", encoding="utf-8") as f:
        return json.load(f)


def desktop_entry(config: dict, executable: str) -> str:
    """The entry that starts the cockpit and hands it "vellumcord://" addresses."""
    # Exec's quoting rules are the shell's double quotes; a plain path needs none.
    command = executable if shlex.quote(executable) == executable else '"' + executable.replace("\\", "\\\\").replace('"', '\\"') + '"'
    return (
        "[Desktop Entry]\n"
        "Type=Application\n"
        f"Name={config['productName']}\n"
        "GenericName=Flight Deck\n"
        f"Comment={config['description']}\n"
        f"Exec={command} %u\n"
        f"Icon={ICON_NAME}\n"
        "Terminal=false\n"
        "Categories=Development;\n"
        "Keywords=agent;automation;devices;Flight Deck;\n"
        f"MimeType={SCHEME_MIME};\n"
        f"StartupWMClass={config['applicationIdentifier']}\n"
    )
