"""What a package says about itself beside the programs: the Debian synopsis, the copyright file
(Debian's machine-readable format 1.0), the changelog, and the AppStream metainfo that software
centres read. The .deb ships all of them; the per-user installation ships the metainfo.
"""

from __future__ import annotations

import datetime
import gzip
import json
import os
import re
import subprocess
from pathlib import Path
from xml.sax.saxutils import escape

import desktop

MAINTAINER = "Vellumcord <support@vellumcord.com>"
# The maker: the holder of the project's own code.
MAKER = "Vellumcord"
SYNOPSIS = "operator's console for a local agent that drives running applications"
DESCRIPTION = (
    "The cockpit is the Flight Deck: one window in which the operator watches every device",
    "session of a local agent that drives web pages, Android and iOS apps as a live picture, clears",
    "or refuses the agent's actions, sets its autonomy, talks to it and follows its telemetry. It",
    "starts the agent's reference daemon beside itself and talks to it over a local WebSocket.",
)
# No licence has been chosen for the project's own code yet.
OWN_LICENSE = "LicenseRef-proprietary"
OWN_LICENSE_TEXT = "No licence has been granted for this work: all rights reserved."
# The component's identifier is the product's, whichever flavor is packaged: one component.
COMPONENT_ID = desktop.load_config("release")["applicationIdentifier"]
METAINFO_FILE = f"{COMPONENT_ID}.metainfo.xml"
UI = desktop.REPO_ROOT / "ui"
FONTS_CSS = UI / "deck" / "fonts.css"


