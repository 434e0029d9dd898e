#pragma once

// The demo site: three small pages packaged with the daemon and served to its Chromium sessions at
// the reserved address kDemoUrl through request interception, so they need no network and no port.
// Their texts are fixed; tests lean on them.

#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

struct DemoPage {
    int status = 200;
    std::string_view contentType;
    std::string_view body;
};

// The page for an address under kDemoUrl; nullopt for any other address, a 404 page for an
// unknown path.
std::optional<DemoPage> demoPage(std::string_view url);

} // namespace vellumcord
