#pragma once

// The bridge's messages: one JSON object per WebSocket text message, named by its "type".
// Outgoing objects are written with `type` first and the other members in a fixed order.

#include "control.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumcord {

using Json = nlohmann::ordered_json;

struct Viewport {
    double width = 0;
    double height = 0;
};

struct DeviceInfo {
    std::string id;
    std::string name;
    std::string platform; // "web", "android" or "ios"
    bool flutter = false;
    Viewport viewport; // in CSS pixels / density-independent points
    double devicePixelRatio = 1;
};

struct EncodedImage {
    std::string format; // "jpeg"
    std::string base64;
};

struct DeviceAction {
    std::string type;
    std::string device;
};

struct ApprovalRequest {
    std::string id;
    DeviceAction action;
    std::string summary;
};

struct ActionError {
    std::string code;
    std::string message;
    std::optional<std::string> reason;
};

// The outcome of an action: `ok`, `kind` and the kind's own member, or `ok` false with `error`.
struct ActionResult {
    Json value;

    static ActionResult ack();
    static ActionResult image(const EncodedImage& image);
    static ActionResult imageUnchanged();
    static ActionResult tree(std::string_view mode, int64_t nodeCount, std::string_view text);
    static ActionResult layout(Json layout); // must hold a "summary" text
    static ActionResult tokens(Json tokens); // the value of layout.tokens.tokens
    static ActionResult comparison(Json comparison);
    static ActionResult other(std::string_view kind, std::string_view member, Json value);
    static ActionResult failure(const ActionError& error);

    bool ok() const;
};

struct LogEntry {
    std::string id;
    int64_t at = 0; // ms since the epoch
    DeviceAction action;
    bool gated = false;
    std::string summary;
    int64_t durationMs = 0;
    ActionResult result;
};

// Messages a client sends.
namespace incoming {
struct RequestDevices { };
struct EnableRelay {
    std::string token;
    std::string relayUrl;
};
struct DisableRelay { };
struct Chat {
    std::string text; // trimmed, never empty
    std::vector<std::string> paths;
};
struct Decide {
    std::string id;
    bool approve = false;
    std::optional<std::string> reason;
};
struct SetMode {
    ControlMode mode;
};
struct CaptureFrame {
    std::string device;
};
} // namespace incoming

using ClientMessage = std::variant<incoming::RequestDevices, incoming::EnableRelay, incoming::DisableRelay, incoming::Chat,
    incoming::Decide, incoming::SetMode, incoming::CaptureFrame>;

// Reads one client message. Invalid JSON, a type this bridge does not know, a member that is missing
// or of the wrong type, and an invalid mode all give nullopt: the message is ignored as a whole.
std::optional<ClientMessage> parseClientMessage(std::string_view text);

// Messages the daemon sends, serialised. Invalid UTF-8 in any text is replaced, never thrown on.
namespace outgoing {
std::string hello(std::string_view sessionId, ControlMode mode);
std::string devices(const std::vector<DeviceInfo>& devices);
std::string frame(std::string_view device, const EncodedImage& image);
std::string modeChanged(ControlMode mode);
std::string approvalRequested(const ApprovalRequest& request);
std::string approvalResolved(std::string_view id);
std::string actionLogged(const LogEntry& entry);
std::string chatStart(std::string_view id);
std::string chatDelta(std::string_view id, std::string_view text);
std::string chatToolUse(std::string_view id, std::string_view tool);
std::string chatError(std::string_view id, std::string_view message);
std::string chatDone();
std::string relayStatus(bool connected, const std::optional<std::string>& error);
} // namespace outgoing

Json deviceJson(const DeviceInfo& device);

} // namespace vellumcord
