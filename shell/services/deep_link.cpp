#include "services/deep_link.hpp"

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

void announceDeepLinks(EventHub& events, std::vector<std::string> addresses)
{
    if (!addresses.empty())
        events.emit(std::string(deepLinkEvent), std::move(addresses), Unheard::KeepForFirstListener);
}

}
