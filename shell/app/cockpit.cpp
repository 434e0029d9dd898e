#include "app/cockpit.hpp"

#include "app/daemon_link.hpp"
#include "app/deep_link.hpp"
#include "app/relaunch.hpp"
#include "app/window_config.hpp"
#include "core/standard_error.hpp"
#include "core/worker_pool.hpp"
#include "ipc/contract.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/grants.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "platform/web_shell.hpp"
#include "services/cockpit_services.hpp"
#include "services/deep_link.hpp"
#include "services/updater_service.hpp"
#include "updater/installation.hpp"
#include "vellumcord/build_config.hpp"

#include <span>

namespace vellumcord {

int runCockpit(int argc, char** argv, PageTable pages)
{
    // Everything written to descriptor 2 from here on, by this process or the web view's own
    // processes, reaches standard error as a "[cockpit] " line.
    auto capture = platform::StandardErrorCapture::start();
    if (!capture)
        writeCockpitLine("standard error is not captured; other processes' lines go out unprefixed: " + capture.error().message);
    quietToolkitLogging();

    // The deep-link service reads the command line while the application is built: the
    // arguments after the program path.
    std::span<const char* const> arguments(
        const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);

    // Answers and events reach the page through the main loop until it ends, never after.
    auto gate = MainThreadGate::create(postToMainThread);
    EventHub events(gate);
    events.setSink(deliverPageEvent);

    // Where this cockpit was installed from, recorded now: an update may replace our own file
    // later, and a relaunch must start the new version through the installation's stable path.
    auto executable = platform::currentExecutablePath();
    const auto installation = executable ? updater::detectInstallation(executable.value()) : updater::Installation {};
    const std::string stablePath = installation.kind == updater::InstallationKind::PerUser
        ? (installation.root / updater::currentLinkName / updater::cockpitProgramName).string()
        : (executable ? executable.value() : std::string());

    // 2. The managed daemon handle (empty) and its set-up step.
    // The daemon link outlives the workers: a page call on a worker may ask it about the bridge.
    DaemonLink daemon;
    WorkerPool workers;

    // 1. The services, in their fixed order.
    OperationTable operations;
    ServiceContext context {
        .startupDeepLinks = startupDeepLinks(arguments),
        .installerKind = std::string(updater::installerKindName(installation.kind)),
        .events = events,
        .updater = makeCockpitUpdater(installation),
        // A relaunch that fails leaves this cockpit running with a new daemon and its identifier.
        .relaunch = [&]() -> Status {
            if (stablePath.empty())
                return fail("the cockpit's own path is unknown");
            return relaunchOrRecover({
                .stopDaemon = [&] { daemon.stop(); },
                .releaseApplicationId = platform::releaseApplicationId,
                .startNewCockpit = [&] { return startCockpitAndAwaitTakeOver(stablePath); },
                .reclaimApplicationId = platform::reclaimApplicationId,
                .launchDaemon = [&] { daemon.launch(); },
            });
        },
        .daemonOwnsPort = [&daemon](std::uint16_t port) { return daemon.ownsListeners(port); },
        .operatorProof
        = [&daemon](std::string_view sessionId, std::string_view challenge) { return daemon.operatorProof(sessionId, challenge); },
    };
    registerCockpitServices(operations, context);

    // 3. Build the application from the compiled-in configuration and page files.
    const WebShellSetup setup { mainWindow, pages, config::applicationIdentifier, context.startupDeepLinks };
    if (pages.empty()) {
        writeCockpitLine("error while building Vellumcord cockpit: the page files are missing");
        return buildFailureExitCode;
    }
    if (auto opened = openWindowSystem(setup); !opened) {
        writeCockpitLine("error while building Vellumcord cockpit: " + opened.error().message);
        return buildFailureExitCode;
    }
    Dispatcher dispatcher(cockpitGrants(), operations, workers, gate);

    // 5–7. The event loop: the window at "ready", then the daemon; the daemon stops on exit.
    WebShellHooks hooks {
        .ready = [&] { daemon.launch(); },
        .exiting =
            [&] {
                gate->close();
                daemon.stop();
            },
        .pageCall = [&](const CallOrigin& caller, std::string_view message,
                        ReplySink reply) { dispatcher.dispatch(caller, message, std::move(reply)); },
        .pageReplaced = [&] { events.forgetListeners(); },
        .deepLinks = [&](std::vector<std::string> addresses) { announceDeepLinks(events, std::move(addresses)); },
    };
    const int status = runWebShell(setup, std::move(hooks));
    // Also covers an exit that skipped the shutdown event.
    gate->close();
    daemon.stop();
    dispatcher.stopOwnThreads();
    return status;
}

}
