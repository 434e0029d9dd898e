#include "core/control_mode.hpp"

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

} // namespace vellumcord
