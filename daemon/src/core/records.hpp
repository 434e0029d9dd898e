#pragma once

// The records the daemon's parts hand each other and the bridge writes out: the sessions, their
// pictures, the actions, their results, clearance requests and log entries.

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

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

// A picture as the bridge writes it: its format and its Base64.
Json imageJson(const EncodedImage& image);

} // namespace vellumcord
