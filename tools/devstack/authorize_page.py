"""The sign-in service's authorize page for a person's browser, on plain HTTP on loopback.

    GET  /oauth/authorize   the page with "Approve" and "Deny" for the dev operator
    POST /oauth/decision    the page's form; sends the browser to vellumcord://callback

A browser knows nothing of the dev stack's CA, so over TLS this page would open behind a
certificate warning; the token endpoint, which only the cockpit calls, stays on TLS. The codes
the page hands out are the sign-in service's own (one shared set per stack).
"""

from __future__ import annotations

import common
import signin

NAME = "authorize page"
ADDRESS_SETTING = "authorizeUrl"
TLS = False


def make_handler(stack: common.Stack):
    routes = {("GET", "/oauth/authorize"): "authorize", ("POST", "/oauth/decision"): "decision"}
    return type("AuthorizePage", (signin.SignInHandler,), {"grants": signin.grants_of(stack), "routes": routes})
