#include "app/relaunch.hpp"

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace vellumcord {

Status relaunchOrRecover(const RelaunchSteps& steps)
{
    // The old daemon is gone (killed and reaped) and the identifier given up before the new
    // cockpit starts, so the new one launches its own daemon and holds the identifier.
    steps.stopDaemon();
    steps.releaseApplicationId();
    auto started = steps.startNewCockpit();
    if (started)
        return started;
    steps.reclaimApplicationId();
    steps.launchDaemon();
    return started;
}

Status startCockpitAndAwaitTakeOver(const std::string& executable, std::chrono::milliseconds limit)
{
    if (executable.empty())
        return fail("the cockpit's own path is unknown");
    auto started = platform::spawnProcess({
        .executable = executable,
        .arguments = {},
        .streams = platform::StandardStreams::Inherited,
    });
    if (!started)
        return fail(started.error().withCall());
    auto process = started.value().process;
    auto takenOver = platform::awaitApplicationIdTakenBy(
        process->pid(),
        [&]() -> std::optional<int> {
            auto status = process->poll();
            return status ? std::optional<int>(status->code) : std::nullopt;
        },
        limit);
    if (!takenOver) {
        (void)process->kill();
        (void)process->wait();
    }
    return takenOver;
}

}
