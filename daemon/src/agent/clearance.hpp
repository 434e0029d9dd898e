#pragma once

// Which actions need the operator's clearance under each control mode.

#include "core/control_mode.hpp"

#include <string_view>

namespace vellumcord {

// Classifies an action name. Names this daemon does not know count as mutating, so that an
// unfamiliar action is never run unattended under "co-pilot".
ActionClass classifyAction(std::string_view actionType);

// "manual" holds back every action, "co-pilot" the mutating ones, "auto-pilot" none; an action
// that is always held is held in each of them.
bool needsClearance(ControlMode mode, std::string_view actionType);

// Whether a switch to "auto-pilot" may approve an action of this name that waits for clearance.
bool releasedByAutoPilot(std::string_view actionType);

} // namespace vellumcord
