#include "mcp/deck_tools.hpp"

namespace vellumcord {

namespace {

constexpr std::string_view kListDevices = "list_devices";

std::string serialize(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json deviceJson(const DeviceInfo& device)
{
    return Json {
        { "id", device.id },
        { "name", device.name },
        { "platform", device.platform },
        { "flutter", device.flutter },
        { "viewport", { { "width", device.viewport.width }, { "height", device.viewport.height } } },
        { "devicePixelRatio", device.devicePixelRatio },
    };
}

Json listDevicesTool()
{
    Json device = Json::parse(R"({
        "type": "object",
        "properties": {
            "id": { "type": "string", "description": "the session's id, as tools take it in `device`" },
            "name": { "type": "string" },
            "platform": { "type": "string", "enum": ["web", "android", "ios"] },
            "flutter": { "type": "boolean" },
            "viewport": {
                "type": "object",
                "properties": { "width": { "type": "number" }, "height": { "type": "number" } },
                "required": ["width", "height"]
            },
            "devicePixelRatio": { "type": "number" }
        },
        "required": ["id", "name", "platform", "flutter", "viewport", "devicePixelRatio"]
    })");
    return Json {
        { "name", kListDevices },
        { "title", "List devices" },
        { "description", "Lists the live device sessions (web pages and simulated phones), oldest first, with their ids." },
        { "inputSchema", { { "type", "object" }, { "properties", Json::object() }, { "additionalProperties", false } } },
        { "outputSchema",
            { { "type", "object" }, { "properties", { { "devices", { { "type", "array" }, { "items", std::move(device) } } } } },
                { "required", Json::array({ "devices" }) } } },
        { "annotations",
            { { "readOnlyHint", true }, { "destructiveHint", false }, { "idempotentHint", true }, { "openWorldHint", false } } },
    };
}

} // namespace

Json DeckTools::tools() const
{
    return Json::array({ listDevicesTool() });
}

bool DeckTools::offers(std::string_view tool) const
{
    return tool == kListDevices;
}

boost::asio::awaitable<Json> DeckTools::call(std::shared_ptr<ToolCall> call)
{
    if (!call->arguments().empty())
        co_return textResult("list_devices takes no arguments", true);
    co_return listDevices();
}

Json DeckTools::listDevices() const
{
    Json devices = Json::array();
    for (const auto& device : m_deck.deviceInfos())
        devices.push_back(deviceJson(device));
    Json structured { { "devices", std::move(devices) } };
    Json result = textResult(serialize(structured));
    result["structuredContent"] = std::move(structured);
    return result;
}

} // namespace vellumcord
