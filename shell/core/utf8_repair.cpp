#include "core/utf8_repair.hpp"

namespace vellumcord {

namespace {
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
}

void appendUtf8Repaired(std::string& out, std::string_view bytes)
{
    out.reserve(out.size() + bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Runs of ASCII, by far the common case, are copied whole.
        std::size_t run = i;
        while (run < size && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        if (run != i) {
            out.append(bytes.substr(i, run - i));
            i = run;
            continue;
        }

        const auto lead = static_cast<unsigned char>(bytes[i]);
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0; // below: overlong
            if (lead == 0xED)
                upper = 0x9F; // above: surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90; // below: overlong
            if (lead == 0xF4)
                upper = 0x8F; // above: beyond U+10FFFF
        } else {
            // A continuation byte with no lead, C0/C1 (always overlong) or F5..FF.
            out.append(replacementCharacter);
            ++i;
            continue;
        }

        std::size_t next = i + 1;
        bool complete = true;
        for (int seen = 0; seen < needed; ++seen, ++next) {
            if (next == size) {
                complete = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(bytes[next]);
            if (byte < lower || byte > upper) {
                complete = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        if (complete)
            out.append(bytes.substr(i, next - i));
        else
            out.append(replacementCharacter); // the byte that broke the sequence is read again
        i = next;
    }
}

}