def release_date(flavor: str) -> datetime.datetime:
    """When this version was set: $SOURCE_DATE_EPOCH, else the last commit of the flavor's
    settings, else now."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        try:
            epoch = subprocess.run(
                ["git", "log", "-1", "--format=%ct", "--", f"config/{flavor}.json"],
                cwd=desktop.REPO_ROOT, check=True, capture_output=True, text=True,
            ).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = ""
    if epoch:
        return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def changelog_gz(version: str, date: datetime.datetime) -> bytes:
    """usr/share/doc/<package>/changelog.gz: one entry for this version, compressed as Debian
    wants it (best compression, no time stamp)."""
    text = (
        f"{desktop.PACKAGE} ({version}) unstable; urgency=medium\n\n"
        f"  * Vellumcord cockpit {version}.\n\n"
        f" -- {MAINTAINER}  {date.strftime('%a, %d %b %Y %H:%M:%S +0000')}\n"
    )
    return gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0)


# The npm packages whose files are compiled into the page: the font families the style sheet
# takes from @fontsource, and Svelte, whose runtime is part of the page's script.
def page_font_packages() -> list[str]:
    names = sorted(set(re.findall(r"@fontsource/([a-z0-9-]+)/", FONTS_CSS.read_text(encoding="utf-8"))))
    if not names:
        raise RuntimeError(f"{FONTS_CSS} names no @fontsource package")
    return [f"@fontsource/{name}" for name in names]


def _npm_package(name: str) -> tuple[dict, str]:
    folder = UI / "node_modules" / name
    if not folder.is_dir():
        raise RuntimeError(f"{folder} is missing: run make bootstrap")
    meta = json.loads((folder / "package.json").read_text(encoding="utf-8"))
    license_file = next((folder / n for n in ("LICENSE", "LICENSE.md", "LICENSE.txt") if (folder / n).is_file()), None)
    if license_file is None:
        raise RuntimeError(f"{folder} has no licence file")
    return meta, license_file.read_text(encoding="utf-8")


def _notices(license_text: str) -> list[str]:
    """The copyright notices at the head of a licence file, holder and address as written."""
    found = re.findall(r"Copyright (?:\(c\) )?(\d{4}(?:-\d{4})?) (.+?\))", license_text.split("\n\n", 1)[0])
    if not found:
        raise RuntimeError("no copyright notice at the head of the licence file")
    notices = []
    for year, holder in found:
        holder = re.sub(r"\[([^]]+)\]\((https?://[^)]+)\)", r"\1 (\2)", holder)  # Markdown link
        if f"{year} {holder}" not in notices:
            notices.append(f"{year} {holder}")
    return notices


def _field_text(text: str) -> str:
    """A multi-line field value: each line indented by one space, empty lines as " ."."""
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in text.strip("\n").splitlines())


def copyright_text() -> str:
    date = release_date("release")
    paragraphs = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Vellumcord cockpit\n"
        f"Upstream-Contact: {MAINTAINER}\n",
        f"Files: *\nCopyright: {date.year} {MAKER}\nLicense: {OWN_LICENSE}\n{_field_text(OWN_LICENSE_TEXT)}\n",
    ]
    licenses: dict[str, str] = {}
    packages = page_font_packages() + ["svelte"]
    for name in packages:
        meta, text = _npm_package(name)
        short = meta.get("license")
        if not isinstance(short, str) or not short:
            raise RuntimeError(f"{name}'s package.json names no licence")
        if short == "OFL-1.1":
            body = text[text.index("SIL OPEN FONT LICENSE") :]
            family = re.search(r"the (.+?) font", meta.get("description", ""))
            what = f"The {family[1] if family else name} font, its latin faces in WOFF2"
        elif short == "MIT":
            body = text[text.index("Permission is hereby granted") :]
            what = f"The {meta['name'].title()} runtime"
        else:
            raise RuntimeError(f"{name} is under {short}: add its terms to the copyright file")
        if licenses.setdefault(short, body) != body:
            raise RuntimeError(f"{name}'s {short} text differs from the one already named")
        paragraphs.append(
            f"Files: ui/node_modules/{name}/*\n"
            f"Copyright: {_field_text(chr(10).join(_notices(text))).lstrip()}\n"
            f"License: {short}\n"
            f"Comment: {what} (from the npm package {meta['name']} {meta['version']}),\n"
            f" compiled into the page that usr/lib/{desktop.PACKAGE}/{desktop.COCKPIT} carries.\n"
        )
    for short, body in licenses.items():
        paragraphs.append(f"License: {short}\n{_field_text(body)}\n")
    return "\n".join(paragraphs)


def license_names(copyright: str) -> list[str]:
    """The licences named by the Files paragraphs of a copyright file, in order."""
    names = []
    for paragraph in copyright.split("\n\n"):
        if paragraph.startswith("Files:"):
            name = re.search(r"^License: (\S+)", paragraph, re.M)[1]
            if name not in names:
                names.append(name)
    return names


def metainfo(config: dict, version: str, date: datetime.datetime, copyright: str) -> str:
    """The AppStream component: the desktop application behind the desktop entry, the handler of
    "vellumcord:" addresses, under the same terms as the copyright file."""
    paragraphs = "".join(f"    <p>{escape(p)}</p>\n" for p in (" ".join(DESCRIPTION),))
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<component type="desktop-application">\n'
        f"  <id>{COMPONENT_ID}</id>\n"
        "  <metadata_license>FSFAP</metadata_license>\n"
        f"  <project_license>{' AND '.join(license_names(copyright))}</project_license>\n"
        f"  <name>{escape(config['productName'])}</name>\n"
        f"  <summary>{escape(SYNOPSIS[0].upper() + SYNOPSIS[1:])}</summary>\n"
        "  <description>\n"
        f"{paragraphs}"
        "  </description>\n"
        f'  <launchable type="desktop-id">{desktop.DESKTOP_FILE}</launchable>\n'
        f"  <developer_name>{MAKER}</developer_name>\n"
        "  <provides>\n"
        f"    <binary>{desktop.COCKPIT}</binary>\n"
        f"    <mediatype>{desktop.SCHEME_MIME}</mediatype>\n"
        "  </provides>\n"
        '  <content_rating type="oars-1.1"/>\n'
        "  <releases>\n"
        f'    <release version="{escape(version)}" date="{date.date().isoformat()}"/>\n'
        "  </releases>\n"
        "</component>\n"
    )
