#include "daemon/line_splitter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vellumcord {
namespace {

struct SplitCase {
    char const* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
};

// Test names and failure messages show the case by its name.
void PrintTo(SplitCase const& value, std::ostream* out)
{
    *out << value.name;
}

std::vector<std::string> split(std::vector<std::string> const& reads)
{
    std::vector<std::string> lines;
    auto collect = [&](std::string&& line) { lines.push_back(std::move(line)); };
    LineSplitter splitter;
    for (auto const& bytes : reads)
        splitter.feed(bytes, collect);
    splitter.finish(collect);
    return lines;
}

class LineSplitterTest : public testing::TestWithParam<SplitCase> { };

TEST_P(LineSplitterTest, SplitsAsReceived)
{
    EXPECT_EQ(split(GetParam().reads), GetParam().lines);
}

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
        SplitCase { "NothingReceived", {}, {} }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
