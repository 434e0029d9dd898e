#!/usr/bin/env python3
"""A stand-in for the system browser on machines without a person at them.

    stub_browser.py URL

Registered as the http(s) handler of a private XDG tree, it is what the cockpit's "open in
browser" starts. For the dev stack's authorize page it does what a person would: loads the page
(trusting the dev CA), presses "Approve" (or "Deny" with VELLUMCORD_STUB_BROWSER_DECISION=deny),
and hands the "vellumcord://callback?…" address it is sent to over to the system's handler of the
scheme (gio open), which is the cockpit. Every address it is given is appended to the file named by
VELLUMCORD_STUB_BROWSER_LOG, one line each, so tests can see what was opened.
"""

from __future__ import annotations

import html
import os
import re
import ssl
import subprocess
import sys
import urllib.error
import urllib.request
from pathlib import Path
from urllib.parse import urlencode, urljoin, urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import common  # noqa: E402


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def note(line: str) -> None:
    path = os.environ.get("VELLUMCORD_STUB_BROWSER_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(line + "\n")
    print(f"[stub browser] {line}", file=sys.stderr, flush=True)


def approve(address: str) -> str:
    """Loads the authorize page, submits the decision and answers the callback address."""
    ca_dir = common.env_path("VELLUMCORD_DEVSTACK_CA", common.DEFAULT_CA_DIR)
    context = ssl.create_default_context(cafile=str(ca_dir / "ca.crt"))
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context), NoRedirect())
    with opener.open(address, timeout=60) as response:
        page = response.read().decode("utf-8")
    found = re.search(r'name="request" value="([^"]+)"', page)
    if found is None:
        raise RuntimeError("the authorize page offers no decision")
    decision = os.environ.get("VELLUMCORD_STUB_BROWSER_DECISION", "approve")
    form = urlencode({"request": html.unescape(found.group(1)), "decision": decision}).encode()
    request = urllib.request.Request(urljoin(address, "/oauth/decision"), data=form, method="POST")
    try:
        opener.open(request, timeout=60)
    except urllib.error.HTTPError as reply:
        if reply.code in (302, 303) and reply.headers.get("Location"):
            return reply.headers["Location"]
        raise
    raise RuntimeError("the decision did not send the browser on")


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: stub_browser.py URL", file=sys.stderr)
        return 2
    address = argv[1]
    note(f"open {address}")
    if urlsplit(address).path != "/oauth/authorize":
        return 0
    callback = approve(address)
    note(f"callback {callback}")
    return subprocess.run(["gio", "open", callback], check=False).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
