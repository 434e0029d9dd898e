/*
 * Checks how LineSplitter turns a series of byte reads into lines. Most tests are rows of a table:
 * split feeds each read to a fresh splitter in order, calls finish, and returns the lines in the
 * order the callback received them. The rows cover terminators that fall across reads, a "\r" with
 * no "\n" after it, and lines above the length limit. A last test feeds 8 MiB of "\r"-ended lines
 * and bounds the number of bytes examined.
 */
#include "core/line_splitter.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vellumcord {
namespace {

struct SplitCase {
    const char* name;
    // Each string is one feed call, so where the strings divide is part of the case: "a\r"
    // followed by "\n" tests something other than "a\r\n".
    std::vector<std::string> reads;
    // A piece cut from a longer line is shown with "<cut>" after it.
    std::vector<std::string> lines;
    std::size_t limit { longestLinePiece };
};

// Test names and failure messages show the case by its name.
void PrintTo(const SplitCase& value, std::ostream* out)
{
    *out << value.name;
}

std::vector<std::string> split(const std::vector<std::string>& reads, std::size_t limit = longestLinePiece)
{
    std::vector<std::string> lines;
    auto collect = [&](std::string&& line, LineEnd end) { lines.push_back(end == LineEnd::Cut ? line + "<cut>" : line); };
    LineSplitter splitter(limit);
    for (const auto& bytes : reads)
        splitter.feed(bytes, collect);
    // Hands over what is still held at the end, such as "tail" with no terminator or "tail\r"
    // waiting for a possible "\n".
    splitter.finish(collect);
    return lines;
}

class LineSplitterTest : public testing::TestWithParam<SplitCase> { };

TEST_P(LineSplitterTest, SplitsAsReceived)
{
    EXPECT_EQ(split(GetParam().reads, GetParam().limit), GetParam().lines);
}

// A "\r" ends a line only if no "\n" follows it in the same read, and a "\r" that is the last byte
// is held for the next read. In "a\nb\rc\r" then "\nd", the "\n" ends "a\n", "b\r" ends by itself,
// "c\r" is held and becomes "c\r\n", and finish delivers "d". With limit 4, "ab" plus a three-byte
// character makes 5 bytes, so the cut falls after "ab".
INSTANTIATE_TEST_SUITE_P(Reads, LineSplitterTest,
    testing::Values(SplitCase { "LineFeedEndsALine", { "one\ntwo\n" }, { "one\n", "two\n" } },
        SplitCase { "EmptyLinesKept", { "a\n\n" }, { "a\n", "\n" } }, SplitCase { "CrLfInOneRead", { "done\r\n" }, { "done\r\n" } },
        SplitCase { "CrLfSplitAcrossReads", { "done\r", "\nnext\n" }, { "done\r\n", "next\n" } },
        SplitCase { "HeldCrFollowedByText", { "50%\r", "60%\n" }, { "50%\r", "60%\n" } },
        SplitCase { "HeldCrFollowedByCr", { "a\r", "\r\n" }, { "a\r", "\r\n" } },
        SplitCase { "EmptyReadKeepsCrHeld", { "a\r", "", "\n" }, { "a\r\n" } },
        SplitCase { "CrBeforeAReceivedLfDoesNotEnd", { "50%\r60%\n" }, { "50%\r60%\n" } },
        SplitCase { "CrWithNoLfReceivedEnds", { "50%\r60%" }, { "50%\r", "60%" } },
        SplitCase { "CrAfterTheLastLfEnds", { "a\nb\rc\r", "\nd" }, { "a\n", "b\r", "c\r\n", "d" } },
        SplitCase { "CrEndsFragmentFromEarlierRead", { "abc", "\rdef" }, { "abc\r", "def" } },
        SplitCase { "LineAcrossManyReads", { "par", "tial li", "ne\n" }, { "partial line\n" } },
        SplitCase { "LastFragmentAtEnd", { "tail" }, { "tail" } }, SplitCase { "HeldCrAtEnd", { "tail\r" }, { "tail\r" } },
        SplitCase { "BytesKeptAsTheyAre", { std::string("\xff\0z\n", 4) }, { std::string("\xff\0z\n", 4) } },
        SplitCase { "NothingReceived", {}, {} },
        // Lines longer than the limit (4 bytes here) are handed on in pieces; the terminator does not count.
        SplitCase { "LongLineCutIntoPieces", { "abcdefghij\n" }, { "abcd<cut>", "efgh<cut>", "ij\n" }, 4 },
        SplitCase { "LineOfExactlyTheLimitIsWhole", { "abcd\r\n" }, { "abcd\r\n" }, 4 },
        SplitCase { "LongLineAcrossReads", { "ab", "cdef", "g\r", "\n" }, { "abcd<cut>", "efg\r\n" }, 4 },
        SplitCase { "LongFragmentWithoutTerminator", { "abcdef" }, { "abcd<cut>", "ef" }, 4 },
        SplitCase { "CharacterStraddlingTheLimitMovesWhole",
            { "ab\xE2\x82\xAC"
              "cd\n" },
            { "ab<cut>",
                "\xE2\x82\xAC"
                "c<cut>",
                "d\n" },
            4 },
        SplitCase { "NotUtf8IsCutAtTheLimit", { "\x80\x80\x80\x80\x80\x80\n" }, { "\x80\x80\x80\x80<cut>", "\x80\x80\n" }, 4 },
        SplitCase { "RealLimitWithATwoByteCharacterAcrossIt", { std::string(longestLinePiece - 1, 'a') + "\xC3\xA9tail\n" },
            { std::string(longestLinePiece - 1, 'a') + "<cut>", "\xC3\xA9tail\n" } }),
    [](const auto& info) { return std::string(info.param.name); });

// A progress display writes lines ended only by "\r", megabytes of them: every byte is looked at a
// bounded number of times, however the reads fall, so the work grows with the bytes, not their square.
TEST(LineSplitter, StreamEndedOnlyByCarriageReturnsIsSplitInLinearWork)
{
    struct Stream {
        const char* name;
        std::string unit;
    };
    for (const auto& stream : { Stream { "progress", "progress 42%\r" }, Stream { "bare", "\r" } }) {
        // Rounded down to whole units so that no partial line remains: 8388608 / 13 is 645277 for
        // "progress 42%\r", which gives 8388601 bytes.
        const std::size_t total = 8u * 1024 * 1024 / stream.unit.size() * stream.unit.size();
        std::string bytes;
        bytes.reserve(total);
        while (bytes.size() < total)
            bytes += stream.unit;
        LineSplitter splitter;
        std::size_t lines = 0;
        auto count = [&](std::string&& line, LineEnd) {
            EXPECT_EQ(line, stream.unit);
            ++lines;
        };
        // 64 KiB is not a multiple of 13, so reads end inside a progress line; in the bare stream
        // each read ends on a "\r" that has to be held. substr shortens the last read by itself.
        for (std::size_t offset = 0; offset < bytes.size(); offset += 64 * 1024)
            splitter.feed(std::string_view(bytes).substr(offset, 64 * 1024), count);
        splitter.finish(count);
        EXPECT_EQ(lines, total / stream.unit.size()) << stream.name;
        // Two looks per byte on average are allowed. Rescanning the rest of a read for "\n" after
        // every "\r" would go far beyond that.
        EXPECT_LE(splitter.bytesExamined(), 2 * total) << stream.name;
    }
}

}
}
