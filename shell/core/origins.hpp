#pragma once

#include <string_view>

namespace vellumcord {

// The shell's private origin: the page files are served on this scheme and host only, and only
// the top frame of a page from it receives the bridge and the grants.
inline constexpr std::string_view pageScheme = "cockpit";
inline constexpr std::string_view pageHost = "localhost";
inline constexpr std::string_view pageOrigin = "cockpit://localhost";

// The deep-link scheme of the cockpit ("vellumcord://callback?...").
inline constexpr std::string_view deepLinkScheme = "vellumcord";

}
