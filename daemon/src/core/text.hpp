#pragma once

// Small text helpers shared by the command parser, the agent, the sessions and the protocol.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vellumcord {

// ASCII lower-casing: byte offsets stay the same, which the command parser relies on.
inline std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string_view trim(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// A text as the daemon quotes it to the operator: “text”.
inline std::string inQuotes(std::string_view text)
{
    return "“" + std::string(text) + "”";
}

// Length of the UTF-8 character starting text[at], or 0 when the bytes there are not one.
inline size_t utf8Length(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Bytes of one text taken from a page (an element's name, an id, a value) that the daemon keeps.
constexpr size_t kPageTextBytes = 1024;

// At most `maxBytes` bytes of `text`, cut on a character boundary and ended with "…" when cut.
inline std::string cutText(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    constexpr std::string_view ellipsis = "…";
    size_t keep = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(text.substr(0, keep)) + std::string(ellipsis);
}

// Text that came from a page, as the daemon shows it in a summary, a reason or a chat reply: line
// breaks, other control characters and the bidirectional controls are written as escapes ("\n",
// "\u202E"), so a page can neither break a row into lines that look like the daemon's own nor turn
// the words around it. Bytes that are not UTF-8 are written as "\xNN".
inline std::string escapedPageText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    auto escape = [&](uint32_t code) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(code));
        out += buffer;
    };
    for (size_t at = 0; at < text.size();) {
        size_t length = utf8Length(text, at);
        if (length == 0) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += buffer;
            ++at;
            continue;
        }
        uint32_t code = static_cast<unsigned char>(text[at]) & (length == 1 ? 0x7F : length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t i = 1; i < length; ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (code == '\n')
            out += "\\n";
        else if (code == '\r')
            out += "\\r";
        else if (code == '\t')
            out += "\\t";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F
            || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
            escape(code);
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

}
