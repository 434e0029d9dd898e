#!/usr/bin/env python3
"""A small HTTPS service for the shell's HTTP tests. Run alone:

    python3 tools/devstack/httptest.py [--port 0] [--ca-dir DIR]

prints "httptest ready <port>" once it listens and runs until SIGTERM, SIGINT or the end of its
standard input (so a test that dies takes it along).

    /echo                  the request as JSON {method, path, headers, body}; two X-Multi headers
    /json                  a small JSON object
    /status/<code>         that status with its reason; 101, 204, 205 and 304 send what a careless
                           server might (205 even with a body) to show the client drops it
    /chunks?count&size&delay   a chunked body: count pieces of size bytes, delay seconds apart
    /hold?first=N          headers and N bytes of a longer body, then nothing until the client leaves
    /never                 reads the request and never answers
    /redirect?to=URL[&status=302]   a redirect to URL
"""

from __future__ import annotations

import argparse
import sys
import threading
import time
from http import HTTPStatus
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import common  # noqa: E402

NAME = "httptest"
# Not part of `make run`'s stack: tests start it on a free port of their own.
ADDRESS_SETTING = None
WAIT_FOR_CLIENT_S = 120


class HttpTestHandler(common.JsonHandler):
    routes = {
        ("GET", "/echo"): "echo",
        ("POST", "/echo"): "echo",
        ("PUT", "/echo"): "echo",
        ("DELETE", "/echo"): "echo",
        ("GET", "/json"): "json_value",
        ("GET", "/chunks"): "chunks",
        ("GET", "/hold"): "hold",
        ("GET", "/never"): "never",
        ("GET", "/redirect"): "redirect",
        ("POST", "/redirect"): "redirect",
    }

    def fallback(self, method, path):
        return "status" if path.startswith("/status/") else None

    def number(self, name: str, default: float) -> float:
        try:
            return float(self.query.get(name, [default])[0])
        except ValueError:
            return default

    def echo(self):
        body = self.read_body()
        headers = {name.lower(): value for name, value in self.headers.items()}
        value = {"method": self.command, "path": self.path, "headers": headers, "body": body.decode("utf-8", "replace")}
        self.send_response(200)
        self.cors_headers()
        self.send_header("X-Multi", "one")
        self.send_header("X-Multi", "two")
        payload = common.json.dumps(value).encode()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def json_value(self):
        self.send_json(200, {"ok": True, "name": "Zoë", "items": [1, 2, 3]})

    def status(self):
        self.drain_body()
        try:
            code = int(self.route_path.rsplit("/", 1)[1])
        except ValueError:
            self.send_json(400, {"error": "bad status"})
            return
        reason = HTTPStatus(code).phrase if code in HTTPStatus._value2member_map_ else "Custom"
        if code == 101:
            # A switch nobody asked for, followed by bytes that are not a body, then silence.
            self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: vellumcord-test\r\n\r\n")
            self.wfile.write(b"bytes after the switch")
            self.wfile.flush()
            self.wait_for_client_to_leave()
            self.close_connection = True
            return
        if code == 205:
            body = b"a 205 that should carry nothing"
            self.send_response(code, reason)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if code in (204, 304):
            self.send_response(code, reason)
            self.send_header("X-Status", str(code))
            self.end_headers()
            return
        self.send_body(code, f"status {code}".encode(), "text/plain", {"X-Status": str(code)})

    def chunks(self):
        count = int(self.number("count", 4))
        size = int(self.number("size", 1024))
        delay = self.number("delay", 0.05)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(count):
            piece = bytes([ord("a") + i % 26]) * size
            self.wfile.write(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
            self.wfile.flush()
            if delay > 0 and i + 1 < count:
                time.sleep(delay)
        self.wfile.write(b"0\r\n\r\n")

    def hold(self):
        first = int(self.number("first", 1024))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(first * 1000))
        self.end_headers()
        self.wfile.write(b"h" * first)
        self.wfile.flush()
        self.wait_for_client_to_leave()
        self.close_connection = True

    def never(self):
        self.drain_body()
        self.wait_for_client_to_leave()
        self.close_connection = True

    def redirect(self):
        self.drain_body()
        target = self.query.get("to", ["/json"])[0]
        code = int(self.number("status", 302))
        self.send_response(code)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def wait_for_client_to_leave(self):
        self.connection.settimeout(WAIT_FOR_CLIENT_S)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass


def make_handler(stack):
    return HttpTestHandler


def main() -> int:
    parser = argparse.ArgumentParser(description="HTTPS test service for the shell's HTTP tests.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ca-dir", type=Path, default=common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR))
    args = parser.parse_args()

    stopping = common.Stopping()

    def watch_stdin():
        while sys.stdin.buffer.read(4096):
            pass
        stopping.set()

    threading.Thread(target=watch_stdin, daemon=True).start()

    stack = common.Stack({}, args.ca_dir, Path("/nonexistent"))
    server = common.start_server(sys.modules[__name__], stack, args.port)
    print(f"httptest ready {common.bound_port(server)}", flush=True)
    while not stopping.wait(0.2):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
