// vellumcord-daemon: the reference daemon the cockpit starts beside itself.

#include "bridge.hpp"
#include "log.hpp"
#include "options.hpp"
#include "server.hpp"
#include "sim_session.hpp"
#include "watchdog.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vellumcord;

int main(int argc, char** argv)
{
    // Read before anything else, so that a parent dying during start-up is still noticed.
    pid_t originalParent = ::getppid();

    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseOptions(arguments);
    if (auto* error = std::get_if<OptionsError>(&parsed)) {
        std::string text = "vellumcord-daemon: " + error->message + "\n" + usageText();
        std::fputs(text.c_str(), stderr);
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    // A client that vanishes mid-write must not kill the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    asio::io_context io(1);
    asio::thread_pool renderPool(1);
    SimDrivers drivers(io, renderPool);
    Bridge bridge(io, drivers);
    std::optional<Server> server;
    try {
        ConnectionSettings settings;
        settings.limits.maxQueuedBytes = options.clientQueueBytes;
        settings.pingAfter = std::chrono::seconds(options.pingSeconds);
        server.emplace(io, options.bridgePort, bridge, settings, OriginPolicy(options.extraOrigins), options.maxConnections);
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
    logLine("listening on ws://127.0.0.1:" + std::to_string(server->port()));
    io.run();
    renderPool.join();
    return 0;
}
