"""Tests of the sign-in and account services: the authorize page, the token endpoint's checks and
the account's bearer rule, over TLS with this build's dev CA.

    VELLUMCORD_DEVSTACK_CA=build/dev/devstack/ca python3 -m unittest tools/devstack/test_signin.py
"""

from __future__ import annotations

import base64
import hashlib
import http.client
import json
import re
import secrets
import sys
import tempfile
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlencode, urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import account  # noqa: E402
import authorize_page  # noqa: E402
import common  # noqa: E402
import signin  # noqa: E402

CA_DIR = common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR)
CONFIG = common.load_config("dev")
CLIENT_ID = CONFIG["clientId"]


def challenge_of(verifier: str) -> str:
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.TemporaryDirectory()
        cls.stack = common.Stack(CONFIG, CA_DIR, Path(cls.state.name))
        cls.servers = {m.NAME: common.start_server(m, cls.stack, 0) for m in (signin, authorize_page, account)}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.shutdown()
            server.server_close()
        cls.state.cleanup()

    def call(self, service, method, path, body=None, headers=None):
        port = common.bound_port(self.servers[service])
        if service == authorize_page.NAME:
            # The page a person's browser opens is plain HTTP on loopback.
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        else:
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=common.client_context(CA_DIR), timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def token(self, body, content_type="application/json"):
        response, data = self.call("sign-in", "POST", "/oauth/token", json.dumps(body), {"Content-Type": content_type})
        return response.status, json.loads(data)

    def authorize(self, verifier, state="st-1", decision="approve", service="sign-in", **over):
        query = {
            "client_id": CLIENT_ID,
            "response_type": "code",
            "redirect_uri": "vellumcord://callback",
            "scope": "openid email profile offline_access",
            "state": state,
            "code_challenge": challenge_of(verifier),
            "code_challenge_method": "S256",
            **over,
        }
        response, page = self.call(service, "GET", "/oauth/authorize?" + urlencode(query))
        if response.status != 200:
            return response, page
        request = re.search(rb'name="request" value="([^"]+)"', page).group(1).decode()
        form = urlencode({"request": request, "decision": decision})
        return self.call(service, "POST", "/oauth/decision", form, {"Content-Type": "application/x-www-form-urlencoded"})

    def callback_query(self, response):
        self.assertEqual(response.status, 303)
        location = urlsplit(response.getheader("Location"))
        self.assertEqual(f"{location.scheme}://{location.netloc}", "vellumcord://callback")
        return {k: v[0] for k, v in parse_qs(location.query).items()}

    def code_for(self, verifier):
        response, _ = self.authorize(verifier)
        return self.callback_query(response)["code"]

    def exchange(self, code, verifier, **over):
        body = {
            "grant_type": "authorization_code",
            "code": code,
            "redirect_uri": "vellumcord://callback",
            "client_id": CLIENT_ID,
            "code_verifier": verifier,
            **over,
        }
        return self.token(body)

    def me(self, token):
        response, data = self.call("account", "GET", "/api/account/me", headers={"Authorization": f"Bearer {token}"})
        return response.status, json.loads(data)

    def test_full_sign_in_then_account_then_rotating_refresh(self):
        # The browser's half on the plain authorize page, the cockpit's half on the TLS token endpoint.
        verifier = secrets.token_urlsafe(48)
        response, _ = self.authorize(verifier, state="s-42", service=authorize_page.NAME)
        query = self.callback_query(response)
        self.assertEqual(query["state"], "s-42")
        status, tokens = self.exchange(query["code"], verifier)
        self.assertEqual(status, 200, tokens)
        claims = self.stack.jwt.verify(tokens["access_token"])
        self.assertEqual(
            {k: claims[k] for k in ("sub", "email", "given_name", "family_name")},
            {k: signin.DEV_USER[k] for k in ("sub", "email", "given_name", "family_name")},
        )
        self.assertGreater(claims["exp"], time.time())

        status, me = self.me(tokens["access_token"])
        self.assertEqual((status, me["email"], me["firstName"]), (200, "operator@vellumcord.test", "Zoë"))

        refresh = {"grant_type": "refresh_token", "refresh_token": tokens["refresh_token"], "client_id": CLIENT_ID}
        status, fresh = self.token(refresh)
        self.assertEqual(status, 200)
        self.assertNotEqual(fresh["refresh_token"], tokens["refresh_token"])
        status, again = self.token(refresh)
        self.assertEqual((status, again["error"]), (400, "invalid_grant"))
        # The code was spent by the first exchange.
        status, reused = self.exchange(query["code"], verifier)
        self.assertEqual((status, reused["error"]), (400, "invalid_grant"))

    def test_the_plain_authorize_page_serves_nothing_else(self):
        for method, path in (("POST", "/oauth/token"), ("GET", "/api/account/me")):
            response, _ = self.call(authorize_page.NAME, method, path, "{}", {"Content-Type": "application/json"})
            self.assertEqual(response.status, 404, path)

    def test_token_endpoint_refusals(self):
        verifier = secrets.token_urlsafe(48)
        cases = [
            ("form body", lambda c: self.token({"code": c}, "application/x-www-form-urlencoded"), 415, "invalid_request"),
            ("wrong client", lambda c: self.exchange(c, verifier, client_id="someone-else"), 401, "invalid_client"),
            ("wrong redirect", lambda c: self.exchange(c, verifier, redirect_uri="https://evil.test/cb"), 400, "invalid_grant"),
            ("wrong verifier", lambda c: self.exchange(c, secrets.token_urlsafe(48)), 400, "invalid_grant"),
            ("no verifier", lambda c: self.exchange(c, None), 400, "invalid_grant"),
            ("unknown code", lambda c: self.exchange("nope", verifier), 400, "invalid_grant"),
            ("unknown grant", lambda c: self.token({"grant_type": "password", "client_id": CLIENT_ID}), 400, "unsupported_grant_type"),
        ]
        for name, call, status, error in cases:
            with self.subTest(name):
                got_status, body = call(self.code_for(verifier))
                self.assertEqual((got_status, body["error"]), (status, error))
                self.assertTrue(body["error_description"])

    def test_deny_and_bad_requests_at_the_authorize_page(self):
        response, _ = self.authorize(secrets.token_urlsafe(48), state="s-9", decision="deny")
        self.assertEqual(
            self.callback_query(response),
            {"error": "access_denied", "error_description": "You denied access to Vellumcord.", "state": "s-9"},
        )
        response, _ = self.authorize(secrets.token_urlsafe(48), code_challenge_method="plain")
        self.assertEqual(self.callback_query(response)["error"], "invalid_request")
        for over in ({"client_id": "unknown"}, {"redirect_uri": "https://evil.test/cb"}):
            with self.subTest(over):
                response, _ = self.authorize(secrets.token_urlsafe(48), **over)
                self.assertEqual(response.status, 400)
                self.assertIsNone(response.getheader("Location"))

    def test_account_refuses_expired_foreign_and_missing_tokens(self):
        expired = self.stack.jwt.sign({**signin.DEV_USER, "exp": int(time.time()) - 1})
        foreign = common.Jwt().sign({**signin.DEV_USER, "exp": int(time.time()) + 60})
        for name, headers in {
            "expired": {"Authorization": f"Bearer {expired}"},
            "another run's": {"Authorization": f"Bearer {foreign}"},
            "missing": {},
        }.items():
            with self.subTest(name):
                response, data = self.call("account", "GET", "/api/account/me", headers=headers)
                self.assertEqual((response.status, json.loads(data)["error"]), (401, "invalid_token"))

    def test_refresh_tokens_outlive_a_restart_of_the_stack(self):
        status, tokens = self.exchange(self.code_for(v := secrets.token_urlsafe(48)), v)
        self.assertEqual(status, 200)
        restarted = common.Stack(CONFIG, CA_DIR, Path(self.state.name))
        grants = signin.Grants(restarted)
        self.assertEqual(grants.take_refresh_token(tokens["refresh_token"]), signin.DEV_USER)


if __name__ == "__main__":
    unittest.main()
