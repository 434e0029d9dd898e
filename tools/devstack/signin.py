"""The sign-in service: an authorize page and a token endpoint (OAuth 2.0 code flow with PKCE S256).

    GET  /oauth/authorize   the page with "Approve" and "Deny" for the dev operator
    POST /oauth/decision    the page's form; sends the browser to vellumcord://callback with code and
                            state, or with error and error_description
    POST /oauth/token       JSON bodies only: grant_type "authorization_code" (client_id,
                            redirect_uri and the PKCE verifier checked; each code used once) or
                            "refresh_token" (rotating: a refresh token is good for one use)

Access tokens are HS256 JWTs of the run's secret (sub, email, given_name, family_name, exp), so the
account and relay services accept them. Lifetimes, in seconds, come from the environment so the
refresh path can be exercised: VELLUMCORD_DEVSTACK_ACCESS_SECONDS (default 3600),
VELLUMCORD_DEVSTACK_REFRESH_SECONDS (default 30 days), VELLUMCORD_DEVSTACK_CODE_SECONDS (default 120).
Refresh tokens are kept in the state folder, so a session outlives a restart of the stack.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import html
import json
import os
import secrets
import threading
import time
from urllib.parse import parse_qs, urlencode

import common

NAME = "sign-in"
ADDRESS_SETTING = "authApiBase"

REDIRECT_URI = "vellumcord://callback"

# The operator every approval signs in.
DEV_USER = {
    "sub": "dev-operator-1",
    "email": "operator@vellumcord.test",
    "given_name": "Zoë",
    "family_name": "Ångström",
}


def lifetime(name: str, default: int) -> int:
    try:
        return max(1, int(os.environ.get(name, default)))
    except ValueError:
        return default


def s256(verifier: str) -> str:
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Grants:
    """Authorization codes (in memory, one use each) and refresh tokens (one use each, kept in
    the state folder). Request threads share it under one lock."""

    def __init__(self, stack: common.Stack):
        self._lock = threading.Lock()
        self._codes: dict[str, dict] = {}
        self._file = stack.state_dir("sign-in") / "refresh-tokens.json"
        try:
            self._refresh: dict[str, dict] = json.loads(self._file.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            self._refresh = {}

    def new_code(self, client_id: str, challenge: str) -> str:
        code = secrets.token_urlsafe(32)
        expires = time.time() + lifetime("VELLUMCORD_DEVSTACK_CODE_SECONDS", 120)
        with self._lock:
            self._codes[code] = {"client_id": client_id, "challenge": challenge, "expires": expires}
        return code

    def take_code(self, code: str) -> dict | None:
        with self._lock:
            grant = self._codes.pop(code, None)
        return grant if grant is not None and grant["expires"] > time.time() else None

    def new_refresh_token(self, user: dict) -> str:
        token = secrets.token_urlsafe(48)
        expires = time.time() + lifetime("VELLUMCORD_DEVSTACK_REFRESH_SECONDS", 30 * 24 * 3600)
        with self._lock:
            self._refresh[token] = {"user": user, "expires": expires}
            self._save()
        return token

    def take_refresh_token(self, token: str) -> dict | None:
        with self._lock:
            grant = self._refresh.pop(token, None)
            self._save()
        return grant["user"] if grant is not None and grant["expires"] > time.time() else None

    def _save(self) -> None:
        now = time.time()
        live = {token: grant for token, grant in self._refresh.items() if grant["expires"] > now}
        temporary = self._file.with_suffix(".tmp")
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(live, f)
        os.replace(temporary, self._file)


PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Keyvane — sign in</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body {{ font: 15px system-ui, sans-serif; background: #0a0d0a; color: #e8ece3; display: grid; place-items: center; min-height: 100vh; margin: 0 }}
main {{ background: #0c0f0c; border: 1px solid #ffffff24; border-radius: 14px; padding: 28px; width: 360px }}
h1 {{ font-size: 20px; margin: 0 0 8px }} p {{ color: #9aa495; line-height: 1.5 }}
form {{ display: flex; gap: 10px; margin-top: 18px }}
button {{ flex: 1; padding: 11px; border-radius: 8px; border: 1px solid #ffffff24; background: transparent; color: #e8ece3; font: inherit; cursor: pointer }}
button[value=approve] {{ background: #65ce65; color: #04231a; border: none; font-weight: 600 }}
</style></head>
<body><main>
<h1>Keyvane (dev stack)</h1>
<p>{client} asks to sign in as <strong>{email}</strong> with the scopes <code>{scope}</code>.</p>
<form method="post" action="/oauth/decision">
<input type="hidden" name="request" value="{request}">
<button type="submit" name="decision" value="deny">Deny</button>
<button type="submit" name="decision" value="approve">Approve</button>
</form>
</main></body></html>
"""


