#include "bridge/protocol.hpp"

#include "core/text.hpp"

namespace vellumcord {

namespace {

std::string serialize(const Json& message)
{
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json typed(std::string_view type)
{
    Json message = Json::object();
    message["type"] = type;
    return message;
}

Json deviceJson(const DeviceInfo& device)
{
    Json value = Json::object();
    value["id"] = device.id;
    value["name"] = device.name;
    value["platform"] = device.platform;
    value["flutter"] = device.flutter;
    Json viewport = Json::object();
    viewport["width"] = device.viewport.width;
    viewport["height"] = device.viewport.height;
    value["viewport"] = std::move(viewport);
    value["devicePixelRatio"] = device.devicePixelRatio;
    return value;
}

const Json* stringMember(const Json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &*it;
}

} // namespace

std::optional<ClientMessage> parseClientMessage(std::string_view text)
{
    Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    const Json* type = stringMember(message, "type");
    if (!type)
        return std::nullopt;
    const std::string& name = type->get_ref<const std::string&>();

    if (name == "requestDevices")
        return incoming::RequestDevices {};
    if (name == "disableRelay")
        return incoming::DisableRelay {};
    if (name == "enableRelay") {
        const Json* token = stringMember(message, "token");
        const Json* relayUrl = stringMember(message, "relayUrl");
        if (!token || !relayUrl)
            return std::nullopt;
        return incoming::EnableRelay { token->get<std::string>(), relayUrl->get<std::string>() };
    }
    if (name == "chat") {
        const Json* textMember = stringMember(message, "text");
        if (!textMember)
            return std::nullopt;
        std::string_view body = trim(textMember->get_ref<const std::string&>());
        if (body.empty())
            return std::nullopt;
        incoming::Chat chat { std::string(body), {} };
        // The interface always sends `paths`; a hand-written client may leave it out.
        if (auto paths = message.find("paths"); paths != message.end()) {
            if (!paths->is_array())
                return std::nullopt;
            for (const auto& path : *paths) {
                if (!path.is_string())
                    return std::nullopt;
                chat.paths.push_back(path.get<std::string>());
            }
        }
        return chat;
    }
    if (name == "projectScope") {
        // Too many paths, or one too long to be a path, and the scope is ignored as a whole.
        auto paths = message.find("paths");
        if (paths == message.end() || !paths->is_array() || paths->size() > incoming::kMaxScopePaths)
            return std::nullopt;
        incoming::ProjectScope scope;
        for (const auto& path : *paths) {
            if (!path.is_string() || path.get_ref<const std::string&>().size() > incoming::kMaxScopePathBytes)
                return std::nullopt;
            scope.paths.push_back(path.get<std::string>());
        }
        return scope;
    }
    if (name == "decide") {
        auto decision = message.find("decision");
        if (decision == message.end() || !decision->is_object())
            return std::nullopt;
        const Json* id = stringMember(*decision, "id");
        auto approve = decision->find("approve");
        if (!id || approve == decision->end() || !approve->is_boolean())
            return std::nullopt;
        incoming::Decide decide { id->get<std::string>(), approve->get<bool>(), std::nullopt };
        if (const Json* reason = stringMember(*decision, "reason"))
            decide.reason = reason->get<std::string>();
        return decide;
    }
    if (name == "setMode") {
        const Json* mode = stringMember(message, "mode");
        if (!mode)
            return std::nullopt;
        auto parsed = parseMode(mode->get_ref<const std::string&>());
        if (!parsed)
            return std::nullopt;
        return incoming::SetMode { *parsed };
    }
    if (name == "captureFrame") {
        const Json* device = stringMember(message, "device");
        if (!device)
            return std::nullopt;
        return incoming::CaptureFrame { device->get<std::string>() };
    }
    if (name == "operatorProof") {
        const Json* proof = stringMember(message, "proof");
        if (!proof)
            return std::nullopt;
        return incoming::OperatorProof { proof->get<std::string>() };
    }
    return std::nullopt;
}

namespace outgoing {

std::string hello(std::string_view sessionId, ControlMode mode, const std::optional<std::string>& challenge)
{
    Json message = typed("hello");
    message["sessionId"] = sessionId;
    message["mode"] = modeText(mode);
    if (challenge)
        message["operatorChallenge"] = *challenge;
    message["accepts"] = Json::array({ "projectScope" });
    return serialize(message);
}

std::string operatorAccepted()
{
    return serialize(typed("operatorAccepted"));
}

std::string devices(const std::vector<DeviceInfo>& devices)
{
    Json message = typed("devices");
    Json list = Json::array();
    for (const auto& device : devices)
        list.push_back(deviceJson(device));
    message["devices"] = std::move(list);
    return serialize(message);
}

std::string frame(std::string_view device, const EncodedImage& image)
{
    Json message = typed("frame");
    Json value = Json::object();
    value["device"] = device;
    value["image"] = imageJson(image);
    message["frame"] = std::move(value);
    return serialize(message);
}

std::string modeChanged(ControlMode mode)
{
    Json message = typed("modeChanged");
    message["mode"] = modeText(mode);
    return serialize(message);
}

std::string approvalRequested(const ApprovalRequest& request)
{
    Json message = typed("approvalRequested");
    Json approval = Json::object();
    approval["id"] = request.id;
    approval["action"] = Json { { "type", request.action.type }, { "device", request.action.device } };
    approval["summary"] = request.summary;
    message["approval"] = std::move(approval);
    return serialize(message);
}

std::string approvalResolved(std::string_view id)
{
    Json message = typed("approvalResolved");
    message["id"] = id;
    return serialize(message);
}

std::string actionLogged(const LogEntry& entry)
{
    Json message = typed("actionLogged");
    Json value = Json::object();
    value["id"] = entry.id;
    value["at"] = entry.at;
    value["action"] = Json { { "type", entry.action.type }, { "device", entry.action.device } };
    value["gated"] = entry.gated;
    value["summary"] = entry.summary;
    value["durationMs"] = entry.durationMs;
    value["result"] = entry.result.value;
    message["entry"] = std::move(value);
    return serialize(message);
}

std::string actionLogged(const LogEntry& entry, size_t maxBytes)
{
    std::string message = actionLogged(entry);
    if (message.size() <= maxBytes)
        return message;
    LogEntry fitted = entry;
    // Each round cuts the longest text by what is still over, plus room for escapes; a few rounds
    // settle it, since JSON escaping can only have grown what was cut.
    for (int round = 0; round < 8 && message.size() > maxBytes; ++round) {
        Json* longest = nullptr;
        size_t longestSize = 0;
        std::vector<Json*> pending { &fitted.result.value };
        while (!pending.empty()) {
            Json* value = pending.back();
            pending.pop_back();
            if (value->is_string() && value->get_ref<const std::string&>().size() > longestSize) {
                longest = value;
                longestSize = value->get_ref<const std::string&>().size();
            } else if (value->is_structured()) {
                for (auto& member : *value)
                    pending.push_back(&member);
            }
        }
        size_t over = message.size() - maxBytes + 64;
        if (fitted.summary.size() > longestSize) {
            fitted.summary = cutText(fitted.summary, fitted.summary.size() > over ? fitted.summary.size() - over : 0);
        } else if (longest) {
            *longest = cutText(longest->get_ref<const std::string&>(), longestSize > over ? longestSize - over : 0);
        } else {
            break;
        }
        message = actionLogged(fitted);
    }
    if (message.size() > maxBytes) {
        fitted.summary = cutText(fitted.summary, 256);
        fitted.result = ActionResult::failure({ "browser_error", "the result was too large to show", std::nullopt });
        message = actionLogged(fitted);
    }
    return message;
}

std::string chatStart(std::string_view id)
{
    Json message = typed("chatStart");
    message["id"] = id;
    return serialize(message);
}

std::string chatDelta(std::string_view id, std::string_view text)
{
    Json message = typed("chatDelta");
    message["id"] = id;
    message["text"] = text;
    return serialize(message);
}

std::string chatToolUse(std::string_view id, std::string_view tool)
{
    Json message = typed("chatToolUse");
    message["id"] = id;
    message["tool"] = tool;
    return serialize(message);
}

std::string chatError(std::string_view id, std::string_view text)
{
    Json message = typed("chatError");
    message["id"] = id;
    message["message"] = text;
    return serialize(message);
}

std::string chatDone()
{
    return serialize(typed("chatDone"));
}

std::string relayStatus(bool connected, const std::optional<std::string>& error)
{
    Json message = typed("relayStatus");
    message["connected"] = connected;
    if (error)
        message["error"] = *error;
    return serialize(message);
}

} // namespace outgoing

} // namespace vellumcord
