/*
 * Holds the parts of a device session that do not depend on what drives it. An aimed action calls
 * confirm to get its element, which in turn relies on the driver's own resolve. The wait helpers
 * word and bound a wait, and the default operations at the end answer for sessions that do not
 * override them.
 */
#include "devices/device.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace vellumcord {

using asio::awaitable;

awaitable<Resolution> DeviceSession::confirm(const Aimed& aimed, const std::string& fallback)
{
    if (!aimed.cleared) {
        Resolution found = co_await resolve(aimed.aim);
        // The fallback is tried only when the call aimed at nothing. A reference or label that
        // failed keeps its own error, so the action never lands on a field the caller did not
        // name.
        if (!found.ok() && aimed.aim.empty() && !fallback.empty()) {
            Aim byLabel { {}, fallback };
            found = co_await resolve(byLabel);
        }
        co_return found;
    }
    // Once an element was cleared, the original aim is ignored and the element is looked up by its
    // reference. If e12 was button “Delete” and is now button “Save”, the names differ and the
    // result is "target_changed"; a change of context alone passes.
    Aim byReference { aimed.cleared->ref, {} };
    Resolution now = co_await resolve(byReference);
    if (now.ok() && !now.element->sameAs(*aimed.cleared))
        co_return Resolution::failed(targetChanged(*aimed.cleared, *now.element));
    co_return now;
}

std::string waitedFor(const DeviceSession::Waiting& waiting)
{
    std::string what;
    if (!waiting.text.empty())
        what = inQuotes(waiting.text) + " to appear";
    if (!waiting.goneText.empty())
        what += (what.empty() ? "" : " and ") + inQuotes(waiting.goneText) + " to go";
    return what;
}

ActionError waitTimedOut(const DeviceSession::Waiting& waiting, int64_t timeoutMs)
{
    if (waiting.goneText.empty())
        return { "timeout", inQuotes(waiting.text) + " did not appear within " + std::to_string(timeoutMs) + " ms", std::nullopt };
    return { "timeout", "waited " + std::to_string(timeoutMs) + " ms for " + waitedFor(waiting), std::nullopt };
}

int64_t waitLimit(std::optional<int64_t> milliseconds, int64_t fallback)
{
    // The fallback is clamped too. For example, -5 becomes 0 and 60000 becomes 30000.
    return std::clamp<int64_t>(milliseconds.value_or(fallback), 0, DeviceSession::kLongestWaitMs);
}

ActionResult sessionGone(const std::string& deviceId)
{
    return ActionResult::failure({ "device_gone", "session " + deviceId + " has ended", std::nullopt });
}

ActionResult notSupported(const DeviceInfo& info, std::string_view what)
{
    return ActionResult::failure({ "not_supported_on_" + info.platform, std::string(what) + " is not available on " + info.platform,
        "only web sessions have it; " + info.id + " is " + info.platform });
}

asio::awaitable<ActionOutcome> DeviceSession::consoleMessages(const JournalQuery&)
{
    co_return ActionOutcome { notSupported(m_info, "the console"), {} };
}

asio::awaitable<ActionOutcome> DeviceSession::networkRequests(const JournalQuery&)
{
    co_return ActionOutcome { notSupported(m_info, "the network log"), {} };
}

asio::awaitable<ActionOutcome> DeviceSession::evaluateInPage(const std::string&)
{
    co_return ActionOutcome { notSupported(m_info, "running script"), {} };
}

asio::awaitable<ActionOutcome> DeviceSession::uploadFiles(const Aimed&, const UploadCheck&)
{
    // The check is never called here, so a refused upload does not touch the file system.
    co_return ActionOutcome { notSupported(m_info, "uploading files"), {} };
}

} // namespace vellumcord
