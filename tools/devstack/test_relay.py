"""Tests of the dev stack's relay: who may open a link, and the list of open links.

    VELLUMCORD_DEVSTACK_CA=build/dev/devstack/ca python3 -m unittest tools/devstack/test_relay.py
"""

from __future__ import annotations

import base64
import http.client
import json
import os
import socket
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import common  # noqa: E402
import relay  # noqa: E402

CA_DIR = common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR)
WAIT_S = 30


class RelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory()
        cls.stack = common.Stack(common.load_config("dev"), CA_DIR, Path(cls.state.name))
        cls.server = common.start_server(relay, cls.stack, 0)
        cls.port = common.bound_port(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        relay.stop(cls.stack)
        cls.state.cleanup()

    def token(self, **claims):
        return self.stack.jwt.sign({"sub": "u-relay", "exp": int(time.time()) + 60, **claims})

    def links(self):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=common.client_context(CA_DIR), timeout=WAIT_S)
        try:
            connection.request("GET", "/relay/links")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            return json.loads(response.read())["links"]
        finally:
            connection.close()

    def put_refused(self, body):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=common.client_context(CA_DIR), timeout=WAIT_S)
        try:
            connection.request("PUT", "/relay/refused", body=json.dumps(body), headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            return response.status, json.loads(response.read())
        finally:
            connection.close()

    def upgrade(self, token):
        """Opens a TLS socket, sends the upgrade and answers (status line, socket)."""
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT_S)
        link = common.client_context(CA_DIR).wrap_socket(raw, server_hostname="127.0.0.1")
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        head = [
            "GET /relay HTTP/1.1",
            f"Host: 127.0.0.1:{self.port}",
            "Upgrade: websocket",
            "Connection: Upgrade",
            f"Sec-WebSocket-Key: {key}",
            "Sec-WebSocket-Version: 13",
        ]
        if token is not None:
            head.append(f"Authorization: Bearer {token}")
        link.sendall(("\r\n".join(head) + "\r\n\r\n").encode("ascii"))
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = link.recv(4096)
            if not chunk:
                break
            reply += chunk
        return reply.split(b"\r\n", 1)[0].decode("ascii"), link

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT_S
        while not predicate():
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting for {what}")
            time.sleep(0.05)

    def test_a_link_is_listed_while_open_and_gone_once_closed(self):
        status, link = self.upgrade(self.token())
        self.assertIn(" 101 ", status)
        self.wait_for(lambda: [entry["sub"] for entry in self.links()] == ["u-relay"], "the link to be listed")
        # A masked close frame: the relay answers it and the link goes.
        link.sendall(bytes([0x88, 0x82]) + b"\x00\x00\x00\x00" + b"\x03\xe8")
        link.close()
        self.wait_for(lambda: self.links() == [], "the link to leave the list")

    def test_refused_upgrades_are_never_listed(self):
        cases = {
            "no token": (None, " 401 "),
            "unknown token": (common.Jwt().sign({"sub": "u-relay"}), " 401 "),
            "expired token": (self.token(exp=int(time.time()) - 5), " 401 "),
            "no user": (self.stack.jwt.sign({"exp": int(time.time()) + 60}), " 403 "),
        }
        for name, (token, expected) in cases.items():
            with self.subTest(name):
                status, link = self.upgrade(token)
                link.close()
                self.assertIn(expected, status)
                self.assertEqual(self.links(), [])

    def test_a_refused_token_is_turned_away_until_the_refusal_ends(self):
        refused, other = self.token(), self.token(sub="u-other")
        self.assertEqual(self.put_refused({"tokens": [refused]}), (200, {"refused": 1}))
        try:
            status, link = self.upgrade(refused)
            link.close()
            self.assertIn(" 401 ", status)
            self.assertEqual(self.links(), [])
            status, link = self.upgrade(other)
            self.assertIn(" 101 ", status)
            link.close()
            self.wait_for(lambda: self.links() == [], "the other token's link to close")
        finally:
            self.assertEqual(self.put_refused({"tokens": []}), (200, {"refused": 0}))
        status, link = self.upgrade(refused)
        self.assertIn(" 101 ", status)
        link.close()
        self.wait_for(lambda: self.links() == [], "the link to close")

    def test_a_refusal_of_another_shape_is_rejected(self):
        for body in ({"tokens": "t"}, {"tokens": [1]}, ["t"], {}):
            with self.subTest(body=body):
                self.assertEqual(self.put_refused(body)[0], 400)


if __name__ == "__main__":
    unittest.main()
