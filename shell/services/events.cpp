#include "services/events.hpp"

#include "core/error.hpp"

namespace vellumcord {

namespace {

// Event names are short texts such as "deep-link://new-url".
constexpr std::size_t maxEventNameLength = 128;

Result<std::string> eventName(const nlohmann::json& args, std::string_view operation)
{
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()
        || event->get_ref<const std::string&>().size() > maxEventNameLength)
        return fail("event." + std::string(operation) + " needs an event name");
    return event->get<std::string>();
}

}

void declareEvents(OperationTable& operations, EventHub& events)
{
    operations.declare({
        .service = "event",
        .name = "listen",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [&events](Call call) {
                const auto event = eventName(call.args, "listen");
                if (!event)
                    return call.complete.fail(event.error());
                events.listen(*event);
                call.complete.succeed();
            },
    });
    operations.declare({
        .service = "event",
        .name = "unlisten",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [&events](Call call) {
                const auto event = eventName(call.args, "unlisten");
                if (!event)
                    return call.complete.fail(event.error());
                events.unlisten(*event);
                call.complete.succeed();
            },
    });
}

}
