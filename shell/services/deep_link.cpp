#include "services/deep_link.hpp"

#include "core/origins.hpp"
#include "core/url.hpp"

#include <algorithm>

namespace vellumcord {

void declareDeepLinks(OperationTable& operations, std::vector<std::string> startupDeepLinks)
{
    operations.declare({
        .service = "deep-link",
        .name = "get_current",
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        // Written once before the event loop starts, read-only afterwards.
        .run =
            [startup = std::move(startupDeepLinks)](Call call) {
                if (startup.empty())
                    call.complete.succeed(nullptr);
                else
                    call.complete.succeed(startup);
            },
    });
}

bool isDeepLinkAddress(std::string_view text)
{
    auto url = parseAbsoluteUrl(text);
    return url && equalsIgnoringAsciiCase(url->scheme, deepLinkScheme);
}

void announceDeepLinks(EventHub& events, std::vector<std::string> addresses)
{
    std::erase_if(addresses, [](const std::string& address) { return !isDeepLinkAddress(address); });
    if (!addresses.empty())
        events.emit(std::string(deepLinkEvent), std::move(addresses), Unheard::KeepForFirstListener);
}

}
