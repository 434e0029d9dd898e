// vellumcord-daemon: the reference daemon the cockpit starts beside itself.

#include "bridge/bridge.hpp"
#include "bridge/operator_key.hpp"
#include "bridge/server.hpp"
#include "core/log.hpp"
#include "core/watchdog.hpp"
#include "devices/chromium_session.hpp"
#include "devices/sim_session.hpp"
#include "mcp/stdio_relay.hpp"
#include "options.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vellumcord;

namespace {

// Web sessions run in Chromium when it is installed, unless --web-driver or VELLUMCORD_WEB_DRIVER
// asks for the simulation; tests and benchmarks that are not about the browser pin the simulation.
std::unique_ptr<DeviceDrivers> chooseDrivers(asio::io_context& io, asio::thread_pool& renderPool, const Options& options)
{
    std::optional<WebDriver> choice = options.webDriver;
    if (!choice) {
        if (const char* named = std::getenv("VELLUMCORD_WEB_DRIVER"); named && *named) {
            choice = parseWebDriver(named);
            if (!choice) {
                logLine(std::string("VELLUMCORD_WEB_DRIVER must be chromium or simulated, not '") + named + "'");
                return nullptr;
            }
        }
    }
    bool installed = chromiumAvailable();
    if (choice == WebDriver::Simulated || (!choice && !installed)) {
        logLine(choice ? "web sessions: simulated" : std::string("web sessions: simulated (no Chromium at ") + kChromiumPath + ")");
        return std::make_unique<SimDrivers>(io, renderPool);
    }
    if (!installed) {
        logLine(std::string("web sessions: Chromium was asked for, but there is none at ") + kChromiumPath);
        return nullptr;
    }
    ChromiumLaunch launch;
    // Chromium's sandbox refuses to start as root; anywhere else it stays on.
    launch.sandbox = ::geteuid() != 0;
    logLine(std::string("web sessions: Chromium (") + kChromiumPath + ")"
        + (launch.sandbox ? "" : "; its sandbox is off because the daemon runs as root"));
    return std::make_unique<ChromiumDrivers>(io, renderPool, launch);
}

} // namespace

int main(int argc, char** argv)
{
    // Read before anything else, so that a parent dying during start-up is still noticed.
    pid_t originalParent = ::getppid();
    // The operator key's descriptor is closed and its variable gone before anything else runs, so
    // no thread, browser or phone the daemon starts ever sees either.
    auto operatorKey = takeOperatorKey();
    if (!operatorKey) {
        logLine(operatorKey.error());
        return 2;
    }

    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseOptions(arguments);
    if (!parsed) {
        std::string text = "vellumcord-daemon: " + parsed.error() + "\n" + usageText();
        std::fputs(text.c_str(), stderr);
        return 2;
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.mcpStdio) {
        std::signal(SIGPIPE, SIG_IGN);
        return runStdioRelay(options.bridgePort);
    }

    // Simulated phones live from the start, for demos and benchmarks that want a deck at once
    // without asking the agent (the cockpit's command line stays as it is).
    unsigned bootDevices = 0;
    if (const char* named = std::getenv("VELLUMCORD_BOOT_DEVICES"); named && *named) {
        auto count = parseBootDevices(named);
        if (!count) {
            logLine("VELLUMCORD_BOOT_DEVICES must be a number of devices from 0 to " + std::to_string(kMaxBootDevices) + ", not '" + named
                + "'");
            return 2;
        }
        bootDevices = *count;
    }

    // A client that vanishes mid-write must not kill the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    asio::io_context io(1);
    asio::thread_pool renderPool(1);
    std::unique_ptr<DeviceDrivers> drivers = chooseDrivers(io, renderPool, options);
    if (!drivers) {
        renderPool.join();
        return 1;
    }
    const bool reserved = operatorKey->has_value();
    // Calls under way hold their connections while they wait: well below the connection cap, so
    // that the bridge's clients (the operator's page) always find a slot.
    McpLimits mcpLimits;
    mcpLimits.callsInAll = std::clamp(options.maxConnections / 4, 1u, mcpLimits.callsInAll);
    mcpLimits.callsPerSession = std::min(mcpLimits.callsPerSession, mcpLimits.callsInAll);
    Bridge bridge(
        io, *drivers, options.clientQueueBytes, std::chrono::seconds(options.clearanceTimeoutSeconds), std::move(*operatorKey), mcpLimits);
    std::optional<Server> server;
    try {
        ConnectionSettings settings;
        settings.limits.maxQueuedBytes = options.clientQueueBytes;
        settings.pingAfter = std::chrono::seconds(options.pingSeconds);
        settings.mcp = &bridge.mcp();
        server.emplace(io, options.bridgePort, bridge, settings, OriginPolicy(options.extraOrigins), options.maxConnections);
        bridge.mcp().setPort(server->port());
    } catch (const boost::system::system_error& error) {
        logLine("cannot listen on 127.0.0.1:" + std::to_string(options.bridgePort) + ": " + error.code().message());
        renderPool.join();
        return 1;
    }

    std::optional<ParentWatchdog> watchdog;
    asio::signal_set stopSignals(io, SIGINT, SIGTERM);
    auto shutdown = [&](const std::string& why) {
        logLine(why);
        stopSignals.cancel();
        if (watchdog)
            watchdog->stop();
        server->stop();
        bridge.shutdown();
        io.stop();
    };
    stopSignals.async_wait([&](const boost::system::error_code& error, int signal) {
        if (!error)
            shutdown(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    });
    if (options.parentWatchdog) {
        watchdog.emplace(io, originalParent, [&] { shutdown("parent process is gone, exiting"); });
        watchdog->start();
    }

    server->start();
    logLine(reserved
            ? "clearance is reserved: only the client that proves the operator key may clear, change the mode, chat or hold the relay"
            : "clearance is open: no operator key was handed over, so every client may clear");
    logLine("listening on ws://127.0.0.1:" + std::to_string(server->port()));
    logLine("MCP endpoint: http://127.0.0.1:" + std::to_string(server->port()) + "/mcp");
    bridge.bootAtStart(bootDevices);
    io.run();
    renderPool.join();
    return 0;
}
