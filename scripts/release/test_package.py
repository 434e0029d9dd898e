"""Checks what `make package` makes, from this build tree's programs and the dev key: the .deb's
control data and contents, what Debian's lintian and appstreamcli say of it, its manual pages, the
update archive, its signature (checked by Debian's minisign) and latest.json; and the per-user
installation with its removal.

    VELLUMCORD_BUILD_DIR=build/dev VELLUMCORD_LINT=1 python3 -m unittest scripts/release/test_package.py

lintian runs only with VELLUMCORD_LINT=1 (the dev build's ctest sets it; the sanitizer builds'
packages are never shipped).
"""

from __future__ import annotations

import base64
import gzip
import json
import re
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import desktop  # noqa: E402
import install  # noqa: E402
import metadata  # noqa: E402
import package  # noqa: E402

BUILD_DIR = Path(os.environ.get("VELLUMCORD_BUILD_DIR", desktop.REPO_ROOT / "build" / "dev"))
KEYS = desktop.REPO_ROOT / "tools" / "devstack" / "keys"
CONFIG = desktop.load_config("dev")


def run(*command: str) -> str:
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.out = Path(cls.work.name) / "out"
        package.main(["--build-dir", str(BUILD_DIR), "--flavor", "dev", "--key", str(KEYS / "dev-update.key"), "--out", str(cls.out)])
        cls.version = CONFIG["version"]
        cls.deb = cls.out / f"vellumcord-cockpit_{cls.version}_amd64.deb"
        cls.archive = cls.out / f"vellumcord-cockpit_{cls.version}_linux-x86_64.tar.gz"

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_deb_control_data(self):
        fields = {
            name: run("dpkg-deb", "-f", str(self.deb), name).strip()
            for name in ("Package", "Version", "Architecture", "Depends", "Description", "Installed-Size")
        }
        self.assertEqual(fields["Package"], "vellumcord-cockpit")
        self.assertEqual(fields["Version"], self.version)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertTrue(fields["Description"].startswith(metadata.SYNOPSIS + "\n"))
        for library in ("libgtk-4-1", "libwebkitgtk-6.0-4", "libsodium23", "libcurl4", "libc6"):
            self.assertIn(library, fields["Depends"])
        self.assertGreater(int(fields["Installed-Size"]), 1000)

    def test_deb_contents(self):
        listing = {}
        for line in run("dpkg-deb", "-c", str(self.deb)).splitlines():
            parts = line.split()
            mode, owner, name = parts[0], parts[1], parts[5].removeprefix(".")
            listing[name.rstrip("/") or "/"] = (mode, owner, parts[7] if len(parts) > 7 else None)
        lib = "/usr/lib/vellumcord-cockpit"
        expected = {
            f"{lib}/vellumcord-cockpit": "-rwxr-xr-x",
            f"{lib}/vellumcord-daemon": "-rwxr-xr-x",
            f"{lib}/vellumcord-cockpit.svg": "-rw-r--r--",
            "/usr/share/applications/vellumcord-cockpit.desktop": "-rw-r--r--",
            "/usr/share/icons/hicolor/scalable/apps/vellumcord-cockpit.svg": "-rw-r--r--",
            "/usr/bin/vellumcord-cockpit": "lrwxrwxrwx",
            "/usr/share/doc/vellumcord-cockpit/copyright": "-rw-r--r--",
            "/usr/share/doc/vellumcord-cockpit/changelog.gz": "-rw-r--r--",
            "/usr/share/man/man1/vellumcord-cockpit.1.gz": "-rw-r--r--",
            "/usr/share/man/man1/vellumcord-daemon.1.gz": "-rw-r--r--",
            "/usr/share/metainfo/com.vellumcord.cockpit.metainfo.xml": "-rw-r--r--",
        }
        for name, mode in expected.items():
            with self.subTest(name):
                self.assertIn(name, listing)
                self.assertEqual(listing[name][0], mode)
                self.assertEqual(listing[name][1], "root/root")
        self.assertEqual(listing["/usr/bin/vellumcord-cockpit"][2], "../lib/vellumcord-cockpit/vellumcord-cockpit")

        with tempfile.TemporaryDirectory() as unpacked:
            run("dpkg-deb", "-x", str(self.deb), unpacked)
            entry = (Path(unpacked) / "usr/share/applications/vellumcord-cockpit.desktop").read_text()
            self.assertIn("Exec=/usr/bin/vellumcord-cockpit %u\n", entry)
            self.assertIn("MimeType=x-scheme-handler/vellumcord;\n", entry)
            self.assertIn("Icon=vellumcord-cockpit\n", entry)
            if (validate := "/usr/bin/desktop-file-validate") and os.path.exists(validate):
                run(validate, str(Path(unpacked) / "usr/share/applications/vellumcord-cockpit.desktop"))
            # The packaged programs are this build's, only without their symbols.
            self.assertEqual(
                run(str(Path(unpacked) / "usr/lib/vellumcord-cockpit/vellumcord-daemon"), "--help").splitlines()[:1],
                run(str(BUILD_DIR / "bin/vellumcord-daemon"), "--help").splitlines()[:1],
            )

    def test_lintian(self):
        if os.environ.get("VELLUMCORD_LINT") != "1":
            self.skipTest("lintian runs on the dev build's package only (VELLUMCORD_LINT=1)")
        # Errors and warnings fail; the overrides shipped in the package are honoured.
        result = subprocess.run(["lintian", "--fail-on", "error,warning", str(self.deb)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")

    def test_metadata_files(self):
        with tempfile.TemporaryDirectory() as unpacked:
            run("dpkg-deb", "-x", str(self.deb), unpacked)
            share = Path(unpacked) / "usr/share"
            metainfo = share / "metainfo/com.vellumcord.cockpit.metainfo.xml"
            run("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo))
            # The component is the desktop entry's application, under the terms the copyright file names.
            component = metainfo.read_text()
            copyright = (share / "doc/vellumcord-cockpit/copyright").read_text()
            self.assertIn(f'<launchable type="desktop-id">{desktop.DESKTOP_FILE}</launchable>', component)
            self.assertTrue((share / "applications" / desktop.DESKTOP_FILE).is_file())
            self.assertIn(f"<id>{desktop.load_config('release')['applicationIdentifier']}</id>", component)
            self.assertIn("<mediatype>x-scheme-handler/vellumcord</mediatype>", component)
            self.assertIn(f'<release version="{self.version}" ', component)
            licenses = re.search(r"<project_license>(.*)</project_license>", component)[1].split(" AND ")
            self.assertEqual(licenses, ["LicenseRef-proprietary", "OFL-1.1", "MIT"])
            self.assertEqual(licenses, metadata.license_names(copyright))
            # Every font face compiled into the page has its family's terms in the copyright file.
            faces = {p.name for p in (desktop.REPO_ROOT / "ui/dist").rglob("*.woff2")}
            self.assertGreaterEqual(len(faces), 3)
            for face in faces:
                with self.subTest(face=face):
                    self.assertRegex(copyright, rf"Files: ui/node_modules/@fontsource/{face.split('-latin-')[0]}/\*\n.*\nLicense: OFL-1.1\n")
            self.assertIn("\nLicense: OFL-1.1\n SIL OPEN FONT LICENSE Version 1.1", copyright)
            self.assertRegex(copyright, r"\nFiles: \*\nCopyright: \d{4} Vellumcord\nLicense: LicenseRef-proprietary\n .*all rights reserved")
            changelog = gzip.decompress((share / "doc/vellumcord-cockpit/changelog.gz").read_bytes()).decode()
            self.assertTrue(changelog.startswith(f"vellumcord-cockpit ({self.version}) "), changelog)

    def test_manual_pages(self):
        with tempfile.TemporaryDirectory() as unpacked:
            run("dpkg-deb", "-x", str(self.deb), unpacked)
            pages = Path(unpacked) / "usr/share/man/man1"
            rendered = {}
            for name in ("vellumcord-cockpit", "vellumcord-daemon"):
                result = subprocess.run(
                    ["man", "--warnings", "-E", "UTF-8", "-l", str(pages / f"{name}.1.gz")],
                    capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""},
                )
                self.assertEqual((result.returncode, result.stderr), (0, ""), name)
                rendered[name] = " ".join(result.stdout.split())
            self.assertIn("vellumcord-cockpit - operator's console", rendered["vellumcord-cockpit"])
            self.assertIn("EXIT STATUS 0 the window was closed", rendered["vellumcord-cockpit"])
            self.assertIn(" 101 the cockpit could not start", rendered["vellumcord-cockpit"])
            # The daemon's page lists exactly the options its --help lists: each is a tagged
            # paragraph (.TP) whose tag is the option in bold.
            help_text = run(str(BUILD_DIR / "bin/vellumcord-daemon"), "--help")
            options = set(re.findall(r"(?m)^\s+(--[a-z][a-z-]*)", help_text))
            self.assertIn("--bridge-port", options)
            source = gzip.decompress((pages / "vellumcord-daemon.1.gz").read_bytes()).decode()
            tagged = re.findall(r"(?m)^\.TP\n\\fB((?:\\-)+[a-z][a-z\\-]*)\\fR", source)
            self.assertEqual({tag.replace("\\-", "-") for tag in tagged}, options)

    def test_update_release(self):
        with tarfile.open(self.archive) as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(tar.getmembers()[0].name, "vellumcord-cockpit")
        self.assertEqual(sorted(members), ["vellumcord-cockpit", "vellumcord-cockpit.svg", "vellumcord-daemon"])
        self.assertEqual(members["vellumcord-daemon"].mode, 0o755)
        self.assertEqual(members["vellumcord-cockpit.svg"].mode, 0o644)
        self.assertTrue(all(m.isfile() for m in members.values()))

        # Debian's minisign accepts the signature made by our signer, with the dev public key.
        signature = self.archive.with_name(self.archive.name + ".minisig")
        run("minisign", "-V", "-q", "-p", str(KEYS / "dev-update.pub"), "-m", str(self.archive), "-x", str(signature))

        manifest = json.loads((self.out / "latest.json").read_text())
        self.assertEqual(manifest["version"], self.version)
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        entry = manifest["platforms"]["linux-x86_64"]
        self.assertEqual(entry["url"], "https://127.0.0.1:47803/vellumcord-downloads/" + self.archive.name)
        self.assertEqual(base64.b64decode(entry["signature"]), signature.read_bytes())


class InstallTest(unittest.TestCase):
    def test_install_reinstall_and_uninstall(self):
        with tempfile.TemporaryDirectory() as scratch:
            home = Path(scratch)
            (home / ".config").mkdir()
            (home / ".config" / "mimeapps.list").write_text(
                "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                "x-scheme-handler/vellumcord=old.desktop\ntext/html=browser.desktop\n"
            )
            environment = {"HOME": str(home), "XDG_DATA_HOME": "", "XDG_CONFIG_HOME": ""}
            saved = {name: os.environ.get(name) for name in environment}
            os.environ.update(environment)
            try:
                for _ in range(2):  # a second install over the first one
                    self.assertEqual(install.main(["install", "--build-dir", str(BUILD_DIR), "--flavor", "dev"]), 0)
                root = home / ".local/lib/vellumcord-cockpit"
                current = root / "current"
                self.assertTrue(current.is_symlink())
                self.assertTrue(os.readlink(current).startswith("app-" + CONFIG["version"]))
                self.assertEqual(len([p for p in root.iterdir() if p.name.startswith("app-")]), 1)
                self.assertEqual([p.name for p in root.iterdir() if p.name.startswith(".")], [])
                self.assertTrue(os.access(current / "vellumcord-cockpit", os.X_OK))
                self.assertTrue((current / "vellumcord-daemon").is_file())
                self.assertTrue((current / "vellumcord-cockpit.svg").is_file())
                self.assertEqual(os.readlink(home / ".local/bin/vellumcord-cockpit"), str(current / "vellumcord-cockpit"))
                entry = (home / ".local/share/applications/vellumcord-cockpit.desktop").read_text()
                self.assertIn(f"Exec={current / 'vellumcord-cockpit'} %u\n", entry)
                self.assertIn("MimeType=x-scheme-handler/vellumcord;\n", entry)
                self.assertTrue((home / ".local/share/icons/hicolor/scalable/apps/vellumcord-cockpit.svg").is_file())
                per_user = [
                    home / ".local/share/metainfo/com.vellumcord.cockpit.metainfo.xml",
                    home / ".local/share/man/man1/vellumcord-cockpit.1",
                    home / ".local/share/man/man1/vellumcord-daemon.1",
                ]
                for path in per_user:
                    self.assertTrue(path.is_file(), path)
                run("appstreamcli", "validate", "--no-net", str(per_user[0]))
                mimeapps = (home / ".config/mimeapps.list").read_text()
                self.assertIn("[Default Applications]\nx-scheme-handler/vellumcord=vellumcord-cockpit.desktop\n", mimeapps)
                self.assertEqual(mimeapps.count("x-scheme-handler/vellumcord="), 1)
                self.assertIn("text/html=browser.desktop", mimeapps)

                self.assertEqual(install.main(["uninstall"]), 0)
                self.assertFalse(root.exists())
                self.assertFalse((home / ".local/bin/vellumcord-cockpit").is_symlink())
                self.assertFalse((home / ".local/share/applications/vellumcord-cockpit.desktop").exists())
                self.assertEqual([path for path in per_user if path.exists()], [])
                mimeapps = (home / ".config/mimeapps.list").read_text()
                self.assertNotIn("x-scheme-handler/vellumcord", mimeapps)
                self.assertIn("text/plain=editor.desktop;", mimeapps)
                self.assertIn("text/html=browser.desktop", mimeapps)
            finally:
                for name, value in saved.items():
                    if value is None:
                        os.environ.pop(name, None)
                    else:
                        os.environ[name] = value


if __name__ == "__main__":
    unittest.main()
