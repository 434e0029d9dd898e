#pragma once

// The operator's control modes and the classes of action they tell apart.

#include <optional>
#include <string_view>

namespace vellumcord {

enum class ControlMode { Manual, CoPilot, AutoPilot };

std::string_view modeText(ControlMode mode);
std::optional<ControlMode> parseMode(std::string_view text);

enum class ActionClass {
    Observing, // reads a device without changing it: screenshots, trees, layouts, tokens, comparisons, waits
    Mutating,  // changes what a device shows or which sessions exist
    // Runs code of the agent's own in a page: held for the operator in every mode, "auto-pilot"
    // included, and a switch to "auto-pilot" does not release it. Running code is never routine.
    AlwaysHeld,
};

} // namespace vellumcord
