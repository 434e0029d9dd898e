#include "core/utf8_repair.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vellumcord {
namespace {

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct RepairCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const RepairCase& value, std::ostream* out)
{
    *out << value.name;
}

class Utf8RepairTest : public testing::TestWithParam<RepairCase> { };

TEST_P(Utf8RepairTest, ReplacesEachMaximalInvalidSubpart)
{
    EXPECT_EQ(repairUtf8(GetParam().input), GetParam().expected);
}

// Expected values follow the WHATWG "utf-8" decoder (one U+FFFD per maximal subpart).
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8RepairTest,
    testing::Values(RepairCase { "Ascii", "plain text\r\n", "plain text\r\n" },
        RepairCase { "ValidTwoThreeFour", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
            "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF" },
        RepairCase { "LoneContinuation", "a\x80z", "a" + R + "z" }, RepairCase { "TwoContinuations", "\x80\xBF", R + R },
        RepairCase { "OverlongTwoByte", "\xC0\xAF", R + R }, RepairCase { "OverlongC1", "\xC1\x81", R + R },
        RepairCase { "OverlongThreeByte", "\xE0\x80\xAF", R + R + R }, RepairCase { "OverlongFourByte", "\xF0\x8F\xBF\xBF", R + R + R + R },
        RepairCase { "Surrogate", "\xED\xA0\x80", R + R + R }, RepairCase { "AboveMaximum", "\xF4\x90\x80\x80", R + R + R + R },
        RepairCase { "LeadF5", "\xF5\x80\x80\x80", R + R + R + R }, RepairCase { "ByteFF", "x\xFFy", "x" + R + "y" },
        RepairCase { "TruncatedTwoAtEnd", "a\xC3", "a" + R }, RepairCase { "TruncatedThreeAtEnd", "\xE2\x82", R },
        RepairCase { "TruncatedFourAtEnd", "\xF0\x9F\x98", R },
        RepairCase { "TruncatedThenAscii",
            "\xE2\x82"
            "A",
            R + "A" },
        RepairCase { "TruncatedFourThenNewline", "\xF0\x9F\x98\n", R + "\n" },
        RepairCase { "BadSecondByteIsReadAgain", "\xE2\x28\xA1", R + "(" + R },
        RepairCase { "TruncatedThenValid", "\xE2\x82\xC3\xA9", R + "\xC3\xA9" }, RepairCase { "Empty", "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Repair, AppendsAfterExistingText)
{
    std::string out = "[daemon] ";
    appendUtf8Repaired(out, "bad \xFF\n");
    EXPECT_EQ(out, "[daemon] bad " + R + "\n");
}

}
}
