#include "control.hpp"

#include "command_table.hpp"

namespace vellumcord {

std::string_view modeText(ControlMode mode)
{
    switch (mode) {
    case ControlMode::Manual:
        return "manual";
    case ControlMode::CoPilot:
        return "co-pilot";
    case ControlMode::AutoPilot:
        return "auto-pilot";
    }
    return "co-pilot";
}

std::optional<ControlMode> parseMode(std::string_view text)
{
    if (text == "manual")
        return ControlMode::Manual;
    if (text == "co-pilot")
        return ControlMode::CoPilot;
    if (text == "auto-pilot")
        return ControlMode::AutoPilot;
    return std::nullopt;
}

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
    switch (mode) {
    case ControlMode::Manual:
        return true;
    case ControlMode::CoPilot:
        return classifyAction(actionType) == ActionClass::Mutating;
    case ControlMode::AutoPilot:
        return false;
    }
    return true;
}

} // namespace vellumcord
