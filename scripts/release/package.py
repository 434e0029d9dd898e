#!/usr/bin/env python3
"""Makes the cockpit's release files from one build: the .deb, and the update release for the
target linux-x86_64 (the archive of the application folder, its minisign signature and
latest.json), signed with the key given on the command line.

    scripts/release/package.py --build-dir build/release --flavor release --key ~/keys/release.key --out dist/

The password of an encrypted key comes from $VELLUMCORD_SIGNING_PASSWORD or standard input.
--only archive skips the .deb (the update tests); --version, --cockpit and --daemon name another
version's files (a rebuilt cockpit beside the same daemon).
"""

from __future__ import annotations

import argparse
import base64
import datetime
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import textwrap
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import desktop  # noqa: E402
import metadata  # noqa: E402


def run(*command: str, cwd: Path | None = None, stdin=None) -> str:
    return subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True, stdin=stdin).stdout


def stage_app_folder(folder: Path, cockpit: Path, daemon: Path) -> None:
    """The application folder: cockpit, daemon and icon, the programs without their symbols."""
    folder.mkdir(parents=True)
    for source, name in ((cockpit, desktop.COCKPIT), (daemon, desktop.DAEMON)):
        shutil.copyfile(source, folder / name)
        if shutil.which("strip"):
            run("strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note", str(folder / name))
        os.chmod(folder / name, 0o755)
    shutil.copyfile(desktop.ICON_SOURCE, folder / f"{desktop.ICON_NAME}.svg")
    os.chmod(folder / f"{desktop.ICON_NAME}.svg", 0o644)


def write_archive(folder: Path, archive: Path, mtime: int) -> None:
    """A gzip-compressed ustar archive of the folder's files, owned by root, in name order."""
    with tarfile.open(archive, "w:gz", format=tarfile.USTAR_FORMAT, compresslevel=9) as tar:
        for path in sorted(folder.iterdir()):
            info = tarfile.TarInfo(path.name)
            info.size = path.stat().st_size
            info.mode = path.stat().st_mode & 0o755
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            with open(path, "rb") as f:
                tar.addfile(info, f)


def sign(signer: Path, key: Path, file: Path, trusted_comment: str) -> Path:
    signature = file.with_name(file.name + ".minisig")
    subprocess.run(
        [str(signer), "-s", str(key), "-m", str(file), "-x", str(signature), "-t", trusted_comment],
        check=True,
        stdin=None if os.environ.get("VELLUMCORD_SIGNING_PASSWORD") is None else subprocess.DEVNULL,
    )
    return signature


def shlib_depends(programs: list[Path]) -> str:
    """The Depends line dpkg-shlibdeps computes for the programs' shared libraries."""
    with tempfile.TemporaryDirectory() as work:
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text(f"Source: {desktop.PACKAGE}\n\nPackage: {desktop.PACKAGE}\nArchitecture: amd64\n")
        out = run("dpkg-shlibdeps", "-O", *[f"-e{p}" for p in programs], cwd=Path(work))
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1]
    raise RuntimeError("dpkg-shlibdeps found no dependencies")


