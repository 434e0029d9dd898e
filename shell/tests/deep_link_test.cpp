#include "app/deep_link.hpp"
#include "services/deep_link.hpp"
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace vellumcord;

namespace {

struct DeepLinkCase {
    const char* name;
    std::vector<const char*> arguments;
    std::vector<std::string> expected;
};

class StartupDeepLinks : public testing::TestWithParam<DeepLinkCase> { };

TEST_P(StartupDeepLinks, KeepsOnlyASingleVellumcordAddress)
{
    EXPECT_EQ(startupDeepLinks(GetParam().arguments), GetParam().expected);
}

const std::string callback = "vellumcord://callback?code=abc&state=xyz";

INSTANTIATE_TEST_SUITE_P(CommandLines, StartupDeepLinks,
    testing::Values(DeepLinkCase { "OneCallbackAddress", { "vellumcord://callback?code=abc&state=xyz" }, { callback } },
        DeepLinkCase { "ErrorCallback", { "vellumcord://callback?error=access_denied&error_description=No" },
            { "vellumcord://callback?error=access_denied&error_description=No" } },
        DeepLinkCase { "SchemeInCapitals", { "VELLUMCORD://callback" }, { "VELLUMCORD://callback" } },
        DeepLinkCase { "NoArguments", {}, {} },
        DeepLinkCase { "CallbackPlusAnother", { "vellumcord://callback?code=abc&state=xyz", "--verbose" }, {} },
        DeepLinkCase { "AnotherBeforeCallback", { "x", "vellumcord://callback?code=abc" }, {} },
        DeepLinkCase { "AnotherScheme", { "https://auth.vellumcord.com/callback" }, {} },
        DeepLinkCase { "LookalikeScheme", { "vellumcord-evil://callback" }, {} },
        DeepLinkCase { "FilePath", { "/home/operator/project/readme.md" }, {} },
        DeepLinkCase { "WindowsPath", { "C:\\Users\\operator\\file.txt" }, {} },
        DeepLinkCase { "RelativePath", { "vellumcord/callback" }, {} }, DeepLinkCase { "Garbage", { "::::" }, {} },
        DeepLinkCase { "EmptyArgument", { "" }, {} }, DeepLinkCase { "EmbeddedSpace", { "vellumcord://call back" }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// Anything on the session bus can activate the window's "deep-link" action with any text: only
// "vellumcord:" addresses reach the page, and what waits for the page's first listener is bounded.
TEST(AnnouncedDeepLinks, OnlyVellumcordAddressesPassAndAFewDozenWaitForTheFirstListener)
{
    auto gate = MainThreadGate::create([](std::function<void()> task) { task(); });
    EventHub events(gate);
    std::vector<nlohmann::json> delivered;
    events.setSink([&](const std::string& event, const std::string& payload) {
        EXPECT_EQ(event, deepLinkEvent);
        delivered.push_back(nlohmann::json::parse(payload));
    });

    announceDeepLinks(events, { "https://evil.example/", "file:///etc/passwd" });
    announceDeepLinks(events, { "javascript:alert(1)", callback, "not an address" });
    for (int i = 0; i < 100; ++i)
        announceDeepLinks(events, { "vellumcord://callback?code=" + std::to_string(i) });
    events.listen(std::string(deepLinkEvent));

    ASSERT_EQ(delivered.size(), keptEventLimit);
    // The newest are kept: a sign-in's own callback comes last.
    EXPECT_EQ(delivered.front(), nlohmann::json::array({ "vellumcord://callback?code=" + std::to_string(100 - keptEventLimit) }));
    EXPECT_EQ(delivered.back(), nlohmann::json::array({ "vellumcord://callback?code=99" }));

    // While the page listens, a foreign address still never reaches it.
    announceDeepLinks(events, { "https://evil.example/" });
    announceDeepLinks(events, { callback });
    EXPECT_EQ(delivered.size(), keptEventLimit + 1);
    EXPECT_EQ(delivered.back(), nlohmann::json::array({ callback }));
}

}
