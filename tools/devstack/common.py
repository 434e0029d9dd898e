"""What every dev stack service shares: TLS from the dev CA, a JSON + CORS request handler, HS256
JWTs under one secret per run, and the server loop. Python's standard library only.

A service is a module with:

    NAME = "sign-in"                  # shown in logs and in the ready line
    ADDRESS_SETTING = "authApiBase"   # the config/dev.json setting whose port it listens on
    def make_handler(stack): ...      # returns a BaseHTTPRequestHandler subclass (usually of JsonHandler)
    def stop(stack): ...              # optional: called once at shutdown, after the server stopped

and is listed in devstack.py's SERVICES.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

REPO_ROOT = Path(__file__).resolve().parents[2]
DEFAULT_CA_DIR = REPO_ROOT / "build" / "dev" / "devstack" / "ca"
HANDSHAKE_TIMEOUT_S = 10


class Stopping:
    """Whether a service was asked to stop: by SIGTERM or SIGINT, or by one of its own threads
    (set). Made on the main thread, which waits on it.

    The signal handler only notes the signal. Python runs a handler on the main thread between any
    two of its steps, and that can be inside Event.wait while the thread holds the event's lock:
    a handler that set the event there waited for that lock for good, and the service never
    ended (seen when a test closed the service's input and sent SIGTERM at once)."""

    def __init__(self) -> None:
        self._signalled = False
        self._event = threading.Event()
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, self._on_signal)

    def _on_signal(self, *_) -> None:
        self._signalled = True

    def set(self) -> None:
        self._event.set()

    def wait(self, seconds: float) -> bool:
        """Waits at most `seconds` (a signal is seen within that); whether stopping was asked."""
        return self._event.wait(seconds) or self._signalled


def log(service: str, text: str) -> None:
    """One line on standard error, prefixed with the service's name."""
    sys.stderr.write(f"[devstack {service}] {text}\n")
    sys.stderr.flush()


def load_config(flavor: str = "dev") -> dict:
    with open(REPO_ROOT / "config" / f"{flavor}.json", encoding="utf-8") as f:
        return json.load(f)


def port_of(address: str) -> int:
    parts = urlsplit(address)
    if parts.port is None:
        raise ValueError(f"{address} names no port")
    return parts.port


# ---------------------------------------------------------------------------------------------
# TLS


def ca_files(ca_dir: Path) -> dict[str, Path]:
    """The files CMake writes at configure time: the CA certificate and the loopback leaf."""
    files = {
        "ca": ca_dir / "ca.crt",
        "cert": ca_dir / "server.crt",
        "key": ca_dir / "server.key",
    }
    missing = [str(p) for p in files.values() if not p.is_file()]
    if missing:
        raise FileNotFoundError(
            "dev stack CA not found (" + ", ".join(missing) + "); configure the build first: cmake --preset dev"
        )
    return files


