#pragma once

#include "bridge/outgoing_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

inline constexpr uint16_t kDefaultBridgePort = 7878;
inline constexpr size_t kMaxClientQueueBytes = size_t(1) << 30;
inline constexpr unsigned kDefaultMaxConnections = 64;
inline constexpr unsigned kMaxMaxConnections = 4096;
inline constexpr unsigned kDefaultPingSeconds = 15;
inline constexpr unsigned kMaxPingSeconds = 3600;
inline constexpr unsigned kMaxBootDevices = 16;
inline constexpr unsigned kDefaultClearanceTimeoutSeconds = 600;
inline constexpr unsigned kMaxClearanceTimeoutSeconds = 86400;

// What drives web sessions: a real Chromium or the simulated page. Unset: Chromium when it is
// installed, else the simulation.
enum class WebDriver { Chromium, Simulated };

struct Options {
    // 0 asks the system for a free port; the "listening" line on standard error names it.
    uint16_t bridgePort = kDefaultBridgePort;
    bool parentWatchdog = false;
    bool help = false;
    // Relay MCP between standard input/output and the daemon listening on bridgePort, instead of
    // being that daemon.
    bool mcpStdio = false;
    // Page origins admitted besides the cockpit's own (the page's development server, tests and
    // benchmarks that serve the page elsewhere).
    std::vector<std::string> extraOrigins;
    // Bytes a client may have waiting before it is disconnected for not reading (load runs use a
    // small bound so that a stalled client reaches it within the run).
    size_t clientQueueBytes = QueueLimits::kDefaultMaxQueuedBytes;
    // Connections open at once, handshakes included; past it new ones wait to be accepted.
    unsigned maxConnections = kDefaultMaxConnections;
    // Seconds without a word from a client before it is pinged; a client that then stays silent as
    // long again is dropped.
    unsigned pingSeconds = kDefaultPingSeconds;
    std::optional<WebDriver> webDriver;
    // Seconds a held action waits for the operator's decision before it is denied ("no decision
    // within 600 s"), whichever agent asked: the scripted one and those calling the tools.
    unsigned clearanceTimeoutSeconds = kDefaultClearanceTimeoutSeconds;
};

// "chromium" or "simulated", as --web-driver and VELLUMCORD_WEB_DRIVER name them.
std::optional<WebDriver> parseWebDriver(std::string_view text);

// The number of simulated phones to boot at start, as VELLUMCORD_BOOT_DEVICES names it: a whole
// number from 0 to kMaxBootDevices, digits only.
std::optional<unsigned> parseBootDevices(std::string_view text);

// The options, or what is wrong with the command line.
std::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments);

std::string usageText();

} // namespace vellumcord
