/*
 * Looks an action name up in the command table for its class, then weighs that class against the
 * control mode.
 */
#include "agent/clearance.hpp"

#include "agent/command_table.hpp"

namespace vellumcord {

ActionClass classifyAction(std::string_view actionType)
{
    for (const auto& spec : commandTable()) {
        if (!spec.action.empty() && spec.action == actionType)
            return spec.clearance;
    }
    return ActionClass::Mutating;
}

bool needsClearance(ControlMode mode, std::string_view actionType)
{
    // Tested before the mode, because "auto-pilot" below would otherwise let an "evaluate" run
    // uncleared.
    if (classifyAction(actionType) == ActionClass::AlwaysHeld)
        return true;
    switch (mode) {
    case ControlMode::Manual:
        return true;
    case ControlMode::CoPilot:
        return classifyAction(actionType) != ActionClass::Observing;
    case ControlMode::AutoPilot:
        return false;
    }
    // Reached only by a value outside the three modes: it is held.
    return true;
}

bool releasedByAutoPilot(std::string_view actionType)
{
    return classifyAction(actionType) != ActionClass::AlwaysHeld;
}

} // namespace vellumcord
