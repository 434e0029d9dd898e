"""The update server: the manifest and packages of the dev flavor's `updateManifestUrl`.

    GET /vellumcord-downloads/latest.json          the manifest
    GET /vellumcord-downloads/<file>               a package or its signature

Files come from one folder, read at each request, so a test or a person may refill it while the
stack runs: $VELLUMCORD_DEVSTACK_UPDATES when set, else build/dev/devstack/updates, which
`make package-dev` fills (scripts/package.py --out). Only plain file names directly in that folder
are served; anything else is 404.
"""

from __future__ import annotations

import re
from pathlib import Path
from urllib.parse import urlsplit

import common

NAME = "updates"
ADDRESS_SETTING = "updateManifestUrl"
DEFAULT_DIR = common.REPO_ROOT / "build" / "dev" / "devstack" / "updates"
SAFE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")
PIECE = 64 * 1024


def updates_dir() -> Path:
    return common.env_path("VELLUMCORD_DEVSTACK_UPDATES", DEFAULT_DIR)


def make_handler(stack: common.Stack):
    # The folder the manifest lives in, from the configured address: "/vellumcord-downloads/".
    prefix = urlsplit(stack.config[ADDRESS_SETTING]).path.rsplit("/", 1)[0] + "/"

    class UpdatesHandler(common.JsonHandler):
        def fallback(self, method, path):
            return "serve_file" if method in ("GET", "HEAD") and path.startswith(prefix) else None

        def serve_file(self):
            name = self.route_path[len(prefix) :]
            path = updates_dir() / name
            if not SAFE_NAME.match(name) or ".." in name or not path.is_file():
                self.send_json(404, {"error": "not_found", "error_description": f"no {name} in {updates_dir()}"})
                return
            content_type = "application/json; charset=utf-8" if name.endswith(".json") else "application/octet-stream"
            size = path.stat().st_size
            self.send_response(200)
            self.cors_headers()
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(size))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if self.command == "HEAD":
                return
            with open(path, "rb") as f:
                while piece := f.read(PIECE):
                    self.wfile.write(piece)

    return UpdatesHandler

