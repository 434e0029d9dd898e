#pragma once

// The relaunch the page asks for after an update: the old daemon goes, the application identifier
// is given up, and a new cockpit starts from the installation's stable path. Only once the new
// cockpit has taken the identifier does this one end. If it cannot start, ends first, or has not
// taken the identifier within `takeOverLimit`, this cockpit takes the identifier back, starts a new
// daemon and keeps running; the page's call fails with the reason.

#include "core/error.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vellumcord {

inline constexpr std::chrono::seconds takeOverLimit { 10 };

struct RelaunchSteps {
    std::function<void()> stopDaemon;
    std::function<void()> releaseApplicationId;
    // Starts the new cockpit and waits for it to take over; the reason when it did not.
    std::function<Status()> startNewCockpit;
    std::function<void()> reclaimApplicationId;
    std::function<void()> launchDaemon;
};

// Runs the steps in order; done when the new cockpit took over (the caller then ends this one),
// else the reason, with this cockpit back in charge of a new daemon and its identifier.
Status relaunchOrRecover(const RelaunchSteps& steps);

// Starts `executable` sharing our standard streams and waits until it holds the application
// identifier (platform::awaitApplicationIdTakenBy). A new cockpit that has not taken it in time is
// killed, so two cockpits never run on after a failed relaunch.
Status startCockpitAndAwaitTakeOver(const std::string& executable, std::chrono::milliseconds limit = takeOverLimit);

}
