#include "options.hpp"

#include <charconv>
#include <optional>

namespace vellumcord {

namespace {

std::unexpected<std::string> refused(std::string message)
{
    return std::unexpected(std::move(message));
}

bool parsePort(std::string_view text, uint16_t& port)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// An origin as a browser sends it: scheme "://" host [":" port], nothing after it.
bool isOrigin(std::string_view text)
{
    auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return false;
    std::string_view rest = text.substr(separator + 3);
    if (rest.empty())
        return false;
    for (char c : text) {
        if (c <= ' ' || c == 0x7f)
            return false;
    }
    return rest.find_first_of("/?#@") == std::string_view::npos;
}

bool parseBytes(std::string_view text, size_t& bytes)
{
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return false;
    if (value < QueueLimits::kMinQueuedBytes || value > kMaxClientQueueBytes)
        return false;
    bytes = static_cast<size_t>(value);
    return true;
}

bool parseCount(std::string_view text, unsigned low, unsigned high, unsigned& count)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return false;
    count = value;
    return true;
}

// The value of "--name VALUE" or "--name=VALUE"; nullopt when `argument` is another option.
// Advances `i` past a separate value; an empty view when the value is missing.
std::optional<std::string_view> optionValue(std::span<const std::string_view> arguments, size_t& i, std::string_view name, bool& missing)
{
    std::string_view argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            missing = true;
            return std::string_view();
        }
        return arguments[++i];
    }
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=')
        return argument.substr(name.size() + 1);
    return std::nullopt;
}

} // namespace

std::optional<WebDriver> parseWebDriver(std::string_view text)
{
    if (text == "chromium")
        return WebDriver::Chromium;
    if (text == "simulated")
        return WebDriver::Simulated;
    return std::nullopt;
}

std::optional<unsigned> parseBootDevices(std::string_view text)
{
    unsigned count = 0;
    if (!parseCount(text, 0, kMaxBootDevices, count))
        return std::nullopt;
    return count;
}

std::expected<Options, std::string> parseOptions(std::span<const std::string_view> arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        bool missing = false;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--parent-watchdog") {
            options.parentWatchdog = true;
        } else if (argument == "--mcp-stdio") {
            options.mcpStdio = true;
        } else if (auto value = optionValue(arguments, i, "--bridge-port", missing)) {
            if (missing)
                return refused("--bridge-port needs a port number");
            if (!parsePort(*value, options.bridgePort))
                return refused("invalid port for --bridge-port: '" + std::string(*value) + "'");
        } else if (auto value = optionValue(arguments, i, "--allow-origin", missing)) {
            if (missing)
                return refused("--allow-origin needs an origin such as http://127.0.0.1:4187");
            if (!isOrigin(*value))
                return refused("invalid origin for --allow-origin: '" + std::string(*value) + "' (scheme://host[:port])");
            options.extraOrigins.emplace_back(*value);
        } else if (auto value = optionValue(arguments, i, "--client-queue-bytes", missing)) {
            if (missing)
                return refused("--client-queue-bytes needs a number of bytes");
            if (!parseBytes(*value, options.clientQueueBytes))
                return refused("invalid size for --client-queue-bytes: '" + std::string(*value) + "' (bytes, from "
                    + std::to_string(QueueLimits::kMinQueuedBytes) + " to " + std::to_string(kMaxClientQueueBytes) + ")");
        } else if (auto value = optionValue(arguments, i, "--max-connections", missing)) {
            if (missing)
                return refused("--max-connections needs a number");
            if (!parseCount(*value, 1, kMaxMaxConnections, options.maxConnections))
                return refused("invalid number for --max-connections: '" + std::string(*value) + "' (from 1 to "
                    + std::to_string(kMaxMaxConnections) + ")");
        } else if (auto value = optionValue(arguments, i, "--ping-seconds", missing)) {
            if (missing)
                return refused("--ping-seconds needs a number of seconds");
            if (!parseCount(*value, 1, kMaxPingSeconds, options.pingSeconds))
                return refused(
                    "invalid number for --ping-seconds: '" + std::string(*value) + "' (from 1 to " + std::to_string(kMaxPingSeconds) + ")");
        } else if (auto value = optionValue(arguments, i, "--clearance-timeout-seconds", missing)) {
            if (missing)
                return refused("--clearance-timeout-seconds needs a number of seconds");
            if (!parseCount(*value, 1, kMaxClearanceTimeoutSeconds, options.clearanceTimeoutSeconds))
                return refused("invalid number for --clearance-timeout-seconds: '" + std::string(*value) + "' (from 1 to "
                    + std::to_string(kMaxClearanceTimeoutSeconds) + ")");
        } else if (auto value = optionValue(arguments, i, "--web-driver", missing)) {
            if (missing)
                return refused("--web-driver needs chromium or simulated");
            options.webDriver = parseWebDriver(*value);
            if (!options.webDriver)
                return refused("invalid driver for --web-driver: '" + std::string(*value) + "' (chromium or simulated)");
        } else {
            return refused("unknown option '" + std::string(argument) + "'");
        }
    }
    if (options.mcpStdio) {
        // The relay owns no devices and serves nothing: only the port it relays to applies.
        const Options defaults;
        if (options.parentWatchdog || !options.extraOrigins.empty() || options.clientQueueBytes != defaults.clientQueueBytes
            || options.maxConnections != defaults.maxConnections || options.pingSeconds != defaults.pingSeconds
            || options.clearanceTimeoutSeconds != defaults.clearanceTimeoutSeconds || options.webDriver)
            return refused("--mcp-stdio takes no option but --bridge-port");
    }
    return options;
}

