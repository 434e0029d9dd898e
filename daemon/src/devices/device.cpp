#include "devices/device.hpp"

namespace vellumcord {

using asio::awaitable;

awaitable<Resolution> DeviceSession::confirm(const Aimed& aimed, const std::string& fallback)
{
    if (!aimed.cleared) {
        Resolution found = co_await resolve(aimed.aim);
        if (!found.ok() && aimed.aim.empty() && !fallback.empty()) {
            Aim byLabel { {}, fallback };
            found = co_await resolve(byLabel);
        }
        co_return found;
    }
    Aim byReference { aimed.cleared->ref, {} };
    Resolution now = co_await resolve(byReference);
    if (now.ok() && !now.element->sameAs(*aimed.cleared))
        co_return Resolution::failed(targetChanged(*aimed.cleared, *now.element));
    co_return now;
}

ActionResult sessionGone(const std::string& deviceId)
{
    return ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt });
}

} // namespace vellumcord