def write_deb(app: Path, manual_pages: list[Path], config: dict, flavor: str, version: str, out: Path) -> Path:
    with tempfile.TemporaryDirectory() as work:
        root = Path(work) / "root"
        lib = root / "usr" / "lib" / desktop.PACKAGE
        share = root / "usr" / "share"
        shutil.copytree(app, lib)
        (root / "usr" / "bin").mkdir(parents=True)
        os.symlink(f"../lib/{desktop.PACKAGE}/{desktop.COCKPIT}", root / "usr" / "bin" / desktop.COCKPIT)
        applications = share / "applications"
        applications.mkdir(parents=True)
        (applications / desktop.DESKTOP_FILE).write_text(desktop.desktop_entry(config, f"/usr/bin/{desktop.COCKPIT}"))
        icons = share / "icons" / "hicolor" / "scalable" / "apps"
        icons.mkdir(parents=True)
        shutil.copyfile(desktop.ICON_SOURCE, icons / f"{desktop.ICON_NAME}.svg")
        date = metadata.release_date(flavor)
        copyright = metadata.copyright_text()
        (share / "metainfo").mkdir()
        (share / "metainfo" / metadata.METAINFO_FILE).write_text(metadata.metainfo(config, version, date, copyright))
        doc = share / "doc" / desktop.PACKAGE
        doc.mkdir(parents=True)
        (doc / "copyright").write_text(copyright)
        (doc / "changelog.gz").write_bytes(metadata.changelog_gz(version, date))
        (share / "man" / "man1").mkdir(parents=True)
        for page in manual_pages:
            (share / "man" / "man1" / (page.name + ".gz")).write_bytes(gzip.compress(page.read_bytes(), compresslevel=9, mtime=0))
        for path in root.rglob("*"):
            if not path.is_symlink():
                os.chmod(path, 0o755 if path.is_dir() or path.parent == lib and path.suffix != ".svg" else 0o644)
        os.chmod(root, 0o755)
        size_kib = sum(p.stat().st_size for p in root.rglob("*") if p.is_file() and not p.is_symlink()) // 1024 + 1
        (root / "DEBIAN").mkdir()
        (root / "DEBIAN" / "control").write_text(
            f"Package: {desktop.PACKAGE}\n"
            f"Version: {version}\n"
            "Architecture: amd64\n"
            f"Maintainer: {metadata.MAINTAINER}\n"
            f"Installed-Size: {size_kib}\n"
            f"Depends: {shlib_depends([lib / desktop.COCKPIT, lib / desktop.DAEMON])}\n"
            "Section: devel\n"
            "Priority: optional\n"
            f"Description: {metadata.SYNOPSIS}\n"
            + textwrap.indent(textwrap.fill(" ".join(metadata.DESCRIPTION) + " This installation is updated by the package manager.", 76), " ")
            + "\n"
        )
        # What dpkg --verify checks the installed files against.
        (root / "DEBIAN" / "md5sums").write_text(
            "".join(
                f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n"
                for p in sorted(root.rglob("*"))
                if p.is_file() and not p.is_symlink() and p.parts[len(root.parts)] != "DEBIAN"
            )
        )
        os.chmod(root / "DEBIAN" / "md5sums", 0o644)
        os.chmod(root / "DEBIAN", 0o755)
        deb = out / f"{desktop.PACKAGE}_{version}_amd64.deb"
        run("dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(root), str(deb))
    return deb


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--flavor", default="release")
    parser.add_argument("--key", type=Path, help="the minisign secret key that signs the update release")
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--only", choices=("all", "archive", "deb"), default="all")
    parser.add_argument("--version", help="the version of these files (default: the flavor's)")
    parser.add_argument("--cockpit", type=Path, help="default: <build-dir>/bin/vellumcord-cockpit")
    parser.add_argument("--daemon", type=Path, help="default: <build-dir>/bin/vellumcord-daemon")
    parser.add_argument("--base-url", help="where the release is published (default: beside updateManifestUrl)")
    parser.add_argument("--notes", default="", help="the release notes in latest.json")
    args = parser.parse_args(argv)

    config = desktop.load_config(args.flavor)
    version = args.version or config["version"]
    bin_dir = args.build_dir / "bin"
    cockpit = args.cockpit or bin_dir / desktop.COCKPIT
    daemon = args.daemon or bin_dir / desktop.DAEMON
    signer = bin_dir / "vellumcord-sign"
    if args.only != "deb" and (args.key is None or not args.key.is_file()):
        parser.error("the update release needs the secret key: --key PATH (the release key is never in the repository)")
    manual_pages = [args.build_dir / "man" / f"{name}.1" for name in (desktop.COCKPIT, desktop.DAEMON)]
    for needed in (cockpit, daemon) + ((signer,) if args.only != "deb" else ()) + (tuple(manual_pages) if args.only != "archive" else ()):
        if not needed.is_file():
            parser.error(f"{needed} is missing; build first")
    args.out.mkdir(parents=True, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)

    with tempfile.TemporaryDirectory() as work:
        app = Path(work) / "app"
        stage_app_folder(app, cockpit, daemon)
        made = []
        if args.only in ("all", "deb"):
            made.append(write_deb(app, manual_pages, config, args.flavor, version, args.out))
        if args.only in ("all", "archive"):
            name = f"{desktop.PACKAGE}_{version}_{desktop.TARGET}.tar.gz"
            archive = args.out / name
            write_archive(app, archive, int(now.timestamp()))
            signature = sign(signer, args.key, archive, f"timestamp:{int(now.timestamp())}\tfile:{name}\thashed")
            base = args.base_url or config["updateManifestUrl"].rsplit("/", 1)[0] + "/"
            manifest = {
                "version": version,
                "notes": args.notes,
                "pub_date": now.isoformat().replace("+00:00", "Z"),
                "platforms": {
                    desktop.TARGET: {
                        "url": base + name,
                        "signature": base64.b64encode(signature.read_bytes()).decode("ascii"),
                    }
                },
            }
            (args.out / "latest.json").write_text(json.dumps(manifest, indent=2) + "\n")
            made += [archive, signature, args.out / "latest.json"]
    for path in made:
        print(f"{path}  {path.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
