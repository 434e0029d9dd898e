#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

// An absolute address split into its parts, exactly as written: nothing is decoded, lower-cased
// or otherwise normalised, so that a check over these parts checks what the caller sent.
struct ParsedUrl {
    std::string scheme;              // without the ':'
    bool hasAuthority { false };     // "//" followed the scheme
    bool hasUserinfo { false };      // an '@' in the authority
    std::string host;                // without brackets for IPv6 literals' content kept as written
    std::optional<std::string> port; // digits after the host's ':', when present (may be empty)
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Parses an absolute address (scheme ':' ...). Nothing when it has no valid scheme, or holds a
// space, a control character or a byte outside ASCII.
std::optional<ParsedUrl> parseAbsoluteUrl(std::string_view text);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}
