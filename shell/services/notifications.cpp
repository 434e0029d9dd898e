#include "services/notifications.hpp"

#include "platform/desktop.hpp"
#include "services/arguments.hpp"

namespace vellumcord {

namespace {

// A text argument that may be absent or null (an empty text then).
Result<std::string> optionalText(const Call& call, const char* name, std::string_view operation)
{
    const auto value = call.args.find(name);
    if (value == call.args.end() || value->is_null())
        return std::string();
    if (!value->is_string())
        return fail(std::string(operation) + ": '" + name + "' must be a text");
    return value->get<std::string>();
}

}

std::string escapeNotificationMarkup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void declareNotifications(OperationTable& operations)
{
    operations.declare({
        .service = "notification",
        .name = "notify",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [](Call call) {
                const auto id = textArgument(call, "id", "notification.notify");
                const auto title = textArgument(call, "title", "notification.notify");
                const auto body = optionalText(call, "body", "notification.notify");
                if (const auto* refusal = firstRefusal(id, title, body))
                    return call.complete.fail(*refusal);
                // The title is plain text on every server; the body is markup on some.
                platform::sendNotification(*id, *title, escapeNotificationMarkup(*body));
                call.complete.succeed();
            },
    });
    operations.declare({
        .service = "notification",
        .name = "withdraw",
        .runsOn = RunsOn::MainThread,
        .scope = AddressScope::None,
        .run =
            [](Call call) {
                const auto id = textArgument(call, "id", "notification.withdraw");
                if (!id)
                    return call.complete.fail(id.error());
                platform::withdrawNotification(*id);
                call.complete.succeed();
            },
    });
}

}
