"""Tests of the dev stack's shared parts: JWTs, TLS with the dev CA, CORS, and the stack command.

    VELLUMCORD_DEVSTACK_CA=build/dev/devstack/ca python3 -m unittest tools/devstack/test_common.py
"""

from __future__ import annotations

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import common  # noqa: E402

CA_DIR = common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR)
WAIT_S = 60


class JwtTest(unittest.TestCase):
    def test_sign_and_verify(self):
        jwt = common.Jwt()
        claims = {"sub": "u-1", "email": "zoë@example.com", "given_name": "Zoë", "exp": time.time() + 60}
        token = jwt.sign(claims)
        self.assertEqual(jwt.verify(token), claims)
        # Every service of one run shares the secret; another run's tokens are refused.
        self.assertIsNone(common.Jwt().verify(token))

    def test_refused_tokens(self):
        jwt = common.Jwt()
        good = jwt.sign({"sub": "u-1"})
        header, payload, signature = good.split(".")
        forged_payload = common.b64url(json.dumps({"sub": "admin"}).encode())
        none_header = common.b64url(json.dumps({"alg": "none"}).encode())
        cases = {
            "expired": jwt.sign({"sub": "u-1", "exp": time.time() - 1}),
            "payload swapped": f"{header}.{forged_payload}.{signature}",
            "alg none": f"{none_header}.{payload}.",
            "two parts": f"{header}.{payload}",
            "not base64": f"{header}.{payload}.***",
            "empty": "",
        }
        for name, token in cases.items():
            with self.subTest(name):
                self.assertIsNone(jwt.verify(token))


class Hello(common.JsonHandler):
    routes = {("GET", "/hello"): "hello"}

    def hello(self):
        self.send_json(200, {"hello": self.query.get("who", ["world"])[0]})


class HelloModule:
    NAME = "hello"

    @staticmethod
    def make_handler(stack):
        return Hello


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory()
        cls.stack = common.Stack({}, CA_DIR, Path(cls.state.name))
        cls.server = common.start_server(HelloModule, cls.stack, 0)
        cls.port = common.bound_port(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.state.cleanup()

    def request(self, method, path, host="127.0.0.1", headers=None):
        connection = http.client.HTTPSConnection(host, self.port, context=common.client_context(CA_DIR), timeout=WAIT_S)
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def test_tls_for_both_loopback_names_with_json_and_cors(self):
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host):
                response, body = self.request("GET", "/hello?who=deck", host, {"Origin": "http://127.0.0.1:1420"})
                self.assertEqual(response.status, 200)
                self.assertEqual(json.loads(body), {"hello": "deck"})
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "http://127.0.0.1:1420")

    def test_preflight_and_unknown_path(self):
        response, _ = self.request(
            "OPTIONS", "/hello", headers={"Origin": "http://x", "Access-Control-Request-Headers": "authorization, content-type"}
        )
        self.assertEqual(response.status, 204)
        self.assertEqual(response.getheader("Access-Control-Allow-Headers"), "authorization, content-type")
        response, body = self.request("GET", "/nothing")
        self.assertEqual(response.status, 404)
        self.assertEqual(json.loads(body)["error"], "not_found")

    def test_a_client_that_never_speaks_tls_does_not_block_others(self):
        with socket.create_connection(("127.0.0.1", self.port)):
            response, _ = self.request("GET", "/hello")
            self.assertEqual(response.status, 200)


class StackCommandTest(unittest.TestCase):
    def test_starts_every_service_and_stops_on_sigterm(self):
        with tempfile.TemporaryDirectory() as state:
            process = subprocess.Popen(
                [sys.executable, str(HERE / "devstack.py"), "--any-port", "--state-dir", state, "--ca-dir", str(CA_DIR)],
                stdout=subprocess.PIPE,
                text=True,
            )
            try:
                line = process.stdout.readline()
                self.assertTrue(line.startswith("devstack ready: "), line)
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(WAIT_S), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()


class StoppingTest(unittest.TestCase):
    # A signal whose handler runs while the main thread holds the event's own lock (as it does at
    # moments inside Event.wait) must still be seen, not hang the service. Run apart: the handlers
    # are the process's own.
    SCENARIO = """
import os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import common
stopping = common.Stopping()
with stopping._event._cond:
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(0.05)
threading.Thread(target=stopping.set).start()
print(stopping.wait(5))
"""

    def test_a_signal_while_the_main_thread_holds_the_events_lock_is_seen(self):
        result = subprocess.run([sys.executable, "-c", self.SCENARIO, str(HERE)], capture_output=True, text=True, timeout=WAIT_S)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "True"), result.stderr)


if __name__ == "__main__":
    os.environ.setdefault("VELLUMCORD_DEVSTACK_CA", str(CA_DIR))
    unittest.main()
