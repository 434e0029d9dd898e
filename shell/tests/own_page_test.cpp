/*
 * Checks which addresses the shell accepts as its own pages and which origin it derives from an
 * address. One table drives a parameterised test, and each row is put through both isOwnPage and
 * originOf. The rows are independent, so a new address needs only a new row with both expected
 * answers.
 */
#include "core/own_page.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

// origin is what originOf must return even for a refused address; it is empty where the address
// has no "//" part, as in about:blank.
struct PageCase {
    const char* address;
    bool own;
    const char* origin;
};

class OwnPage : public testing::TestWithParam<PageCase> { };

TEST_P(OwnPage, OnlyTheShellsOwnPagesAreShown)
{
    EXPECT_EQ(isOwnPage(GetParam().address), GetParam().own) << GetParam().address;
    EXPECT_EQ(originOf(GetParam().address), GetParam().origin) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OwnPage,
    testing::Values(PageCase { "cockpit://localhost/index.html", true, "cockpit://localhost" },
        PageCase { "cockpit://localhost/", true, "cockpit://localhost" }, PageCase { "cockpit://localhost", true, "cockpit://localhost" },
        PageCase { "cockpit://localhost/_app/x.js?v=1#top", true, "cockpit://localhost" },
        // A blank or inline document would leave the window without the page.
        PageCase { "about:blank", false, "" }, PageCase { "about:srcdoc", false, "" }, PageCase { "about:blank#x", false, "" },
        // Other schemes, hosts, ports, users and spellings.
        PageCase { "cockpit://localhost:80/index.html", false, "cockpit://localhost:80" },
        PageCase { "cockpit://user@localhost/", false, "cockpit://localhost" }, PageCase { "cockpit://evil/", false, "cockpit://evil" },
        PageCase { "cockpit://LOCALHOST/", false, "cockpit://LOCALHOST" },
        PageCase { "COCKPIT://localhost/", false, "COCKPIT://localhost" }, PageCase { "https://localhost/", false, "https://localhost" },
        PageCase { "http://127.0.0.1:1420/", false, "http://127.0.0.1:1420" }, PageCase { "file:///etc/passwd", false, "file://" },
        PageCase { "javascript:alert(1)", false, "" }, PageCase { "data:text/html,<p>", false, "" },
        PageCase { "cockpit:index.html", false, "" }, PageCase { "", false, "" }));

}
