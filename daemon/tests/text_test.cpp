#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

TEST(PageText, IsCutOnACharacterBoundary)
{
    struct Case {
        std::string text;
        size_t maxBytes;
        std::string cut;
    };
    const Case cases[] = {
        { "short", 10, "short" },
        { "exactly10!", 10, "exactly10!" },
        { "abcdefghijkl", 10, "abcdefg…" },
        // "é" is two bytes: a cut that would fall between them keeps the whole character out.
        { "ééééééé", 10, "ééé…" },
        { "aéééééé", 10, "aééé…" },
        // Four-byte characters.
        { "😀😀😀", 10, "😀…" },
    };
    for (const auto& c : cases) {
        std::string cut = cutText(c.text, c.maxBytes);
        EXPECT_EQ(cut, c.cut) << c.text;
        EXPECT_LE(cut.size(), c.maxBytes) << c.text;
    }
}

TEST(PageText, ShowsControlAndBidirectionalCharactersEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        { "Sign in", "Sign in" },
        { "café — “quoted” 😀", "café — “quoted” 😀" },
        { "one\ntwo\r\tthree", "one\\ntwo\\r\\tthree" },
        { "bell\x07 del\x7F", "bell\\u0007 del\\u007F" },
        { "\u202Edesrever\u202C", "\\u202Edesrever\\u202C" },
        { "\u2066isolate\u2069 \u200Fmark\u061C", "\\u2066isolate\\u2069 \\u200Fmark\\u061C" },
        { "line\u2028separator\u0085next", "line\\u2028separator\\u0085next" },
        { "broken \xC3 byte \xFF", "broken \\xC3 byte \\xFF" },
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(escapedPageText(text), shown) << text;
}

} // namespace
