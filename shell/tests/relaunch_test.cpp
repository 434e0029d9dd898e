// A relaunch that fails leaves the old cockpit in charge: its identifier back, a new daemon, and
// the page told why. The launcher here is the real one with stand-in cockpits (no session bus in
// this test: a new cockpit counts as started once it is still running after a short while).
#include "app/relaunch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellumcord {
namespace {

std::vector<std::string> runSteps(Status startResult, Status& outcome)
{
    std::vector<std::string> steps;
    outcome = relaunchOrRecover({
        .stopDaemon = [&] { steps.push_back("stop daemon"); },
        .releaseApplicationId = [&] { steps.push_back("release id"); },
        .startNewCockpit =
            [&] {
                steps.push_back("start");
                return startResult;
            },
        .reclaimApplicationId = [&] { steps.push_back("reclaim id"); },
        .launchDaemon = [&] { steps.push_back("launch daemon"); },
    });
    return steps;
}

TEST(Relaunch, ATakeOverEndsHereAndAFailureBringsBackTheIdentifierAndANewDaemon)
{
    Status outcome;
    EXPECT_EQ(runSteps(Done {}, outcome), (std::vector<std::string> { "stop daemon", "release id", "start" }));
    EXPECT_TRUE(outcome);

    EXPECT_EQ(runSteps(fail("it ended"), outcome),
        (std::vector<std::string> { "stop daemon", "release id", "start", "reclaim id", "launch daemon" }));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "it ended");
}

std::string standIn(const std::filesystem::path& folder, const std::string& body)
{
    const auto path = folder / "vellumcord-cockpit";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
}

TEST(Relaunch, ANewCockpitThatCannotStartOrEndsAtOnceIsAFailureWithItsReason)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vellumcord-relaunch-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());

    auto missing = startCockpitAndAwaitTakeOver((folder / "absent" / "vellumcord-cockpit").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;

    // A missing library ends a program at once; so does a cockpit without a display (101).
    auto ended = startCockpitAndAwaitTakeOver(standIn(folder, "exit 101"));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "the new cockpit ended with exit code 101 before it took over");

    auto unknown = startCockpitAndAwaitTakeOver("");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "the cockpit's own path is unknown");
    std::filesystem::remove_all(folder);
}

}
}
