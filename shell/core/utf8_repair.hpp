#pragma once

#include <string>
#include <string_view>

namespace vellumcord {

// Appends `bytes` to `out` as UTF-8, with every invalid sequence replaced by U+FFFD: one
// replacement per maximal subpart of an ill-formed sequence, exactly as the WHATWG "utf-8"
// decoder does (so a truncated three-byte sequence becomes one U+FFFD, and a lone continuation
// byte, an overlong form, a surrogate or a code point above U+10FFFF one per offending byte).
void appendUtf8Repaired(std::string& out, std::string_view bytes);

inline std::string repairUtf8(std::string_view bytes)
{
    std::string out;
    appendUtf8Repaired(out, bytes);
    return out;
}

}
