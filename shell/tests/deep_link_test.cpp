#include "app/deep_link.hpp"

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

}
