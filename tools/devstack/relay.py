"""The relay: a secure WebSocket at "/relay" for the bearer of a valid access token of this run.

    GET /relay   Upgrade: websocket, Authorization: Bearer <access token>
                 101 and a WebSocket that stays open: pings are answered, a close is answered,
                 other messages are read and dropped
                 401 when the token is missing, expired or unknown; 403 when it names no user;
                 400 when the request is not a WebSocket upgrade (all before any upgrade)
    GET /relay/links the links open right now, for tests and a look by hand:
                 200 {"links": [{"sub": <user>, "since": <seconds since the epoch>}, ...]}
    PUT /relay/refused {"tokens": [<access token>, ...]}
                 from now on an upgrade with one of these tokens gets 401 as an unknown token
                 does (links already open stay); the list replaces the previous one, [] ends the
                 refusal. 200 {"refused": <count>}; 400 for a body of another shape. For tests of
                 a relay that refuses the operator's token.

Alone, for tests that need only the relay (a fixed secret keeps a token valid across restarts):

    python3 tools/devstack/relay.py [--port N] [--secret-hex HEX] [--ca-dir DIR]

prints "relay ready: port=<port> token=<a valid access token>" on standard output.
"""

from __future__ import annotations

import base64
import hashlib
import socket
import struct
import sys
import threading
import time

import common

NAME = "relay"
ADDRESS_SETTING = "relayUrl"

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_PAYLOAD = 1 << 20

# Each open link's socket, with the user it serves and when it came up.
_open: dict[socket.socket, dict] = {}
_open_lock = threading.Lock()
# Access tokens the relay refuses although they are valid (PUT /relay/refused).
_refused: frozenset[str] = frozenset()


def accept_value(key: str) -> str:
    return base64.b64encode(hashlib.sha1(key.encode("ascii") + WEBSOCKET_GUID).digest()).decode("ascii")


def _read_exact(stream, count: int) -> bytes:
    data = stream.read(count)
    if data is None or len(data) < count:
        raise ConnectionError("the link closed")
    return data


def _frame(opcode: int, payload: bytes = b"") -> bytes:
    header = bytes([0x80 | opcode])
    if len(payload) < 126:
        header += bytes([len(payload)])
    elif len(payload) < 65536:
        header += bytes([126]) + struct.pack("!H", len(payload))
    else:
        header += bytes([127]) + struct.pack("!Q", len(payload))
    return header + payload


def serve_frames(rfile, wfile) -> None:
    """Reads client frames until a close or a fault: answers pings and the close, drops the rest."""
    while True:
        first, second = _read_exact(rfile, 2)
        opcode = first & 0x0F
        length = second & 0x7F
        if not second & 0x80:
            raise ConnectionError("client frames must be masked")
        if length == 126:
            (length,) = struct.unpack("!H", _read_exact(rfile, 2))
        elif length == 127:
            (length,) = struct.unpack("!Q", _read_exact(rfile, 8))
        if length > MAX_PAYLOAD:
            raise ConnectionError("frame too large")
        mask = _read_exact(rfile, 4)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(_read_exact(rfile, length)))
        if opcode == 0x9:
            wfile.write(_frame(0xA, payload))
            wfile.flush()
        elif opcode == 0x8:
            wfile.write(_frame(0x8, payload[:2]))
            wfile.flush()
            return


class RelayHandler(common.JsonHandler):
    routes = {("GET", "/relay"): "relay", ("GET", "/relay/links"): "links", ("PUT", "/relay/refused"): "refuse"}

    def links(self):
        with _open_lock:
            links = sorted(_open.values(), key=lambda link: link["since"])
        self.send_json(200, {"links": links})

    def refuse(self):
        global _refused
        body = self.read_json()
        tokens = body.get("tokens") if isinstance(body, dict) else None
        if not isinstance(tokens, list) or not all(isinstance(token, str) for token in tokens):
            self.send_json(400, {"error": "invalid_request", "error_description": 'Expected {"tokens": [...]}'})
            return
        _refused = frozenset(tokens)
        common.log(NAME, f"refusing {len(_refused)} token(s)")
        self.send_json(200, {"refused": len(_refused)})

    def relay(self):
        token = self.bearer_token()
        claims = self.stack.jwt.verify(token) if token and token not in _refused else None
        if claims is None:
            self.send_json(
                401,
                {"error": "invalid_token", "error_description": "The access token is expired or unknown"},
                {"WWW-Authenticate": 'Bearer error="invalid_token"'},
            )
            return
        if not isinstance(claims.get("sub"), str) or not claims["sub"]:
            self.send_json(403, {"error": "forbidden", "error_description": "The token names no user"})
            return
        key = self.headers.get("Sec-WebSocket-Key", "")
        upgrade = self.headers.get("Upgrade", "").lower() == "websocket"
        if not upgrade or not key or self.headers.get("Sec-WebSocket-Version") != "13":
            self.send_json(400, {"error": "invalid_request", "error_description": "Not a WebSocket upgrade"})
            return
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept_value(key))
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        common.log(NAME, f"link up for {claims['sub']}")
        with _open_lock:
            _open[self.connection] = {"sub": claims["sub"], "since": time.time()}
        try:
            serve_frames(self.rfile, self.wfile)
        except (ConnectionError, OSError, ValueError):
            pass
        finally:
            with _open_lock:
                _open.pop(self.connection, None)
            common.log(NAME, f"link down for {claims['sub']}")


def make_handler(stack: common.Stack):
    return RelayHandler


def stop(stack: common.Stack) -> None:
    """Ends every open link (the server has stopped accepting)."""
    with _open_lock:
        links = list(_open)
    for link in links:
        try:
            link.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main(argv: list[str] | None = None) -> int:
    import argparse
    import tempfile
    from pathlib import Path

    parser = argparse.ArgumentParser(description="The dev stack's relay alone.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1", help="the address it listens on (any of 127.0.0.0/8 on Linux)")
    parser.add_argument("--secret-hex", help="the token secret (default: a fresh one)")
    parser.add_argument(
        "--ca-dir", type=Path, default=common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR), help="the dev CA's folder"
    )
    args = parser.parse_args(argv)
    stopping = common.Stopping()
    jwt = common.Jwt(bytes.fromhex(args.secret_hex) if args.secret_hex else None)
    with tempfile.TemporaryDirectory(prefix="vellumcord-relay-") as state:
        stack = common.Stack(common.load_config("dev"), args.ca_dir, Path(state), jwt)
        server = common.start_server(sys.modules[__name__], stack, args.port, args.host)
        token = jwt.sign({"sub": "dev-operator", "email": "operator@example.test", "exp": int(time.time()) + 3600})
        print(f"relay ready: port={common.bound_port(server)} token={token}", flush=True)
        while not stopping.wait(0.5):
            pass
        server.shutdown()
        server.server_close()
        stop(stack)
    return 0


if __name__ == "__main__":
    sys.exit(main())
