"""Tests of the update server: files from its folder on the manifest's path, nothing else.

    VELLUMCORD_DEVSTACK_CA=build/dev/devstack/ca python3 -m unittest tools/devstack/test_updates.py
"""

from __future__ import annotations

import http.client
import json
import os
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import common  # noqa: E402
import updates  # noqa: E402

CA_DIR = common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR)


class UpdateServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory()
        cls.folder = tempfile.TemporaryDirectory()
        os.environ["VELLUMCORD_DEVSTACK_UPDATES"] = cls.folder.name
        cls.stack = common.Stack(common.load_config("dev"), CA_DIR, Path(cls.state.name))
        cls.server = common.start_server(updates, cls.stack, 0)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        del os.environ["VELLUMCORD_DEVSTACK_UPDATES"]
        cls.folder.cleanup()
        cls.state.cleanup()

    def get(self, path, method="GET"):
        connection = http.client.HTTPSConnection(
            "127.0.0.1", common.bound_port(self.server), context=common.client_context(CA_DIR), timeout=60
        )
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def test_serves_the_folder_and_sees_it_refilled(self):
        folder = Path(self.folder.name)
        package = bytes(range(256)) * 1000
        (folder / "vellumcord-cockpit_0.1.10_linux-x86_64.tar.gz").write_bytes(package)
        for version in ("0.1.10", "0.1.11"):
            (folder / "latest.json").write_text(json.dumps({"version": version}))
            response, body = self.get("/vellumcord-downloads/latest.json")
            self.assertEqual(response.status, 200)
            self.assertEqual(json.loads(body)["version"], version)
            self.assertTrue(response.getheader("Content-Type").startswith("application/json"))

        response, body = self.get("/vellumcord-downloads/vellumcord-cockpit_0.1.10_linux-x86_64.tar.gz")
        self.assertEqual((response.status, body), (200, package))
        self.assertEqual(response.getheader("Content-Length"), str(len(package)))
        response, body = self.get("/vellumcord-downloads/vellumcord-cockpit_0.1.10_linux-x86_64.tar.gz", "HEAD")
        self.assertEqual((response.status, body, response.getheader("Content-Length")), (200, b"", str(len(package))))

    def test_nothing_outside_the_folder(self):
        folder = Path(self.folder.name)
        (folder / "sub").mkdir(exist_ok=True)
        (folder / "sub" / "inner.json").write_text("{}")
        (folder / ".hidden").write_text("secret")
        for path in (
            "/vellumcord-downloads/missing.json",
            "/vellumcord-downloads/../common.py",
            "/vellumcord-downloads/%2e%2e/common.py",
            "/vellumcord-downloads/sub/inner.json",
            "/vellumcord-downloads/sub",
            "/vellumcord-downloads/.hidden",
            "/vellumcord-downloads/",
            "/latest.json",
        ):
            with self.subTest(path):
                response, _ = self.get(path)
                self.assertEqual(response.status, 404)


if __name__ == "__main__":
    unittest.main()
