#include "app/relaunch.hpp"

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace vellumcord {

std::optional<std::string> relaunchOrRecover(const RelaunchSteps& steps)
{
    // The old daemon is gone (killed and reaped) and the identifier given up before the new
    // cockpit starts, so the new one launches its own daemon and holds the identifier.
    steps.stopDaemon();
    steps.releaseApplicationId();
    auto failure = steps.startNewCockpit();
    if (!failure)
        return std::nullopt;
    steps.reclaimApplicationId();
    steps.launchDaemon();
    return failure;
}

std::optional<std::string> startCockpitAndAwaitTakeOver(const std::string& executable, std::chrono::milliseconds limit)
{
    if (executable.empty())
        return std::string("the cockpit's own path is unknown");
    auto started = platform::spawnProcess({
        .executable = executable,
        .arguments = {},
        .streams = platform::StandardStreams::Inherited,
    });
    if (!started)
        return started.error().withCall();
    auto process = started.value().process;
    auto failure = platform::awaitApplicationIdTakenBy(
        process->pid(),
        [&]() -> std::optional<int> {
            auto status = process->poll();
            return status ? std::optional<int>(status->code) : std::nullopt;
        },
        limit);
    if (failure) {
        (void)process->kill();
        (void)process->wait();
    }
    return failure;
}

}
