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

std::vector<std::string> runSteps(std::optional<std::string> startResult, std::optional<std::string>& outcome)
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
    std::optional<std::string> outcome;
    EXPECT_EQ(runSteps(std::nullopt, outcome), (std::vector<std::string> { "stop daemon", "release id", "start" }));
    EXPECT_FALSE(outcome.has_value());

    EXPECT_EQ(
        runSteps("it ended", outcome), (std::vector<std::string> { "stop daemon", "release id", "start", "reclaim id", "launch daemon" }));
    EXPECT_EQ(outcome, "it ended");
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
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("No such file or directory"), std::string::npos) << *missing;

    // A missing library ends a program at once; so does a cockpit without a display (101).
    auto ended = startCockpitAndAwaitTakeOver(standIn(folder, "exit 101"));
    EXPECT_EQ(ended, "the new cockpit ended with exit code 101 before it took over");

    EXPECT_EQ(startCockpitAndAwaitTakeOver(""), "the cockpit's own path is unknown");
    std::filesystem::remove_all(folder);
}

}
}