def server_context(ca_dir: Path) -> ssl.SSLContext:
    """A TLS server context serving the leaf for 127.0.0.1 and localhost, signed by the dev CA."""
    files = ca_files(ca_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(files["cert"], files["key"])
    return context


def client_context(ca_dir: Path) -> ssl.SSLContext:
    """A TLS client context that trusts the dev CA (for services calling each other, and tests)."""
    return ssl.create_default_context(cafile=str(ca_files(ca_dir)["ca"]))


class TlsServer(ThreadingHTTPServer):
    """A threading HTTP server whose connections speak TLS. The handshake runs on the connection's
    own thread, so a client that connects and never speaks cannot stall the accept loop."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, context: ssl.SSLContext | None):
        self.tls_context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            request.settimeout(HANDSHAKE_TIMEOUT_S)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
            request.settimeout(None)
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # A client that went away mid-answer is ordinary here (cancel and timeout tests do it).
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


# ---------------------------------------------------------------------------------------------
# JWT (HS256)


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Jwt:
    """HS256 tokens. One instance per run holds a fresh random secret; every service of the
    process signs and checks with it, so a token from sign-in is valid at account and relay."""

    def __init__(self, secret: bytes | None = None):
        self._secret = secret if secret is not None else secrets.token_bytes(32)

    def sign(self, claims: dict) -> str:
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())
        payload = b64url(json.dumps(claims, separators=(",", ":"), ensure_ascii=False).encode("utf-8"))
        signing_input = f"{header}.{payload}".encode("ascii")
        signature = hmac.new(self._secret, signing_input, hashlib.sha256).digest()
        return f"{header}.{payload}.{b64url(signature)}"

    def verify(self, token: str, now: float | None = None) -> dict | None:
        """The claims of a token signed by this run and not expired ("exp", seconds); else None."""
        try:
            header, payload, signature = token.split(".")
            expected = hmac.new(self._secret, f"{header}.{payload}".encode("ascii"), hashlib.sha256).digest()
            if not hmac.compare_digest(expected, b64url_decode(signature)):
                return None
            if json.loads(b64url_decode(header)).get("alg") != "HS256":
                return None
            claims = json.loads(b64url_decode(payload))
        except (ValueError, UnicodeError):
            return None
        if not isinstance(claims, dict):
            return None
        exp = claims.get("exp")
        if isinstance(exp, (int, float)) and (now if now is not None else time.time()) >= exp:
            return None
        return claims


# ---------------------------------------------------------------------------------------------
# The stack: what each service's make_handler receives


class Stack:
    def __init__(self, config: dict, ca_dir: Path, state_dir: Path, jwt: Jwt | None = None):
        self.config = config
        self.ca_dir = ca_dir
        self.state_root = state_dir
        self.jwt = jwt if jwt is not None else Jwt()
        self.tls = server_context(ca_dir)

    def state_dir(self, service: str) -> Path:
        """A folder of the service's own under the run's state folder (made on first use)."""
        path = self.state_root / service
        path.mkdir(parents=True, exist_ok=True)
        return path


# ---------------------------------------------------------------------------------------------
# JSON + CORS request handler


class JsonHandler(BaseHTTPRequestHandler):
    """Routes requests to methods named in `routes` ({(method, path): "method_name"}), answers
    CORS preflights, and offers JSON helpers. A route method takes no arguments; `self.query` holds
    the parsed query and `self.route_path` the path without it. Unknown paths get 404 as JSON."""

    protocol_version = "HTTP/1.1"
    service_name = "service"
    routes: dict[tuple[str, str], str] = {}
    stack: Stack | None = None

    # -- plumbing

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        log(self.service_name, format % args)

    def _dispatch(self, method: str) -> None:
        parts = urlsplit(self.path)
        self.route_path = parts.path
        self.query = parse_qs(parts.query, keep_blank_values=True)
        name = self.routes.get((method, parts.path))
        if name is None:
            name = self.fallback(method, parts.path)
        if name is None:
            self.drain_body()
            self.send_json(404, {"error": "not_found", "error_description": f"no {method} {parts.path}"})
            return
        getattr(self, name)()

    def fallback(self, method: str, path: str) -> str | None:
        """For routes that are not a fixed path (prefixes): a method name, or None."""
        return None

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_PATCH(self):
        self._dispatch("PATCH")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_OPTIONS(self):
        self.drain_body()
        self.send_response(204)
        self.cors_headers()
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", self.headers.get("Access-Control-Request-Headers", "Authorization, Content-Type"))
        self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    # -- helpers for routes

    def cors_headers(self) -> None:
        origin = self.headers.get("Origin")
        self.send_header("Access-Control-Allow-Origin", origin or "*")
        if origin:
            self.send_header("Vary", "Origin")

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def drain_body(self) -> None:
        self.read_body()

    def read_json(self):
        """The request body as JSON, or None when it is empty or not JSON."""
        try:
            return json.loads(self.read_body() or b"null")
        except ValueError:
            return None

    def bearer_token(self) -> str | None:
        value = self.headers.get("Authorization", "")
        return value[7:] if value.startswith("Bearer ") else None

    def send_body(self, status: int, body: bytes, content_type: str, headers: dict[str, str] | None = None) -> None:
        self.send_response(status)
        self.cors_headers()
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status: int, value, headers: dict[str, str] | None = None) -> None:
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_body(status, body, "application/json; charset=utf-8", headers)


def handler_for(module, stack: Stack):
    handler = module.make_handler(stack)
    if issubclass(handler, JsonHandler):
        handler.stack = stack
        handler.service_name = module.NAME
    return handler


def start_server(module, stack: Stack, port: int, host: str = "127.0.0.1") -> TlsServer:
    """Binds the module's handler on host:port (0: any free port) and serves it on a thread."""
    server = TlsServer((host, port), handler_for(module, stack), stack.tls if speaks_tls(module) else None)
    thread = threading.Thread(target=server.serve_forever, name=f"devstack-{module.NAME}", daemon=True)
    thread.start()
    return server


def speaks_tls(module) -> bool:
    """A service is served over TLS unless its module says TLS = False (pages a person's browser
    opens, which knows nothing of the dev CA)."""
    return getattr(module, "TLS", True)


def bound_port(server: TlsServer) -> int:
    return server.server_address[1]


def env_path(name: str, default: Path) -> Path:
    value = os.environ.get(name)
    return Path(value) if value else default
