#pragma once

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

// Classifies an action name. Names this daemon does not know count as mutating, so that an
// unfamiliar action is never run unattended under "co-pilot".
ActionClass classifyAction(std::string_view actionType);

// "manual" holds back every action, "co-pilot" the mutating ones, "auto-pilot" none.
bool needsClearance(ControlMode mode, std::string_view actionType);

} // namespace vellumcord
