/*
 * Turns the command table into MCP tools and runs calls to them against the deck. A call is parsed
 * into a command, given a target session, aimed at an element, put before the clearance gate and
 * then performed; a failure on the way returns an error result instead. The caller's lastDevice
 * outlives the single call: it feeds the choice of target and is updated as calls go through.
 * list_devices skips this path and answers from the deck at once.
 */
#include "mcp/deck_tools.hpp"

#include "agent/agent.hpp"
#include "agent/commands.hpp"
#include "agent/tools.hpp"

#include <cctype>
#include <functional>
#include <optional>

namespace vellumcord {

namespace {

using boost::asio::awaitable;

constexpr std::string_view kListDevices = "list_devices";

// One line of JSON. The replace handler writes U+FFFD for bytes that are not UTF-8, where the
// default handler would throw out of the call.
std::string serialize(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The fields must keep to the output schema in listDevicesTool(), which requires all six of them;
// change the two together.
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

// What every success of these tools carries as structuredContent: an outputSchema is declared
// for them only (a client checks each result against it).
std::optional<Json> outputSchema(CommandKind kind)
{
    switch (kind) {
    case CommandKind::UiTree:
        return Json::parse(
            R"({"type":"object","properties":{"mode":{"type":"string"},"nodeCount":{"type":"integer"},"text":{"type":"string"}},"required":["mode","nodeCount","text"]})");
    case CommandKind::Layout:
    case CommandKind::Tokens:
    case CommandKind::Compare:
    case CommandKind::WaitFor:
        // Promises an object and nothing about its members, which matches the check in resultOf():
        // structuredContent is set there only when the member is an object.
        return Json { { "type", "object" } };
    default:
        return std::nullopt;
    }
}

Json tableTool(const CommandSpec& spec)
{
    Json tool {
        { "name", spec.tool },
        { "description", spec.description },
        { "inputSchema", toolInputSchema(spec) },
    };
    if (auto schema = outputSchema(spec.kind))
        tool["outputSchema"] = std::move(*schema);
    // Stated for every tool: a hint left out reads as destructive and open world.
    tool["annotations"] = Json {
        { "readOnlyHint", spec.hints.readOnly },
        { "destructiveHint", spec.hints.destructive },
        { "openWorldHint", spec.hints.openWorld },
    };
    return tool;
}

std::string capitalized(std::string text)
{
    // toupper() is undefined for negative values, so a char above 0x7f has to pass through
    // unsigned char first.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Says why no target was found, and that nothing was done: call() picks the target before it asks
// for clearance or performs anything, so the agent can correct the call and send it again.
std::string missText(const TargetMiss& miss)
{
    switch (miss.kind) {
    case TargetMiss::Kind::NoSessions:
        return "No live session: start one with boot_web, attach_android or attach_ios. Nothing was done.";
    case TargetMiss::Kind::NoMatch:
        return "No session matches \"" + miss.selector + "\" (list_devices names them). Nothing was done.";
    case TargetMiss::Kind::NotWeb:
        return "navigate works on web sessions only; " + miss.deviceId + " is " + miss.platform + ". Nothing was done.";
    }
    // Reached only by a kind without a case above.
    return "No session to work on. Nothing was done.";
}

// The CallToolResult of a performed action.
Json resultOf(const ActionOutcome& outcome, const Command& command, const std::string& deviceId)
{
    // The value's `kind` names the member that holds the payload, so the branches below go from no
    // payload (ack) through the image to any object found under that name.
    const Json& value = outcome.result.value;
    const std::string summary = actionSummary(command, deviceId);
    if (!outcome.result.ok()) {
        const Json& error = value.value("error", Json::object());
        // Defaults keep the sentence whole when the error lacks a part: with neither code nor
        // message it ends "failed (error): the action failed".
        std::string text = capitalized(summary) + " failed (" + error.value("code", std::string("error"))
            + "): " + error.value("message", std::string("the action failed"));
        if (error.contains("reason") && error["reason"].is_string())
            text += " — " + error["reason"].get<std::string>();
        return textResult(text, true);
    }
    // What the agent is told names the session it acted on.
    std::string report = outcome.report.empty() ? capitalized(summary) + ": done." : outcome.report;
    // A report "tapped" about web-1 becomes "web-1: tapped"; one that already contains the id
    // stays as it is.
    if (report.find(deviceId) == std::string::npos)
        report = deviceId + ": " + report;
    const std::string kind = value.value("kind", std::string());
    if (kind == "ack")
        return textResult(report);
    if (kind == "image") {
        const Json& image = value.value("image", Json::object());
        // With no new picture to send, the report alone is the answer.
        if (image.value("unchanged", false) || !image.contains("base64"))
            return textResult(report);
        Json content = Json::array();
        content.push_back({ { "type", "image" }, { "data", image["base64"] }, { "mimeType", "image/jpeg" } });
        content.push_back({ { "type", "text" }, { "text", "Screenshot of " + deviceId + ". " + report } });
        return Json { { "content", std::move(content) } };
    }
    // A tree, a layout, tokens, a comparison, a wait: the object itself, and the same JSON as text
    // for clients that read text only.
    auto member = value.find(kind);
    if (member != value.end() && member->is_object()) {
        // textResult() makes the content array with the JSON as its first block; the report is
        // appended as the second.
        Json result = textResult(serialize(*member));
        result["content"].push_back({ { "type", "text" }, { "text", report } });
        result["structuredContent"] = *member;
        return result;
    }
    // A kind without an object of its own name still succeeds, with the report as its only
    // content.
    return textResult(report);
}

} // namespace

Json DeckTools::tools() const
{
    Json tools = Json::array({ listDevicesTool() });
    for (const CommandSpec* spec : toolSpecs())
        tools.push_back(tableTool(*spec));
    return tools;
}

bool DeckTools::offers(std::string_view tool) const
{
    // Has to agree with tools(): McpService turns a name away as an unknown tool when this returns
    // false, and then does not reach call().
    return tool == kListDevices || toolSpec(tool) != nullptr;
}

// The shared pointer is taken by value so that the coroutine's frame keeps the call alive across
// its suspensions, which may last as long as the operator takes to decide.
boost::asio::awaitable<Json> DeckTools::call(std::shared_ptr<ToolCall> call)
{
    if (call->tool() == kListDevices) {
        // The input schema allows no properties, so even one argument is refused.
        if (!call->arguments().empty())
            co_return textResult("Invalid arguments: list_devices takes none.", true);
        co_return listDevices();
    }
    auto command = commandFromArguments(call->tool(), call->arguments());
    if (!command)
        co_return textResult("Invalid arguments: " + command.error() + ". Nothing was done.", true);
    const CommandSpec& spec = specOf(command->kind);
    McpCaller& caller = call->caller();
    auto target = targetDevice(m_deck, *command, caller.lastDevice);
    if (!target)
        co_return textResult(missText(target.error()), true);
    // Settled before the wait for clearance: another call of this session may move lastDevice
    // meanwhile, but this one still acts on the session its card names.
    const std::string deviceId = *target;
    // Moved before clearance, so a denied call changes the default target too. A command that
    // starts a session is left out here, because that session does not exist yet; it is handled
    // after the action.
    if (spec.target == CommandTarget::Session || spec.target == CommandTarget::WebSession)
        caller.lastDevice = deviceId;

    // An aimed call names the element it aims at on its card, as the tree names it; a reference
    // gone stale or a name several elements share fails here, before any card.
    Command aimed = *command;
    // Holds references to the caller and to deviceId, a local of this coroutine; both uses fall
    // within its lifetime.
    std::function<std::string(const Command&)> summaryOf
        = [&caller, &deviceId](const Command& c) { return agentSummary(caller.clientName, c, deviceId); };
    // The refusal is wrapped as an outcome without a report, so that resultOf() words it like a
    // failed action.
    if (auto refused = co_await m_gate.aimAt(aimed, deviceId, summaryOf))
        co_return resultOf(ActionOutcome { std::move(*refused), {} }, aimed, deviceId);

    // The card shows exactly this call, and it is this command that runs once cleared.
    ClearanceAsk ask;
    ask.action = { std::string(actionType(aimed.kind)), deviceId };
    ask.summary = summaryOf(aimed);
    // A call that needs clearance while no operator is connected comes back with the NoOperator
    // verdict handled below.
    ask.whenNoOperator = WhenNoOperator::Fail;
    // Runs once the request is held. Marking the call as waiting is what starts McpService's
    // progress notifications, and the cancel hook withdraws the request, so a cancelled call does
    // not leave its card behind.
    ask.onHeld = [this, call](const std::string& requestId) -> boost::asio::awaitable<void> {
        call->waitingForClearance(true);
        call->onCancel([this, requestId] { m_gate.withdraw(requestId); });
        co_return;
    };
    ClearanceOutcome clearance = co_await m_gate.clear(ask);
    // Ends the waiting state whatever the verdict, which lets McpService stop its progress timer.
    call->waitingForClearance(false);
    switch (clearance.verdict) {
    case ClearanceVerdict::NotHeld:
    case ClearanceVerdict::Approved:
        break;
    case ClearanceVerdict::NoOperator:
        co_return textResult("Nobody is at the cockpit to clear " + ask.summary
                + ": the operator's page is not connected. Open the Vellumcord cockpit, then call again. Nothing was done.",
            true);
    case ClearanceVerdict::Cancelled:
        co_return textResult("Cancelled before the operator decided. Nothing was done.", true);
    case ClearanceVerdict::Denied:
    // A request that ran out of time is reported as a denial; the reason, if one was given, tells
    // them apart.
    case ClearanceVerdict::TimedOut: {
        std::string text = "The operator denied " + ask.summary + ". Nothing was done.";
        if (clearance.reason && !clearance.reason->empty())
            text += " Reason: " + *clearance.reason;
        co_return textResult(text, true);
    }
    }
    // The cancel may have come after the verdict or without a clearance held. This is the last
    // check before the action: later on a cancel no longer stops this function, and McpService
    // drops the result of a call it has finished.
    if (call->cancelled())
        co_return textResult("Cancelled. Nothing was done.", true);

    ActionOutcome outcome = co_await m_gate.perform(aimed, deviceId, ask.summary, clearance.gated());
    // A session this call started is the one its next calls go to.
    if (spec.target == CommandTarget::NewSession && m_deck.find(deviceId))
        caller.lastDevice = deviceId;
    co_return resultOf(outcome, aimed, deviceId);
}

Json DeckTools::listDevices() const
{
    Json devices = Json::array();
    for (const auto& device : m_deck.deviceInfos())
        devices.push_back(deviceJson(device));
    // The array is wrapped in an object because structuredContent has to be one; an empty deck
    // gives {"devices":[]}.
    Json structured { { "devices", std::move(devices) } };
    // Serialized first, since the next step moves `structured` away.
    Json result = textResult(serialize(structured));
    result["structuredContent"] = std::move(structured);
    return result;
}

} // namespace vellumcord
