#include "devices/sim_session.hpp"

#include "core/address.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "devices/frame_renderer.hpp"
#include "devices/keys.hpp"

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
    m_device.refs.clear(); // a new page: every reference is stale
    m_device.lastAction = "navigate " + hostOf(url);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), m_info.id + " now shows " + url + "." };
}

awaitable<Resolution> SimSession::resolve(const Aim& aim)
{
    std::vector<Element> elements = screenElements(m_device);
    auto aimed = [&](const Element& element) {
        return AimedElement { referenceOf(m_device, element.id), element.role, element.label, {}, false };
    };
    auto withId = [&](const std::string& id) {
        return std::find_if(elements.begin(), elements.end(), [&](const Element& e) { return e.id == id; });
    };
    if (!aim.ref.empty()) {
        auto known = std::find_if(m_device.refs.begin(), m_device.refs.end(), [&](const auto& entry) { return entry.second == aim.ref; });
        auto element = known == m_device.refs.end() ? elements.end() : withId(known->first);
        if (element == elements.end())
            co_return Resolution::failed(staleReference(aim.ref));
        co_return Resolution { aimed(*element), {} };
    }
    if (aim.target.empty()) {
        auto element = withId(m_device.focused);
        if (m_device.focused.empty() || element == elements.end())
            co_return Resolution::failed(nothingFocused());
        co_return Resolution { aimed(*element), {} };
    }
    std::string wanted = lower(aim.target);
    if (auto element = withId(wanted); element != elements.end())
        co_return Resolution { aimed(*element), {} };
    for (int rule = 0; rule < 2; ++rule) {
        bool holding = rule == 1;
        std::vector<AimedElement> matches;
        for (const auto& element : elements) {
            std::string label = lower(element.label);
            if (holding ? label.find(wanted) != std::string::npos : label == wanted)
                matches.push_back(aimed(element));
        }
        if (matches.size() == 1)
            co_return Resolution { matches.front(), {} };
        if (matches.size() > 1)
            co_return Resolution::failed(ambiguousTarget(aim.target, matches));
    }
    co_return Resolution::failed(
        { "element_not_found", "no element matches " + inQuotes(aim.target), m_info.id + " shows: " + labelsOf(elements) });
}

awaitable<ActionOutcome> SimSession::tap(const Aimed& target)
{
    Resolution found = co_await confirm(target);
    co_await sleepFor(60ms);
    if (!found.ok())
        co_return ActionOutcome { ActionResult::failure(found.error), {} };
    const AimedElement& element = *found.element;
    auto id
        = std::find_if(m_device.refs.begin(), m_device.refs.end(), [&](const auto& entry) { return entry.second == element.ref; })->first;
    m_device.pressed = id;
    if (element.role == "textfield")
        m_device.focused = id;
    m_device.lastAction = "tap " + inQuotes(element.name);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), "Tapped " + describeElement(element) + "." };
}

awaitable<ActionOutcome> SimSession::typeText(const Typing& typing)
{
    Resolution found = co_await confirm(typing.into, typing.fallback);
    co_await sleepFor(80ms);
    if (!found.ok())
        co_return ActionOutcome { ActionResult::failure(found.error), {} };
    const AimedElement& field = *found.element;
    if (field.role != "textfield")
        co_return ActionOutcome { ActionResult::failure({ "not_editable", describeElement(field) + " takes no text", std::nullopt }), {} };
    // The drawn screens have one text field, the Email field.
    m_device.focused = "email";
    m_device.fieldText = typing.text;
    m_device.lastAction = "type " + shownTyping(typing.text, field.secret) + (typing.submit ? " ⏎" : "");
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(),
        "Typed " + shownTyping(typing.text, field.secret) + " into " + describeElement(field)
            + (typing.submit ? " and pressed Enter." : ".") };
}

ActionOutcome SimSession::refused(const std::string& what) const
{
    return { ActionResult::failure(notSupported(m_info.platform, what)), {} };
}

