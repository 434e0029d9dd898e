#include "services/deep_link.hpp"

#include "core/origins.hpp"
#include "core/url.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace vellumcord {

void declareDeepLinks(OperationTable& operations, std::vector<std::string> startupDeepLinks)
{
    // Handed out to the first call only. Every later page life (a reload, a new web process after
    // a crash) asks again, and its callback's one-time sign-in record is spent by then.
    struct Unclaimed {
        std::mutex mutex;
        std::vector<std::string> addresses;
    };
    auto unclaimed = std::make_shared<Unclaimed>();
    unclaimed->addresses = std::move(startupDeepLinks);
    operations.declare({
        .service = "deep-link",
        .name = "get_current",
        .runsOn = RunsOn::Worker,
        .scope = AddressScope::None,
        .run =
            [unclaimed](Call call) {
                std::vector<std::string> startup;
                {
                    std::lock_guard lock(unclaimed->mutex);
                    startup = std::exchange(unclaimed->addresses, {});
                }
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
