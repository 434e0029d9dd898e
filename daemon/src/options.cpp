#include "options.hpp"

#include <charconv>

namespace vellumcord {

namespace {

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

} // namespace

std::variant<Options, OptionsError> parseOptions(std::span<const std::string_view> arguments)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--parent-watchdog") {
            options.parentWatchdog = true;
        } else if (argument == "--bridge-port" || argument.starts_with("--bridge-port=")) {
            std::string_view value;
            if (argument == "--bridge-port") {
                if (i + 1 >= arguments.size())
                    return OptionsError { "--bridge-port needs a port number" };
                value = arguments[++i];
            } else {
                value = argument.substr(std::string_view("--bridge-port=").size());
            }
            if (!parsePort(value, options.bridgePort))
                return OptionsError { "invalid port for --bridge-port: '" + std::string(value) + "'" };
        } else if (argument == "--allow-origin" || argument.starts_with("--allow-origin=")) {
            std::string_view value;
            if (argument == "--allow-origin") {
                if (i + 1 >= arguments.size())
                    return OptionsError { "--allow-origin needs an origin such as http://127.0.0.1:4187" };
                value = arguments[++i];
            } else {
                value = argument.substr(std::string_view("--allow-origin=").size());
            }
            if (!isOrigin(value))
                return OptionsError { "invalid origin for --allow-origin: '" + std::string(value) + "' (scheme://host[:port])" };
            options.extraOrigins.emplace_back(value);
        } else {
            return OptionsError { "unknown option '" + std::string(argument) + "'" };
        }
    }
    return options;
}

std::string usageText()
{
    return "Usage: vellumcord-daemon [--bridge-port N] [--parent-watchdog] [--allow-origin ORIGIN]... [--help]\n"
           "\n"
           "Reference daemon of Vellumcord cockpit: serves the bridge WebSocket on 127.0.0.1.\n"
           "\n"
           "  --bridge-port N     port of the bridge on 127.0.0.1 (default 7878; 0 picks a free port)\n"
           "  --parent-watchdog   exit within a second once the process that started the daemon is gone\n"
           "  --allow-origin O    also admit pages from origin O (scheme://host[:port]); repeatable. Always admitted:\n"
           "                      cockpit://localhost, http://127.0.0.1:1420, http://localhost:1420 and clients\n"
           "                      that send no Origin\n"
           "  --help              show this text and exit\n";
}

} // namespace vellumcord
