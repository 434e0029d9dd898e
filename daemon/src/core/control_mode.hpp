#pragma once

// The operator's control modes and the two classes of action they tell apart.

#include <optional>
#include <string_view>

namespace vellumcord {

enum class ControlMode { Manual, CoPilot, AutoPilot };

std::string_view modeText(ControlMode mode);
std::optional<ControlMode> parseMode(std::string_view text);

enum class ActionClass {
    Observing, // reads a device without changing it: screenshots, trees, layouts, tokens, comparisons, waits
    Mutating,  // changes what a device shows or which sessions exist
};

} // namespace vellumcord
