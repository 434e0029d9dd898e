// The package unpacker on its own: which entry names it accepts, where it writes them, and the
// limits on entries and size. Every case unpacks into a folder inside a scratch folder and checks
// the whole scratch folder afterwards, so a write beside the destination shows.

#include "support.hpp"
#include "updater/archive.hpp"

#include <gtest/gtest.h>

namespace vellumcord::updater {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct NameCase {
    std::string label;
    std::string name;
    std::string writtenAs; // the file's path under the destination; empty: the entry is refused
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

class ArchiveNames : public ::testing::TestWithParam<NameCase> { };

// Every regular file under `root`, as a path relative to it.
std::vector<std::string> filesUnder(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(ArchiveNames, AcceptsOnlyNamesInsideTheDestination)
{
    ScratchFolder scratch;
    const auto destination = scratch.path() / "outer" / "app";
    fs::create_directories(destination);
    const auto archive = scratch.path() / "package.tar.gz";
    writeTarGz(archive, { { "./", "", '5', 0755 }, { GetParam().name, "payload" } });

    auto unpacked = unpackArchive(archive, destination);
    if (GetParam().writtenAs.empty()) {
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().message.find("lies outside the application folder"), std::string::npos) << unpacked.error().message;
        EXPECT_EQ(filesUnder(scratch.path() / "outer"), std::vector<std::string> {});
    } else {
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        EXPECT_EQ(filesUnder(scratch.path() / "outer"), std::vector<std::string> { "app/" + GetParam().writtenAs });
        EXPECT_EQ(readFile(destination / GetParam().writtenAs), "payload");
    }
    // Nothing beside the destination either, nor at an absolute name.
    std::vector<std::string> everything { "package.tar.gz" };
    if (!GetParam().writtenAs.empty())
        everything.insert(everything.begin(), "outer/app/" + GetParam().writtenAs);
    EXPECT_EQ(filesUnder(scratch.path()), everything);
    EXPECT_FALSE(fs::exists("/tmp/vellumcord-absolute-entry"));
}

INSTANTIATE_TEST_SUITE_P(Tar, ArchiveNames,
    ::testing::Values(NameCase { "plain", "a/file", "a/file" }, NameCase { "dot_inside", "a/./b", "a/b" },
        NameCase { "leading_dot", "./a/b/file", "a/b/file" }, NameCase { "doubled_slashes", "a//file", "a/file" },
        NameCase { "dot_dot_inside", "a/../../x", "" }, NameCase { "dot_dot_deeper", "a/b/../../../x", "" },
        NameCase { "leading_dot_dot", "../../x", "" }, NameCase { "dot_dot_alone", "..", "" },
        NameCase { "trailing_dot_dot", "a/b/..", "" }, NameCase { "dot_dot_that_stays_inside", "./a/..", "" },
        NameCase { "absolute", "/tmp/vellumcord-absolute-entry", "" },
        // The name field ends at its first NUL, as in every tar reader: what follows is not a path.
        NameCase { "nul_inside", std::string("file\0/../../x", 13), "file" }),
    [](const auto& info) { return info.param.label; });

TEST(ArchiveLimits, RefusesMoreEntriesOrBytesThanTheLimitsAllow)
{
    ScratchFolder scratch;
    const auto archive = scratch.path() / "package.tar.gz";
    writeTarGz(archive, { { "./", "", '5', 0755 }, { "one", std::string(1000, '1') }, { "two", std::string(1000, '2') } });

    struct Case {
        UnpackLimits limits;
        std::string error; // empty: it unpacks
    };
    for (const auto& c : std::initializer_list<Case> {
             { { .entries = 3, .bytes = 2000 }, "" },
             { { .entries = 2, .bytes = 2000 }, "more than 2 entries" },
             { { .entries = 3, .bytes = 1999 }, "unpacks to more than" },
         }) {
        SCOPED_TRACE(c.error.empty() ? "within the limits" : c.error);
        const auto destination = scratch.path() / ("app-" + std::to_string(c.limits.entries) + "-" + std::to_string(c.limits.bytes));
        fs::create_directory(destination);
        auto unpacked = unpackArchive(archive, destination, c.limits);
        if (c.error.empty()) {
            EXPECT_TRUE(unpacked) << unpacked.error().message;
            EXPECT_EQ(filesUnder(destination), (std::vector<std::string> { "one", "two" }));
        } else {
            ASSERT_FALSE(unpacked);
            EXPECT_NE(unpacked.error().message.find(c.error), std::string::npos) << unpacked.error().message;
            EXPECT_EQ(fs::exists(destination / "two"), false);
        }
    }
}

}
}