class SignInHandler(common.JsonHandler):
    routes = {
        ("GET", "/oauth/authorize"): "authorize",
        ("POST", "/oauth/decision"): "decision",
        ("POST", "/oauth/token"): "token",
    }
    grants: Grants

    # -- the browser's side

    def authorize(self):
        q = {name: values[0] for name, values in self.query.items()}
        client_id = self.stack.config["clientId"]
        # A wrong client or return address is shown here and never sent anywhere (RFC 6749 §4.1.2.1).
        if q.get("client_id") != client_id or q.get("redirect_uri") != REDIRECT_URI:
            self.send_page(400, "<h1>Unknown client or return address</h1>")
            return
        problem = None
        if q.get("response_type") != "code":
            problem = ("unsupported_response_type", "Only the code flow is offered")
        elif q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43:
            problem = ("invalid_request", "A PKCE S256 challenge is required")
        elif not q.get("state"):
            problem = ("invalid_request", "A state is required")
        if problem is not None:
            self.redirect_to_callback({"error": problem[0], "error_description": problem[1], "state": q.get("state", "")})
            return
        request = common.b64url(json.dumps({"state": q["state"], "challenge": q["code_challenge"]}).encode())
        page = PAGE.format(
            client=html.escape(client_id),
            email=html.escape(DEV_USER["email"]),
            scope=html.escape(q.get("scope", "")),
            request=html.escape(request, quote=True),
        )
        self.send_page(200, page)

    def decision(self):
        form = parse_qs(self.read_body().decode("utf-8", "replace"))
        try:
            request = json.loads(common.b64url_decode(form["request"][0]))
            state, challenge = str(request["state"]), str(request["challenge"])
        except (KeyError, ValueError, TypeError):
            self.send_page(400, "<h1>This sign-in request is not valid</h1>")
            return
        if form.get("decision", [""])[0] == "approve":
            code = self.grants.new_code(self.stack.config["clientId"], challenge)
            common.log(NAME, f"approved for {DEV_USER['email']}")
            self.redirect_to_callback({"code": code, "state": state})
        else:
            common.log(NAME, "denied")
            self.redirect_to_callback(
                {"error": "access_denied", "error_description": "You denied access to Vellumcord.", "state": state}
            )

    def redirect_to_callback(self, query: dict) -> None:
        self.send_body(303, b"", "text/plain", {"Location": f"{REDIRECT_URI}?{urlencode(query)}"})

    def send_page(self, status: int, page: str) -> None:
        self.send_body(status, page.encode("utf-8"), "text/html; charset=utf-8")

    # -- the cockpit's side

    def token(self):
        content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if content_type != "application/json":
            self.drain_body()
            self.fail(415, "invalid_request", "The token endpoint takes JSON bodies only")
            return
        body = self.read_json()
        if not isinstance(body, dict):
            self.fail(400, "invalid_request", "The body is not a JSON object")
            return
        if not hmac.compare_digest(str(body.get("client_id", "")), self.stack.config["clientId"]):
            self.fail(401, "invalid_client", "Unknown client")
            return
        grant_type = body.get("grant_type")
        if grant_type == "authorization_code":
            self.exchange_code(body)
        elif grant_type == "refresh_token":
            self.refresh(body)
        else:
            self.fail(400, "unsupported_grant_type", f"Unsupported grant type {grant_type!r}")

    def exchange_code(self, body: dict) -> None:
        if body.get("redirect_uri") != REDIRECT_URI:
            self.fail(400, "invalid_grant", "The redirect_uri does not match")
            return
        grant = self.grants.take_code(str(body.get("code", "")))
        if grant is None:
            self.fail(400, "invalid_grant", "The code is unknown, expired or already used")
            return
        verifier = body.get("code_verifier")
        if not isinstance(verifier, str) or not 43 <= len(verifier) <= 128 or not hmac.compare_digest(
            s256(verifier), grant["challenge"]
        ):
            self.fail(400, "invalid_grant", "PKCE verification failed")
            return
        self.issue(DEV_USER)

    def refresh(self, body: dict) -> None:
        user = self.grants.take_refresh_token(str(body.get("refresh_token", "")))
        if user is None:
            self.fail(400, "invalid_grant", "The refresh token is unknown, expired or already used")
            return
        self.issue(user)

    def issue(self, user: dict) -> None:
        seconds = lifetime("VELLUMCORD_DEVSTACK_ACCESS_SECONDS", 3600)
        claims = {**user, "iat": int(time.time()), "exp": int(time.time()) + seconds}
        common.log(NAME, f"issued tokens for {user['email']} ({seconds} s)")
        self.send_json(
            200,
            {
                "access_token": self.stack.jwt.sign(claims),
                "token_type": "Bearer",
                "expires_in": seconds,
                "refresh_token": self.grants.new_refresh_token(user),
                "scope": "openid email profile offline_access",
            },
        )

    def fail(self, status: int, error: str, description: str) -> None:
        self.send_json(status, {"error": error, "error_description": description})


_grants_lock = threading.Lock()


def grants_of(stack: common.Stack) -> Grants:
    """The stack's one set of codes and refresh tokens, shared by the token endpoint and the
    authorize page, which listens apart (see authorize_page.py)."""
    with _grants_lock:
        grants = getattr(stack, "signin_grants", None)
        if grants is None:
            grants = stack.signin_grants = Grants(stack)
        return grants


def make_handler(stack: common.Stack):
    return type("SignIn", (SignInHandler,), {"grants": grants_of(stack)})
