/*
 * Judges the headers and the raw body text of MCP requests before anything acts on them. The
 * functions keep no state and work on the text they are given, so they can be called in any order.
 * Media types are lowered and stripped of parameters in one place, which the Accept check shares.
 */
#include "mcp/http_rules.hpp"

#include <algorithm>
#include <cctype>

namespace vellumcord {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool isLoopbackHost(std::string_view host, uint16_t port)
{
    const std::string suffix = ":" + std::to_string(port);
    const std::string named = lower(host);
    // The port is required: with port 7000, "LOCALHOST:7000" passes and plain "localhost" does
    // not.
    return named == "127.0.0.1" + suffix || named == "localhost" + suffix || named == "[::1]" + suffix;
}

bool isOwnOrigin(std::string_view origin, uint16_t port)
{
    const std::string suffix = ":" + std::to_string(port);
    // Compared as it stands, since browsers send scheme and host in lower case.
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

std::string mediaType(std::string_view value)
{
    // Without a ';' find() gives npos and the whole value is taken. " Text/HTML ; q=1" becomes
    // "text/html".
    return lower(trim(value.substr(0, value.find(';'))));
}

bool accepts(std::string_view accept, std::string_view wanted)
{
    std::string_view family = wanted.substr(0, wanted.find('/'));
    // Takes one range per round up to the next comma; an empty field admits nothing.
    while (!accept.empty()) {
        auto comma = accept.find(',');
        std::string range = mediaType(accept.substr(0, comma));
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        if (range == wanted || range == "*/*" || range == std::string(family) + "/*")
            return true;
    }
    return false;
}

size_t nestingDepth(std::string_view text)
{
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard above keeps a stray closer from wrapping the unsigned depth. For
            // {"a":["[",1]} the result is 2, as the quoted bracket is skipped.
            --depth;
        }
    }
    return deepest;
}

} // namespace vellumcord
