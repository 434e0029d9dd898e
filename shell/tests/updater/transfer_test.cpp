// The updater's transfers on redirects: credentials go only to the origin they were given for.

#include "support.hpp"
#include "updater/transfer.hpp"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

namespace vellumcord::updater {
namespace {

using namespace testing;

// Whether a request head carries an Authorization field.
bool carriesAuthorization(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("\r\nauthorization:") != std::string::npos;
}

TEST(UpdaterTransfers, CredentialsFollowARedirectOnlyToTheSameOrigin)
{
    LoopbackServer first;
    LoopbackServer otherPort; // the same host, another port: another origin
    TransferOptions options;
    options.allowPlainHttp = true;
    struct Case {
        std::string name;
        LoopbackServer& target;
        bool keepsCredentials;
    };
    for (const auto& c : { Case { "same origin", first, true }, Case { "another port", otherPort, false } }) {
        SCOPED_TRACE(c.name);
        const auto moved = "/moved-" + c.name.substr(0, c.name.find(' '));
        const auto path = "/latest-" + c.name.substr(0, c.name.find(' ')) + ".json";
        c.target.route(path, Route { .body = "{}" });
        first.route(moved, Route { .status = 302, .location = c.target.url(path) });
        // Credentials in the address become an Authorization field (Basic) on the first request.
        auto withCredentials = first.url(moved).replace(0, 7, "http://operator:secret@");
        auto text = fetchText(withCredentials, options);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text.value(), "{}");
        ASSERT_EQ(first.requestsFor(moved).size(), 1u);
        EXPECT_TRUE(carriesAuthorization(first.requestsFor(moved).back()));
        ASSERT_EQ(c.target.requestsFor(path).size(), 1u);
        EXPECT_EQ(carriesAuthorization(c.target.requestsFor(path).back()), c.keepsCredentials) << c.target.requestsFor(path).back();
    }
}

}
}
