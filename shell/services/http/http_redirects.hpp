#pragma once

// Redirects, which the shell follows itself (never libcurl), so that every hop's address is checked.

#include "services/http/http_request.hpp"

#include <optional>
#include <string>

namespace vellumcord {

// 301, 302, 303, 307 and 308.
bool isRedirect(long status);

// The absolute address a redirect's Location names, resolved against the address that answered.
std::optional<std::string> resolveLocation(const std::string& base, const HttpHeaders& headers);

// The request for the next hop of a redirect from `request` with `status` to the absolute address
// `location`, as browsers build it: 303 (and 301/302 after a POST) become a GET without body, and
// the Authorization field goes on only to the same origin (scheme, host and port).
HttpRequest redirectedRequest(HttpRequest request, long status, const std::string& location);

}
