#pragma once

// The header rules of the MCP endpoint's HTTP requests, as plain functions of their text: which
// Host and Origin are its own, media types and Accept ranges, and how deep a JSON text nests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumcord {

// 127.0.0.1, localhost or [::1] with this port (a page a browser shows may reach 127.0.0.1 under a
// name of its own: DNS rebinding).
bool isLoopbackHost(std::string_view host, uint16_t port);
// http://127.0.0.1 or http://localhost with this port: the endpoint's own pages.
bool isOwnOrigin(std::string_view origin, uint16_t port);

// The media type of a Content-Type or of one Accept range, without parameters, lower case.
std::string mediaType(std::string_view value);
// Whether an Accept field admits `wanted` ("type/subtype"), by name or by a wildcard range.
bool accepts(std::string_view accept, std::string_view wanted);

// How deep arrays and objects nest in a JSON text, strings skipped. Copying a parsed value is
// recursive, so a message nested too deep is refused before it is parsed.
size_t nestingDepth(std::string_view text);

} // namespace vellumcord
