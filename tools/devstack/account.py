"""The account service: "/api/account/me" for the bearer of a valid access token of this run.

    GET /api/account/me   Authorization: Bearer <access token>
                          200 with the account; 401 when the token is missing, expired or unknown
"""

from __future__ import annotations

import common

NAME = "account"
ADDRESS_SETTING = "accountApiBase"


class AccountHandler(common.JsonHandler):
    routes = {("GET", "/api/account/me"): "me"}

    def me(self):
        token = self.bearer_token()
        claims = self.stack.jwt.verify(token) if token else None
        if claims is None or not isinstance(claims.get("email"), str):
            self.send_json(
                401,
                {"error": "invalid_token", "error_description": "The access token is expired or unknown"},
                {"WWW-Authenticate": 'Bearer error="invalid_token"'},
            )
            return
        self.send_json(
            200,
            {
                "id": claims.get("sub", ""),
                "email": claims["email"],
                "firstName": claims.get("given_name"),
                "lastName": claims.get("family_name"),
                "plan": "dev",
            },
        )


def make_handler(stack: common.Stack):
    return AccountHandler
