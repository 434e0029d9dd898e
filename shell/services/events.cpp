#include "services/events.hpp"

namespace vellumcord {

namespace {

// Event names are short texts such as "deep-link://new-url".
constexpr std::size_t maxEventNameLength = 128;

std::string eventName(const nlohmann::json& args, std::string_view operation)
{
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()
        || event->get_ref<const std::string&>().size() > maxEventNameLength)
        throw std::invalid_argument("event." + std::string(operation) + " needs an event name");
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
                events.listen(eventName(call.args, "listen"));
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
                events.unlisten(eventName(call.args, "unlisten"));
                call.complete.succeed();
            },
    });
}

}
