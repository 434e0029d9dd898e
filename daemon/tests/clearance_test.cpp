#include "agent/clearance.hpp"

#include <gtest/gtest.h>

#include <tuple>

using namespace vellumcord;

namespace {

TEST(ControlMode, TextRoundTripsAndRejectsOtherSpellings)
{
    for (auto mode : { ControlMode::Manual, ControlMode::CoPilot, ControlMode::AutoPilot })
        EXPECT_EQ(parseMode(modeText(mode)), mode);
    for (auto text : { "Manual", "copilot", "auto", "", "co-pilot " })
        EXPECT_FALSE(parseMode(text).has_value()) << text;
}

using ClearanceCase = std::tuple<const char*, bool, bool, bool>; // action, manual, co-pilot, auto-pilot

class Clearance : public ::testing::TestWithParam<ClearanceCase> { };

TEST_P(Clearance, FollowsTheMode)
{
    auto [action, manual, coPilot, autoPilot] = GetParam();
    EXPECT_EQ(needsClearance(ControlMode::Manual, action), manual) << action;
    EXPECT_EQ(needsClearance(ControlMode::CoPilot, action), coPilot) << action;
    EXPECT_EQ(needsClearance(ControlMode::AutoPilot, action), autoPilot) << action;
}

INSTANTIATE_TEST_SUITE_P(Table, Clearance,
    ::testing::Values(ClearanceCase { "tap", true, true, false }, ClearanceCase { "typeText", true, true, false },
        ClearanceCase { "navigate", true, true, false }, ClearanceCase { "scroll", true, true, false },
        ClearanceCase { "bootWeb", true, true, false }, ClearanceCase { "attachAndroid", true, true, false },
        ClearanceCase { "detach", true, true, false }, ClearanceCase { "screenshot", true, false, false },
        ClearanceCase { "getUiTree", true, false, false }, ClearanceCase { "getLayout", true, false, false },
        ClearanceCase { "getDesignTokens", true, false, false }, ClearanceCase { "compare", true, false, false },
        ClearanceCase { "waitFor", true, false, false }, ClearanceCase { "consoleMessages", true, false, false },
        ClearanceCase { "networkRequests", true, false, false }, ClearanceCase { "uploadFile", true, true, false },
        // Code to run in a page waits for the operator in every mode.
        ClearanceCase { "evaluate", true, true, true },
        // An action this daemon has never heard of is treated as a mutation.
        ClearanceCase { "formatDisk", true, true, false }, ClearanceCase { "Screenshot", true, true, false }));

TEST(Clearance, ASwitchToAutoPilotReleasesAllButCodeToRun)
{
    EXPECT_TRUE(releasedByAutoPilot("tap"));
    EXPECT_TRUE(releasedByAutoPilot("screenshot"));
    EXPECT_TRUE(releasedByAutoPilot("uploadFile"));
    EXPECT_FALSE(releasedByAutoPilot("evaluate"));
}

} // namespace
