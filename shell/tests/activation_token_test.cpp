#include "platform/linux/compat.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vellumcord::gtk::compat {
namespace {

struct TokenCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> adopted;
};

void PrintTo(const TokenCase& value, std::ostream* out)
{
    *out << value.name;
}

class ActivationToken : public testing::TestWithParam<TokenCase> { };

// The start-up environment as the preinit entry gets it: writable strings, a null-terminated array.
TEST_P(ActivationToken, MovesToWhereGtkLooks)
{
    std::vector<std::string> strings = GetParam().environment;
    std::vector<char*> environment;
    for (auto& text : strings)
        environment.push_back(text.data());
    environment.push_back(nullptr);

    adoptActivationToken(environment.data());

    std::vector<std::string> adopted;
    for (char** entry = environment.data(); *entry; ++entry)
        adopted.emplace_back(*entry);
    EXPECT_EQ(adopted, GetParam().adopted);
}

INSTANTIATE_TEST_SUITE_P(Environments, ActivationToken,
    testing::Values(TokenCase { "LaunchersTokenRenamed", { "HOME=/h", "XDG_ACTIVATION_TOKEN=0f55ab2e_TIME0", "LANG=C" },
                        { "HOME=/h", "DESKTOP_STARTUP_ID=0f55ab2e_TIME0", "LANG=C" } },
        TokenCase { "GivenStartupIdKept", { "DESKTOP_STARTUP_ID=x11-id", "XDG_ACTIVATION_TOKEN=t", "LANG=C" },
            { "DESKTOP_STARTUP_ID=x11-id", "LANG=C" } },
        TokenCase { "EmptyTokenDropped", { "XDG_ACTIVATION_TOKEN=", "LANG=C" }, { "LANG=C" } },
        TokenCase {
            "LastEntryDropped", { "LANG=C", "DESKTOP_STARTUP_ID=s", "XDG_ACTIVATION_TOKEN=t" }, { "LANG=C", "DESKTOP_STARTUP_ID=s" } },
        TokenCase { "OtherNamesLeftAlone", { "XDG_ACTIVATION_TOKENS=t", "MY_XDG_ACTIVATION_TOKEN=t" },
            { "XDG_ACTIVATION_TOKENS=t", "MY_XDG_ACTIVATION_TOKEN=t" } },
        TokenCase { "Empty", {}, {} }),
    [](const auto& info) { return std::string(info.param.name); });

}
}
