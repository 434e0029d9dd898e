#include "devices/device.hpp"

namespace vellumcord {

ActionResult sessionGone(const std::string& deviceId)
{
    return ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt });
}

} // namespace vellumcord
