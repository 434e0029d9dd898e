"""Checks what `make package` makes, from this build tree's programs and the dev key: the .deb's
control data and contents, the update archive, its signature (checked by Debian's minisign) and
latest.json; and the per-user installation with its removal.

    VELLUMCORD_BUILD_DIR=build/dev python3 -m unittest scripts/release/test_package.py
"""

from __future__ import annotations

import base64
import json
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
        self.assertTrue(fields["Description"].startswith("Vellumcord cockpit\n"))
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
                mimeapps = (home / ".config/mimeapps.list").read_text()
                self.assertIn("[Default Applications]\nx-scheme-handler/vellumcord=vellumcord-cockpit.desktop\n", mimeapps)
                self.assertEqual(mimeapps.count("x-scheme-handler/vellumcord="), 1)
                self.assertIn("text/html=browser.desktop", mimeapps)

                self.assertEqual(install.main(["uninstall"]), 0)
                self.assertFalse(root.exists())
                self.assertFalse((home / ".local/bin/vellumcord-cockpit").is_symlink())
                self.assertFalse((home / ".local/share/applications/vellumcord-cockpit.desktop").exists())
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
