#pragma once

// The bridge's messages: one JSON object per WebSocket text message, named by its "type".
// Outgoing objects are written with `type` first and the other members in a fixed order.

#include "core/control_mode.hpp"
#include "core/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumcord {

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
// The answer to the challenge of "hello": lowercase hex of the HMAC the operator key makes.
struct OperatorProof {
    std::string proof;
};
// The active project's linked files and folders: the only files an agent may upload.
struct ProjectScope {
    std::vector<std::string> paths;
};
inline constexpr size_t kMaxScopePaths = 256;
inline constexpr size_t kMaxScopePathBytes = 4096;
} // namespace incoming

using ClientMessage = std::variant<incoming::RequestDevices, incoming::EnableRelay, incoming::DisableRelay, incoming::Chat,
    incoming::Decide, incoming::SetMode, incoming::CaptureFrame, incoming::OperatorProof, incoming::ProjectScope>;

// Reads one client message. Invalid JSON, a type this bridge does not know, a member that is missing
// or of the wrong type, and an invalid mode all give nullopt: the message is ignored as a whole.
std::optional<ClientMessage> parseClientMessage(std::string_view text);

// Messages the daemon sends, serialised. Invalid UTF-8 in any text is replaced, never thrown on.
namespace outgoing {
// With a challenge (a daemon holding an operator key), "operatorChallenge" follows the mode; then
// `accepts` names the messages beyond the base protocol this daemon reads ("projectScope").
std::string hello(std::string_view sessionId, ControlMode mode, const std::optional<std::string>& challenge = std::nullopt);
std::string operatorAccepted();
std::string devices(const std::vector<DeviceInfo>& devices);
std::string frame(std::string_view device, const EncodedImage& image);
std::string modeChanged(ControlMode mode);
std::string approvalRequested(const ApprovalRequest& request);
std::string approvalResolved(std::string_view id);
std::string actionLogged(const LogEntry& entry);
// The same, at most `maxBytes` long: the longest texts of the result are cut (with "…") until it
// fits, so a page's huge text never makes a message a client's queue cannot take.
std::string actionLogged(const LogEntry& entry, size_t maxBytes);
std::string chatStart(std::string_view id);
std::string chatDelta(std::string_view id, std::string_view text);
std::string chatToolUse(std::string_view id, std::string_view tool);
std::string chatError(std::string_view id, std::string_view message);
std::string chatDone();
std::string relayStatus(bool connected, const std::optional<std::string>& error);
} // namespace outgoing

} // namespace vellumcord
