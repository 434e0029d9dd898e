#!/usr/bin/env python3
"""Installs the cockpit for the current user, or removes it. No root needed.

    scripts/release/install.py install --build-dir build/release [--flavor release]
    scripts/release/install.py uninstall

Layout: ~/.local/lib/vellumcord-cockpit/current -> app-<version>/ (cockpit, daemon, icon); the
launcher ~/.local/bin/vellumcord-cockpit and the desktop entry go through "current", and the entry
is the default handler of "vellumcord://" addresses. The icon, the AppStream metainfo and the manual
pages go under the user's data folder (~/.local/share). The cockpit updates itself by unpacking a new
app-<version> beside the old one and flipping "current" (one rename); this script does the same.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import desktop  # noqa: E402
import metadata  # noqa: E402


def home() -> Path:
    return Path(os.environ["HOME"])


def xdg(name: str, default: str) -> Path:
    value = os.environ.get(name)
    return Path(value) if value and os.path.isabs(value) else home() / default


def paths() -> dict[str, Path]:
    data = xdg("XDG_DATA_HOME", ".local/share")
    return {
        "root": home() / ".local" / "lib" / desktop.PACKAGE,
        "launcher": home() / ".local" / "bin" / desktop.COCKPIT,
        "entry": data / "applications" / desktop.DESKTOP_FILE,
        "icon": data / "icons" / "hicolor" / "scalable" / "apps" / f"{desktop.ICON_NAME}.svg",
        "metainfo": data / "metainfo" / metadata.METAINFO_FILE,
        "cockpit.1": data / "man" / "man1" / f"{desktop.COCKPIT}.1",
        "daemon.1": data / "man" / "man1" / f"{desktop.DAEMON}.1",
        "mimeapps": xdg("XDG_CONFIG_HOME", ".config") / "mimeapps.list",
    }


def set_default_handler(mimeapps: Path, register: bool) -> None:
    """Makes our entry the default for the scheme (or drops it when it is ours), keeping the rest
    of the file as it was."""
    lines = mimeapps.read_text().splitlines() if mimeapps.exists() else []
    key = desktop.SCHEME_MIME + "="
    ours = key + desktop.DESKTOP_FILE
    out: list[str] = []
    section = None
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped
        elif section == "[Default Applications]" and stripped.startswith(key) and (register or stripped == ours):
            continue
        out.append(line)
    if register:
        header = "[Default Applications]"
        if header in (line.strip() for line in out):
            out.insert([line.strip() for line in out].index(header) + 1, ours)
        else:
            out += [header, ours]
    mimeapps.parent.mkdir(parents=True, exist_ok=True)
    temporary = mimeapps.with_name(mimeapps.name + ".vellumcord-tmp")
    temporary.write_text("\n".join(out) + "\n")
    os.replace(temporary, mimeapps)


def refresh_desktop_database(applications: Path) -> None:
    tool = shutil.which("update-desktop-database")
    if tool:
        subprocess.run([tool, "-q", str(applications)], check=False)


def install(build_dir: Path, flavor: str, version: str | None) -> int:
    config = desktop.load_config(flavor)
    version = version or config["version"]
    where = paths()
    root = where["root"]
    manual_pages = [build_dir / "man" / f"{name}.1" for name in (desktop.COCKPIT, desktop.DAEMON)]
    root.mkdir(parents=True, exist_ok=True)

    # The new folder is made under a private name, then moved and switched to, so a running
    # cockpit and its launcher always see a whole version.
    staging = Path(tempfile.mkdtemp(prefix=".install-", dir=root))
    try:
        app = staging / "app"
        app.mkdir()
        for source in [build_dir / "bin" / name for name in (desktop.COCKPIT, desktop.DAEMON)] + manual_pages:
            if not source.is_file():
                print(f"install: {source} is missing; build first", file=sys.stderr)
                return 1
        for name in (desktop.COCKPIT, desktop.DAEMON):
            source = build_dir / "bin" / name
            shutil.copyfile(source, app / name)
            os.chmod(app / name, 0o755)
        shutil.copyfile(desktop.ICON_SOURCE, app / f"{desktop.ICON_NAME}.svg")
        folder = root / f"app-{version}"
        link = root / "current"
        previous = link.resolve() if link.is_symlink() else None
        if folder.exists():
            if previous == folder.resolve():
                # Reinstalling the running version: switch through a fresh name.
                folder = root / f"app-{version}.{staging.name[-6:]}"
            else:
                shutil.rmtree(folder)
        os.rename(app, folder)
        os.symlink(folder.name, staging / "current")
        os.replace(staging / "current", link)
        if previous is not None and previous != folder.resolve() and previous.parent == root.resolve():
            shutil.rmtree(previous, ignore_errors=True)
    finally:
        shutil.rmtree(staging, ignore_errors=True)

    stable = root / "current" / desktop.COCKPIT
    where["launcher"].parent.mkdir(parents=True, exist_ok=True)
    if where["launcher"].is_symlink() or where["launcher"].exists():
        where["launcher"].unlink()
    os.symlink(stable, where["launcher"])
    where["entry"].parent.mkdir(parents=True, exist_ok=True)
    where["entry"].write_text(desktop.desktop_entry(config, str(stable)))
    where["icon"].parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(desktop.ICON_SOURCE, where["icon"])
    where["metainfo"].parent.mkdir(parents=True, exist_ok=True)
    where["metainfo"].write_text(metadata.metainfo(config, version, metadata.release_date(flavor), metadata.copyright_text()))
    for page, name in zip(manual_pages, ("cockpit.1", "daemon.1")):
        where[name].parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(page, where[name])
    set_default_handler(where["mimeapps"], True)
    refresh_desktop_database(where["entry"].parent)
    print(f"installed {config['productName']} {version} in {root} (launcher {where['launcher']})")
    return 0


def uninstall() -> int:
    where = paths()
    shutil.rmtree(where["root"], ignore_errors=True)
    for name in ("launcher", "entry", "icon", "metainfo", "cockpit.1", "daemon.1"):
        if where[name].is_symlink() or where[name].exists():
            where[name].unlink()
    if where["mimeapps"].exists():
        set_default_handler(where["mimeapps"], False)
    refresh_desktop_database(where["entry"].parent)
    print(f"removed the per-user installation from {where['root']}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    add = sub.add_parser("install")
    add.add_argument("--build-dir", type=Path, required=True)
    add.add_argument("--flavor", default="release")
    add.add_argument("--version", help="default: the flavor's version")
    sub.add_parser("uninstall")
    args = parser.parse_args(argv)
    if args.command == "install":
        return install(args.build_dir, args.flavor, args.version)
    return uninstall()


if __name__ == "__main__":
    sys.exit(main())