// The phones take their own buttons and the keys of their on-screen keyboard; the drawn page takes
// the web's keys. Each refuses the other's.
awaitable<ActionOutcome> SimSession::pressKey(const std::string& key, const std::vector<std::string>& modifiers)
{
    co_await sleepFor(40ms);
    std::string name = lower(key);
    bool button = isPhoneButton(name);
    auto web = keyNamed(key);
    if (!button && !web)
        co_return ActionOutcome { ActionResult::failure({ "unknown_key", "no key is named " + inQuotes(key),
                                      "known: " + knownKeys() + "; on phones: back, home" }),
            {} };
    if (!modifierBits(modifiers))
        co_return ActionOutcome { ActionResult::failure({ "unknown_key", "a modifier is not Shift, Control, Alt or Meta", std::nullopt }),
            {} };
    if (button && !phone())
        co_return ActionOutcome { ActionResult::failure({ "not_supported_on_web", "the " + name + " button belongs to the phones",
                                      "use navigate_back on the web" }),
            {} };
    if (button && name == "back" && m_info.platform == "ios")
        co_return refused("the back button");
    bool keyboard = web && (web->key == "Enter" || web->key == "Backspace");
    if (phone() && !button && (!keyboard || !modifiers.empty()))
        co_return refused("the " + std::string(web->key) + " key");
    std::string pressed = button ? name : std::string(web->key);
    if (pressed == "Backspace" && !m_device.fieldText.empty() && m_device.focused == "email") {
        size_t keep = m_device.fieldText.size() - 1;
        while (keep > 0 && (static_cast<unsigned char>(m_device.fieldText[keep]) & 0xC0) == 0x80)
            --keep;
        m_device.fieldText.resize(keep);
    }
    m_device.lastAction = "press " + pressed;
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), "Pressed " + pressed + "." };
}

awaitable<ActionOutcome> SimSession::selectOption(const Aimed& element, const std::vector<std::string>&)
{
    if (phone())
        co_return refused("select_option");
    Resolution found = co_await confirm(element);
    if (!found.ok())
        co_return ActionOutcome { ActionResult::failure(found.error), {} };
    co_return ActionOutcome { ActionResult::failure({ "not_a_select", describeElement(*found.element) + " has no options", std::nullopt }),
        {} };
}

awaitable<ActionOutcome> SimSession::hover(const Aimed& element)
{
    if (phone())
        co_return refused("hover");
    Resolution found = co_await confirm(element);
    co_await sleepFor(30ms);
    if (!found.ok())
        co_return ActionOutcome { ActionResult::failure(found.error), {} };
    m_device.lastAction = "hover " + inQuotes(found.element->name);
    ++m_device.screenVersion;
    co_return ActionOutcome { ActionResult::ack(), "Hovered over " + describeElement(*found.element) + "." };
}

awaitable<ActionOutcome> SimSession::navigateHistory(HistoryStep step)
{
    if (phone())
        co_return refused(step == HistoryStep::Back ? "navigate_back (press_key back is the phone's own)" : "navigate_forward");
    // The drawn page keeps no history.
    co_return ActionOutcome { ActionResult::failure({ "no_history",
                                  std::string("there is no page to go ") + (step == HistoryStep::Back ? "back" : "forward") + " to",
                                  std::nullopt }),
        {} };
}

awaitable<ActionOutcome> SimSession::handleDialog(bool, const std::optional<std::string>&)
{
    // The drawn screens open no dialogs.
    co_return ActionOutcome { ActionResult::failure({ "no_dialog", "no dialog is open on " + m_info.id, std::nullopt }), {} };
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
    for (const auto& element : elements)
        referenceOf(m_device, element.id);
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

awaitable<ActionOutcome> SimSession::waitFor(const Waiting& waiting)
{
    if (waiting.text.empty() && waiting.goneText.empty()) {
        int64_t pause = waitLimit(waiting.timeMs, 500);
        co_await sleepFor(std::chrono::milliseconds(pause));
        co_return ActionOutcome { ActionResult::other("wait", "wait", Json { { "waitedMs", pause } }),
            pause == 500 ? "Waited half a second." : "Waited " + std::to_string(pause) + " ms." };
    }
    int64_t timeout = waitLimit(waiting.timeoutMs, kDefaultWaitMs);
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (m_closed)
            co_return ActionOutcome { sessionGone(m_info.id), {} };
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::vector<Element> elements = screenElements(m_device);
        auto shown = waiting.text.empty() ? std::nullopt : findElement(elements, waiting.text);
        bool appeared = waiting.text.empty() || shown;
        bool gone = waiting.goneText.empty() || !findElement(elements, waiting.goneText);
        if (appeared && gone) {
            Json value = Json::object();
            if (!waiting.text.empty())
                value["for"] = waiting.text;
            if (!waiting.goneText.empty())
                value["gone"] = waiting.goneText;
            if (shown)
                value["found"] = shown->id;
            value["waitedMs"] = waited.count();
            co_return ActionOutcome { ActionResult::other("wait", "wait", std::move(value)),
                shown && waiting.goneText.empty() ? inQuotes(shown->label) + " is on screen."
                                                  : "Done waiting for " + waitedFor(waiting) + "." };
        }
        if (waited.count() >= timeout) {
            ActionError error = waitTimedOut(waiting, timeout);
            error.reason = m_info.id + " shows: " + labelsOf(elements);
            co_return ActionOutcome { ActionResult::failure(error), {} };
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
