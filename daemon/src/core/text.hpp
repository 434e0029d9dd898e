#pragma once

// Small text helpers shared by the command parser, the agent, the sessions and the protocol.

#include <cctype>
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

}