std::string usageText()
{
    // One usage line, the options below it: help2man makes the manual page from this text.
    return "Usage: vellumcord-daemon [OPTION]...\n"
           "  or:  vellumcord-daemon --mcp-stdio [--bridge-port N]\n"
           "\n"
           "Reference daemon of Vellumcord cockpit: serves the bridge WebSocket on 127.0.0.1, and the MCP endpoint\n"
           "http://127.0.0.1:N/mcp on the same port for agents.\n"
           "\n"
           "  --bridge-port N     port of the bridge on 127.0.0.1 (default 7878; 0 picks a free port)\n"
           "  --parent-watchdog   exit within a second once the process that started the daemon is gone\n"
           "  --allow-origin O    also admit pages from origin O (scheme://host[:port]), e.g. the page's development\n"
           "                      server http://127.0.0.1:1420; repeatable. Always admitted: cockpit://localhost and\n"
           "                      clients that send no Origin\n"
           "  --client-queue-bytes N\n"
           "                      bytes a client may have waiting before it is disconnected for not reading\n"
           "                      (default 33554432 = 32 MiB; from 65536 to 1073741824)\n"
           "  --max-connections N\n"
           "                      connections open at once, handshakes included (default 64; from 1 to 4096);\n"
           "                      more wait until one closes\n"
           "  --ping-seconds N    ping a client silent for N seconds, and drop it when it stays silent N more\n"
           "                      (default 15; from 1 to 3600)\n"
           "  --clearance-timeout-seconds N\n"
           "                      an action held for the operator's clearance is denied after N seconds without a\n"
           "                      decision (default 600; from 1 to 86400); for the scripted agent as for tool calls\n"
           "  --web-driver D      what drives web sessions: chromium (a headless /usr/bin/chromium) or simulated\n"
           "                      (a drawn page); default: $VELLUMCORD_WEB_DRIVER, else chromium when installed\n"
           "  --mcp-stdio         relay MCP (newline-delimited JSON-RPC) between standard input/output and the\n"
           "                      daemon listening on --bridge-port, for agents that start their servers as commands\n"
           "  --help              show this text and exit\n";
}

} // namespace vellumcord
