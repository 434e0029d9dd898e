#include "core/origins.hpp"
#include "ipc/grants.hpp"
#include "vellumcord/build_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vellumcord;
using nlohmann::json;

namespace {

const std::string_view apiPatterns[] = { "https://api-host/*", "https://auth-host:8443/*" };

struct AddressCase {
    const char* address;
    bool allowed;
};

// A failing case names its address, quoted and escaped ("https://api-host\t/"), not its bytes.
void PrintTo(const AddressCase& value, std::ostream* out)
{
    *out << testing::PrintToString(std::string(value.address)) << (value.allowed ? " (allowed)" : " (refused)");
}

class HttpScope : public testing::TestWithParam<AddressCase> { };

TEST_P(HttpScope, MatchesOnlyTheApiHosts)
{
    EXPECT_EQ(httpAddressAllowed(GetParam().address, apiPatterns), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, HttpScope,
    testing::Values(AddressCase { "https://api-host/api/account/me", true }, AddressCase { "https://api-host/", true },
        AddressCase { "https://api-host", true }, AddressCase { "https://api-host/oauth/token?x=1#f", true },
        AddressCase { "https://auth-host:8443/oauth/token", true },
        // Hostile or merely different addresses: all refused, by the address alone.
        AddressCase { "https://evil.example/", false }, AddressCase { "http://api-host/api/account/me", false },
        AddressCase { "https://api-host@evil.example/", false }, AddressCase { "https://user:pw@api-host/", false },
        AddressCase { "https://api-host.evil.example/", false }, AddressCase { "https://evil.example/api-host/", false },
        AddressCase { "https://API-HOST/", false }, AddressCase { "HTTPS://api-host/", false }, AddressCase { "https://api-host./", false },
        AddressCase { "https://api-host:8443/", false }, AddressCase { "https://api-host:443/", false },
        AddressCase { "https://auth-host/oauth/token", false }, AddressCase { "https://auth-host:8444/oauth/token", false },
        AddressCase { "https://%61pi-host/", false }, AddressCase { "https://api%2Dhost/", false },
        AddressCase { "https://api-host%2eevil.example/", false }, AddressCase { "https://api-host\\@evil.example/", false },
        AddressCase { "https://api-host /", false }, AddressCase { "https://api-host\t/", false }, AddressCase { "wss://api-host/", false },
        AddressCase { "https:api-host/", false }, AddressCase { "//api-host/", false }, AddressCase { "", false },
        AddressCase { "https://[::1]/", false }));

TEST(BrowserScope, AllowsTheFourSchemesOnly)
{
    for (auto address : { "https://vellumcord.com/help", "http://example.com", "mailto:ops@vellumcord.com", "tel:+15551234" })
        EXPECT_TRUE(browserAddressAllowed(address)) << address;
    for (auto address : { "file:///etc/passwd", "javascript:alert(1)", "vellumcord://callback", "data:text/html,x", "/usr/bin/xterm",
             "https://", "ftp://example.com/", "smb://host/share" })
        EXPECT_FALSE(browserAddressAllowed(address)) << address;
}

const CallOrigin ownPage { "main", pageOrigin };

TEST(GrantSet, RefusesWhatIsNotGranted)
{
    const GrantContext context = cockpitGrants();
    struct Call {
        const char* service;
        const char* op;
    };
    const Call refused[] = {
        { "shell", "spawn" },
        { "shell", "execute" },
        { "shell", "open" },
        { "deep-link", "register" },
        { "deep-link", "unregister" },
        { "fs", "read_file" },
        { "fs", "write_file" },
        { "http", "unknown" },
        { "window", "close" },
        { "window", "set_title" },
        { "", "" },
    };
    for (const auto& call : refused) {
        auto granted = checkGrant(context, ownPage, call.service, call.op, json::object());
        ASSERT_FALSE(granted) << call.service << "." << call.op;
        EXPECT_NE(granted.error().message.find("not allowed"), std::string::npos) << granted.error().message;
    }
    for (const auto& call : { Call { "app", "version" }, Call { "deep-link", "get_current" }, Call { "updater", "check" },
             Call { "process", "restart" }, Call { "dialog", "open" }, Call { "event", "listen" } })
        EXPECT_TRUE(checkGrant(context, ownPage, call.service, call.op, json::object())) << call.service << "." << call.op;
}

TEST(GrantSet, AppliesToWindowMainAndTheShellsOriginOnly)
{
    const GrantContext context = cockpitGrants();
    const CallOrigin strangers[] = {
        { "main", "https://evil.example" },
        { "main", "http://localhost" },
        { "main", "cockpit://evil" },
        { "main", "cockpit://localhost:8080" },
        { "main", "(foreign)" },
        { "main", "" },
        { "other", pageOrigin },
        { "", pageOrigin },
    };
    for (const auto& caller : strangers) {
        auto granted = checkGrant(context, caller, "app", "version", json::object());
        ASSERT_FALSE(granted) << caller.window << " " << caller.origin;
        EXPECT_NE(granted.error().message.find("has no grants"), std::string::npos) << granted.error().message;
    }
}

TEST(GrantSet, ChecksTheAddressOfHttpAndOpenCalls)
{
    const GrantContext context = cockpitGrants();
    const std::string authBase = std::string(config::authApiBase);
    const std::string accountBase = std::string(config::accountApiBase);

    EXPECT_TRUE(checkGrant(context, ownPage, "http", "fetch", json { { "url", authBase + "/oauth/token" } }));
    EXPECT_TRUE(checkGrant(context, ownPage, "http", "fetch", json { { "url", accountBase + "/api/account/me" } }));
    for (const auto& args : { json { { "url", "https://evil.example/oauth/token" } }, json { { "url", 42 } }, json::object(), json::array(),
             json { { "url", "http" + authBase.substr(5) + "/oauth/token" } } })
        EXPECT_FALSE(checkGrant(context, ownPage, "http", "fetch", args)) << args.dump();

    EXPECT_TRUE(checkGrant(context, ownPage, "opener", "open_url", json { { "url", "https://vellumcord.com" } }));
    EXPECT_FALSE(checkGrant(context, ownPage, "opener", "open_url", json { { "url", "file:///etc/passwd" } }));
}

TEST(GrantSet, HttpPatternsComeFromTheApiBases)
{
    ASSERT_EQ(std::size(config::httpAllowedPatterns), 2u);
    EXPECT_EQ(config::httpAllowedPatterns[0], "https://" + std::string(config::authApiHost) + "/*");
    EXPECT_EQ(config::httpAllowedPatterns[1], "https://" + std::string(config::accountApiHost) + "/*");
    EXPECT_TRUE(std::string(config::authApiBase).starts_with("https://" + std::string(config::authApiHost)));
    EXPECT_EQ(config::updatePublicKey.size(), 152u);
}

}
