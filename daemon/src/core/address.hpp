#pragma once

// Web addresses as the agent reads them and the sessions show them.

#include <string>
#include <string_view>

namespace vellumcord {

// The reserved address of the demo site the daemon serves to its web sessions; "open demo" and
// "go to demo" name it.
inline constexpr std::string_view kDemoUrl = "https://demo.vellumcord.invalid/";

// A web address as the agent opens it: "example.com" becomes "https://example.com". Empty when the
// text is not an http(s) address.
// The word "demo" gives the demo site's address.
std::string normalizeUrl(std::string_view text);

// The host of an address ("https://user@example.com:8443/x" gives "example.com"); empty when none.
std::string hostOf(std::string_view url);

} // namespace vellumcord
