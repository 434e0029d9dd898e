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
        } else {
            return OptionsError { "unknown option '" + std::string(argument) + "'" };
        }
    }
    return options;
}

std::string usageText()
{
    return "Usage: vellumcord-daemon [--bridge-port N] [--parent-watchdog] [--help]\n"
           "\n"
           "Reference daemon of Vellumcord cockpit: serves the bridge WebSocket on 127.0.0.1.\n"
           "\n"
           "  --bridge-port N     port of the bridge on 127.0.0.1 (default 7878; 0 picks a free port)\n"
           "  --parent-watchdog   exit within a second once the process that started the daemon is gone\n"
           "  --help              show this text and exit\n";
}

} // namespace vellumcord
