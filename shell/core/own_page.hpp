#pragma once

#include <string>
#include <string_view>

namespace vellumcord {

// Which documents the shell shows and which get its bridge. Pure rules on addresses as written;
// the web view code asks them, the table test in shell/tests/own_page_test.cpp pins them.

// "scheme://host[:port]" of an address with an authority; empty otherwise.
std::string originOf(std::string_view address);

// A page file of the shell's own origin ("cockpit://localhost/..."), with no user part or port.
// Navigation to anything else ("about:blank", "about:srcdoc", remote pages, files) is refused in
// every frame: the page needs no other document, and a blank top frame would lose the page.
bool isOwnPage(std::string_view address);

}
