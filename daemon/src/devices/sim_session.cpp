#include "devices/sim_session.hpp"

#include "core/address.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "devices/frame_renderer.hpp"

#include <algorithm>

namespace vellumcord {

using asio::awaitable;
using namespace std::chrono_literals;

namespace {

std::string labelsOf(const std::vector<Element>& elements)
{
    std::string text;
    for (const auto& element : elements) {
        if (element.label.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += element.label;
    }
    return text;
}

} // namespace

SimSession::SimSession(asio::io_context& io, asio::thread_pool& renderPool, SimDevice device)
    : DeviceSession(device.info)
    , m_io(io)
    , m_renderPool(renderPool)
    , m_device(std::move(device))
{
}

awaitable<EncodedImage> SimSession::captureFrame()
{
    auto render = [scene = nextFrameScene(m_device)] { return renderFrame(scene); };
    RenderedFrame frame = co_await onWorker(m_io, m_renderPool, render);
    co_return toEncodedImage(frame);
}

awaitable<ActionOutcome> SimSession::navigate(const std::string& url)
{
    co_await sleepFor(120ms);
    m_device.url = url;
    m_info.name = "Chromium · " + hostOf(url);
    syncInfo();
    m_device.scroll = 0;
    m_device.pressed.clear();
    m_device.focused.clear();
    m_device.fieldText.clear();
    m_device.lastAction = "navigate " + hostOf(url);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), m_info.id + " now shows " + url + "." };
}

awaitable<ActionOutcome> SimSession::tap(const std::string& target)
{
    std::vector<Element> elements = screenElements(m_device);
    auto element = findElement(elements, target);
    co_await sleepFor(60ms);
    if (!element) {
        co_return ActionOutcome { ActionResult::failure({ "element_not_found", "no element matches " + inQuotes(target),
                                      m_info.id + " shows: " + labelsOf(elements) }),
            {} };
    }
    m_device.pressed = element->id;
    if (element->role == "textfield")
        m_device.focused = element->id;
    m_device.lastAction = "tap " + inQuotes(element->label);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), "Tapped " + inQuotes(element->label) + "." };
}

awaitable<ActionOutcome> SimSession::typeText(const std::string& text)
{
    co_await sleepFor(80ms);
    m_device.focused = "email";
    m_device.fieldText = text;
    m_device.lastAction = "type " + inQuotes(text);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), "Typed it into the Email field." };
}

awaitable<ActionOutcome> SimSession::scroll(const std::string& direction)
{
    co_await sleepFor(60ms);
    double before = m_device.scroll;
    double step = m_info.viewport.height / 3;
    m_device.scroll = std::clamp(m_device.scroll + (direction == "up" ? -step : step), 0.0, m_info.viewport.height / 2);
    m_device.lastAction = "scroll " + direction;
    if (m_device.scroll != before)
        ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), m_device.scroll == before ? "Already at the end." : "Scrolled." };
}

awaitable<ActionOutcome> SimSession::screenshot()
{
    if (m_device.screenshotVersion == m_device.screenVersion)
        co_return ActionOutcome { ActionResult::imageUnchanged(), "Nothing changed since the last screenshot." };
    uint64_t version = m_device.screenVersion;
    std::vector<Element> elements = screenElements(m_device);
    auto render = [scene = nextFrameScene(m_device)] { return renderFrame(scene); };
    RenderedFrame frame = co_await onWorker(m_io, m_renderPool, render);
    m_device.screenshotVersion = version;
    m_device.screenshotElements = std::move(elements);
    std::string report = "Captured " + std::to_string(frame.width) + "×" + std::to_string(frame.height) + ".";
    co_return ActionOutcome { ActionResult::image(toEncodedImage(frame)), report };
}

awaitable<ActionOutcome> SimSession::tree()
{
    std::vector<Element> elements = screenElements(m_device);
    auto count = static_cast<int64_t>(elements.size()) + 1;
    co_return ActionOutcome { ActionResult::tree(treeMode(m_info), count, treeText(m_device, elements)),
        std::to_string(count) + " nodes in the " + treeMode(m_info) + " tree." };
}

awaitable<ActionOutcome> SimSession::layout()
{
    Json layout = layoutOf(m_device, screenElements(m_device));
    std::string report = "Layout: " + layout["summary"].get<std::string>() + ".";
    co_return ActionOutcome { ActionResult::layout(std::move(layout)), report };
}

awaitable<ActionOutcome> SimSession::tokens()
{
    co_return ActionOutcome { ActionResult::tokens(designTokens(m_info)), "Read the design tokens." };
}

awaitable<ActionOutcome> SimSession::compare()
{
    if (!m_device.screenshotVersion) {
        co_return ActionOutcome {
            ActionResult::failure({ "no_baseline", "no screenshot to compare with", "take a screenshot of " + m_info.id + " first" }), {}
        };
    }
    Json comparison = compareScreens(m_device, screenElements(m_device));
    bool identical = comparison["identical"].get<bool>();
    co_return ActionOutcome { ActionResult::comparison(std::move(comparison)),
        identical ? "The screen matches the last screenshot." : "The screen differs from the last screenshot." };
}

awaitable<ActionOutcome> SimSession::waitFor(const std::string& text)
{
    if (text.empty()) {
        co_await sleepFor(500ms);
        co_return ActionOutcome { ActionResult::other("wait", "wait", Json { { "waitedMs", 500 } }), "Waited half a second." };
    }
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (m_closed)
            co_return ActionOutcome { sessionGone(m_info.id), {} };
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (auto element = findElement(screenElements(m_device), text)) {
            co_return ActionOutcome { ActionResult::other("wait", "wait",
                                          Json { { "for", text }, { "found", element->id }, { "waitedMs", waited.count() } }),
                inQuotes(element->label) + " is on screen." };
        }
        if (waited >= 1000ms) {
            co_return ActionOutcome { ActionResult::failure({ "timeout", inQuotes(text) + " did not appear within 1000 ms",
                                          m_info.id + " shows: " + labelsOf(screenElements(m_device)) }),
                {} };
        }
        co_await sleepFor(100ms);
    }
}

awaitable<DeviceDrivers::Started> SimDrivers::bootWeb(const std::string& id, const std::string& url)
{
    co_await sleepFor(150ms);
    SimDevice device = makeWebDevice(id, url);
    device.lastAction = "boot_web";
    co_return Started { std::make_shared<SimSession>(m_io, m_renderPool, std::move(device)), std::nullopt };
}

awaitable<DeviceDrivers::Started> SimDrivers::attachPhone(const std::string& id, const std::string& platform, bool flutter)
{
    co_await sleepFor(200ms);
    bool android = platform == "android";
    SimDevice device = android ? makeAndroidDevice(id, flutter) : makeIosDevice(id, flutter);
    device.lastAction = android ? "attach_android" : "attach_ios";
    co_return Started { std::make_shared<SimSession>(m_io, m_renderPool, std::move(device)), std::nullopt };
}

} // namespace vellumcord
