#include "devices/chromium_session.hpp"

#include "core/address.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "devices/accessibility_tree.hpp"
#include "devices/demo_site.hpp"
#include "devices/picture_diff.hpp"

#include <cmath>
#include <map>
#include <sstream>

namespace vellumcord {

using asio::awaitable;
using namespace std::chrono_literals;

namespace {

// Helpers the daemon's scripts share. They run in an isolated world of their own, never in the
// page's: the page cannot define or replace them, nor the DOM functions they call. An element's name
// is what assistive technology would read for it: aria-label, its label, its text. Every text taken
// from the page is cut to kPageTextChars before it leaves the page, so a huge label never crosses
// the pipe.
constexpr std::string_view kHelpers = R"JS((() => {
  if (window.__vellumcord) return window.__vellumcord;
  const limit = 1024;
  const cap = (s) => {
    if (s.length <= limit) return s;
    let end = limit - 1;
    if (s.charCodeAt(end - 1) >= 0xd800 && s.charCodeAt(end - 1) < 0xdc00) end -= 1;
    return s.slice(0, end) + '\u2026';
  };
  const squash = (s) => cap(String(s || '').slice(0, 4 * limit).replace(/\s+/g, ' ').trim());
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && cs.visibility !== 'hidden' && cs.display !== 'none';
  };
  const nameOf = (el) => {
    const aria = el.getAttribute('aria-label');
    if (aria && squash(aria)) return squash(aria);
    if (el.labels && el.labels.length) return squash(el.labels[0].textContent);
    if (el.tagName === 'INPUT' && ['submit', 'button', 'reset'].includes(el.type)) return squash(el.value);
    if (el.tagName === 'IMG') return squash(el.alt);
    const text = squash(el.innerText ?? el.textContent);
    if (text) return text;
    return squash(el.getAttribute('placeholder') || el.getAttribute('title'));
  };
  const controls = 'a[href],button,input:not([type=hidden]),textarea,select,summary,[role=button],[role=link],[role=checkbox],[role=tab],[role=menuitem]';
  const texts = 'label,h1,h2,h3,h4,h5,h6,p,li,td,th,dt,dd,legend,span,div';
  const find = (target) => {
    const want = squash(target).toLowerCase();
    if (!want) return null;
    const named = (el) => nameOf(el).toLowerCase();
    const c = [...document.querySelectorAll(controls)].filter(visible);
    const t = [...document.querySelectorAll(texts)].filter(visible);
    return c.find((el) => named(el) === want)
      || t.find((el) => named(el) === want && !el.querySelector(texts))
      || c.find((el) => named(el).includes(want))
      || null;
  };
  const names = () => [...new Set([...document.querySelectorAll(controls)].filter(visible).map(nameOf).filter(Boolean))].slice(0, 40);
  window.__vellumcord = { cap, squash, visible, nameOf, find, names, target: null };
  return window.__vellumcord;
})())JS";

// Bytes of the list of names a failed tap reports.
constexpr size_t kNameListBytes = 4096;

// A text from a page, cut and escaped for a summary, a reason or a chat reply.
std::string pageText(std::string_view text)
{
    return escapedPageText(cutText(text, kPageTextBytes));
}

// Every text in a value a script read from the page, cut to kPageTextBytes. The scripts cut by
// JavaScript's characters already; this holds the bound in bytes.
void cutTexts(Json& value)
{
    if (value.is_string()) {
        if (value.get_ref<const std::string&>().size() > kPageTextBytes)
            value = cutText(value.get_ref<const std::string&>(), kPageTextBytes);
    } else if (value.is_structured()) {
        for (auto& member : value)
            cutTexts(member);
    }
}

std::string script(std::string_view body, const Json& argument = nullptr)
{
    return "(() => { const vc = " + std::string(kHelpers) + "; return (" + std::string(body) + ")(" + argument.dump() + "); })()";
}

constexpr std::string_view kTapScript = R"JS((target) => {
  const el = vc.find(target);
  if (!el) return { found: false, names: vc.names() };
  el.scrollIntoView({ block: 'center', inline: 'center' });
  const r = el.getBoundingClientRect();
  vc.target = el;
  return { found: true, name: vc.nameOf(el), x: r.left + r.width / 2, y: r.top + r.height / 2 };
})JS";

constexpr std::string_view kFocusForTypingScript = R"JS(() => {
  let el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) {
    el = document.querySelector('input[type=email]') || vc.find('Email');
    if (el) el.focus();
  }
  if (!el || el === document.body || el === document.documentElement) return null;
  return vc.nameOf(el) || el.tagName.toLowerCase();
})JS";

constexpr std::string_view kScrollScript = R"JS((direction) => {
  const before = window.scrollY;
  window.scrollBy({ top: (direction === 'up' ? -1 : 1) * window.innerHeight / 3, behavior: 'instant' });
  return [before, window.scrollY];
})JS";

constexpr std::string_view kLayoutScript = R"JS(() => {
  const focused = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
  const el = (vc.target && vc.target.isConnected ? vc.target : null) || focused || document.body;
  const r = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  const px = (v) => Math.round((parseFloat(v) || 0) * 100) / 100;
  const side = (name, suffix = '') => ({
    top: px(cs[name + 'Top' + suffix]), right: px(cs[name + 'Right' + suffix]),
    bottom: px(cs[name + 'Bottom' + suffix]), left: px(cs[name + 'Left' + suffix]),
  });
  const margin = side('margin'), border = side('border', 'Width'), padding = side('padding');
  return {
    element: { tag: el.tagName.toLowerCase(), name: vc.nameOf(el).slice(0, 80), id: el.id ? vc.cap(el.id) : undefined },
    box: { x: px(r.left), y: px(r.top), width: px(r.width), height: px(r.height) },
    margin, border, padding,
    content: {
      width: px(r.width - padding.left - padding.right - border.left - border.right),
      height: px(r.height - padding.top - padding.bottom - border.top - border.bottom),
    },
    display: cs.display, position: cs.position,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    devicePixelRatio: window.devicePixelRatio, scrollY: window.scrollY,
  };
})JS";

constexpr std::string_view kTokensScript = R"JS(() => {
  const style = (selector) => {
    const el = [...document.querySelectorAll(selector)].find(vc.visible);
    if (!el) return undefined;
    const cs = getComputedStyle(el);
    return { color: vc.cap(cs.color), background: vc.cap(cs.backgroundColor), fontFamily: vc.cap(cs.fontFamily),
             fontSize: vc.cap(cs.fontSize), fontWeight: vc.cap(cs.fontWeight), borderRadius: vc.cap(cs.borderRadius) };
  };
  const colors = new Map(), fonts = new Map();
  const count = (map, key) => map.set(key, (map.get(key) || 0) + 1);
  for (const el of document.querySelectorAll('body, body *')) {
    if (!vc.visible(el)) continue;
    const cs = getComputedStyle(el);
    count(colors, vc.cap(cs.color));
    if (cs.backgroundColor !== 'rgba(0, 0, 0, 0)') count(colors, vc.cap(cs.backgroundColor));
    count(fonts, vc.cap(cs.fontFamily + ' ' + cs.fontSize + ' ' + cs.fontWeight));
  }
  const top = (map, n) => [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, n).map(([value, uses]) => ({ value, uses }));
  return {
    elements: { body: style('body'), heading: style('h1,h2,h3'), button: style('button,[role=button]'),
                link: style('a[href]'), input: style('input,textarea') },
    colors: top(colors, 12), fonts: top(fonts, 8),
  };
})JS";

constexpr std::string_view kHasTextScript = R"JS((text) => {
  const plain = (s) => String(s || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const body = document.body ? document.body.innerText : '';
  return plain(body).includes(plain(text));
})JS";

std::string formatNumber(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Command parameters, built outside the coroutines: GCC 12 rejects a braced JSON list inside one
// (core/compat.hpp).
Json evaluateParams(const std::string& expression, int64_t contextId)
{
    return Json { { "expression", expression }, { "returnByValue", true }, { "awaitPromise", true }, { "contextId", contextId } };
}
// The browser stops at the depth the daemon would show anyway: deeper, it only spends time.
Json treeParams()
{
    return Json { { "depth", kTreeMaxDepth } };
}
Json isolatedWorldParams(const std::string& frameId)
{
    return Json { { "frameId", frameId }, { "worldName", "vellumcord" }, { "grantUniveralAccess", false } };
}
Json navigateParams(const std::string& url)
{
    return Json { { "url", url } };
}
Json mouseParams(const char* type, double x, double y)
{
    Json params { { "type", type }, { "x", x }, { "y", y } };
    if (std::string_view(type) != "mouseMoved") {
        params["button"] = "left";
        params["clickCount"] = 1;
    }
    return params;
}
Json textParams(const std::string& text)
{
    return Json { { "text", text } };
}
Json screenshotParams()
{
    return Json { { "format", "jpeg" }, { "quality", 80 } };
}
Json waited(int64_t milliseconds, const std::string& text = {})
{
    Json value = Json::object();
    if (!text.empty())
        value["for"] = text;
    value["waitedMs"] = milliseconds;
    return value;
}

} // namespace

ChromiumSession::ChromiumSession(asio::io_context& io, DeviceInfo info, ChromiumProcess process)
    : DeviceSession(std::move(info))
    , m_io(io)
    , m_process(std::move(process))
{
    m_cdp = std::make_shared<CdpConnection>(io, m_process.toBrowser(), m_process.fromBrowser(),
        [this](const std::string& method, const Json& params, const std::string& sessionId) { eventReceived(method, params, sessionId); });
}

void ChromiumSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cdp->close();
    m_process.stop();
}

awaitable<void> ChromiumSession::open()
{
    m_cdp->start();
    // The browser answers once it is up: on a loaded machine that takes a while.
    Json blank = Json::object();
    blank["url"] = "about:blank";
    Json target = co_await m_cdp->call("Target.createTarget", std::move(blank), {}, 60s);
    Json attach = Json::object();
    attach["targetId"] = target.value("targetId", std::string());
    attach["flatten"] = true;
    Json attached = co_await m_cdp->call("Target.attachToTarget", std::move(attach), {});
    m_page = attached.value("sessionId", std::string());
    co_await m_cdp->call("Page.enable", Json::object(), m_page);
    Json pattern = Json::object();
    pattern["urlPattern"] = std::string(kDemoUrl) + "*";
    pattern["requestStage"] = "Request";
    Json patterns = Json::array();
    patterns.push_back(std::move(pattern));
    Json fetch = Json::object();
    fetch["patterns"] = std::move(patterns);
    co_await m_cdp->call("Fetch.enable", std::move(fetch), m_page);
    Json metrics = Json::object();
    metrics["width"] = m_info.viewport.width;
    metrics["height"] = m_info.viewport.height;
    metrics["deviceScaleFactor"] = m_info.devicePixelRatio;
    metrics["mobile"] = false;
    co_await m_cdp->call("Emulation.setDeviceMetricsOverride", std::move(metrics), m_page);
}

void ChromiumSession::eventReceived(const std::string& method, const Json& params, const std::string& sessionId)
{
    if (method == "Page.frameNavigated" && sessionId == m_page && params.contains("frame") && !params["frame"].contains("parentId")) {
        // A new document in the page: the helpers' world went with the old one.
        m_world.reset();
        return;
    }
    if (method != "Fetch.requestPaused")
        return;
    // Only addresses of the demo site are intercepted; each is answered from the daemon's pages.
    std::string requestId = params.value("requestId", std::string());
    std::string url = params.contains("request") ? params["request"].value("url", std::string()) : std::string();
    auto page = demoPage(url);
    if (!page) {
        m_cdp->post("Fetch.continueRequest", Json { { "requestId", requestId } }, sessionId);
        return;
    }
    Json header = Json::object();
    header["name"] = "Content-Type";
    header["value"] = std::string(page->contentType);
    Json fulfil = Json::object();
    fulfil["requestId"] = requestId;
    fulfil["responseCode"] = page->status;
    fulfil["responseHeaders"] = Json::array({ header });
    fulfil["body"] = base64Encode(std::span(reinterpret_cast<const uint8_t*>(page->body.data()), page->body.size()));
    m_cdp->post("Fetch.fulfillRequest", std::move(fulfil), sessionId);
}

awaitable<int64_t> ChromiumSession::world()
{
    if (m_world)
        co_return *m_world;
    Json frames = co_await m_cdp->call("Page.getFrameTree", Json::object(), m_page);
    std::string frameId = frames["frameTree"]["frame"].value("id", std::string());
    Json created = co_await m_cdp->call("Page.createIsolatedWorld", isolatedWorldParams(frameId), m_page);
    if (!created.contains("executionContextId") || !created["executionContextId"].is_number_integer())
        throw CdpError("Page.createIsolatedWorld gave no execution context", false);
    m_world = created["executionContextId"].get<int64_t>();
    co_return *m_world;
}

awaitable<Json> ChromiumSession::evaluate(const std::string& expression)
{
    Json result;
    for (int attempt = 0;; ++attempt) {
        int64_t contextId = co_await world();
        std::optional<CdpError> failure;
        try {
            result = co_await m_cdp->call("Runtime.evaluate", evaluateParams(expression, contextId), m_page);
        } catch (const CdpError& error) {
            failure = error;
        }
        if (!failure)
            break;
        // The document the world belonged to is gone (a navigation the events have not told yet):
        // make one in the document that is there now.
        if (failure->gone || attempt > 0 || std::string_view(failure->what()).find("context") == std::string_view::npos)
            throw *failure;
        m_world.reset();
    }
    if (result.contains("exceptionDetails")) {
        const Json& details = result["exceptionDetails"];
        std::string text = details.contains("exception") ? details["exception"].value("description", details.value("text", std::string()))
                                                         : details.value("text", std::string("the page's script failed"));
        throw CdpError(text, false);
    }
    co_return result.contains("result") && result["result"].contains("value") ? result["result"]["value"] : Json();
}

awaitable<std::string> ChromiumSession::capture()
{
    Json shot = co_await m_cdp->call("Page.captureScreenshot", screenshotParams(), m_page);
    co_return shot.value("data", std::string());
}

ActionOutcome ChromiumSession::browserFailure(const CdpError& error) const
{
    if (error.gone || m_closed)
        return { ActionResult::failure({ "device_gone", "the browser of " + m_info.id + " is gone", std::string(error.what()) }), {} };
    return { ActionResult::failure({ "browser_error", "the browser could not do it", pageText(error.what()) }), {} };
}

awaitable<std::optional<ActionError>> ChromiumSession::load(const std::string& url)
{
    auto loaded = m_cdp->expect("Page.loadEventFired", m_page);
    m_world.reset();
    Json navigation = co_await m_cdp->call("Page.navigate", navigateParams(url), m_page);
    std::string errorText = navigation.value("errorText", std::string());
    if (!errorText.empty())
        co_return ActionError { "navigation_failed", inQuotes(url) + " did not load", errorText };
    // A page that keeps loading still counts as shown; its frames tell the rest.
    co_await m_cdp->wait(loaded, 10s);
    co_return std::nullopt;
}

awaitable<EncodedImage> ChromiumSession::captureFrame()
{
    std::string picture = co_await capture();
    co_return EncodedImage { "jpeg", std::move(picture) };
}

awaitable<ActionOutcome> ChromiumSession::navigate(const std::string& url)
{
    std::optional<CdpError> failure;
    try {
        auto error = co_await load(url);
        m_info.name = "Chromium · " + hostOf(url);
        if (error)
            co_return ActionOutcome { ActionResult::failure(*error), {} };
        co_return ActionOutcome { ActionResult::ack(), m_info.id + " now shows " + url + "." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::tap(const std::string& target)
{
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kTapScript, target);
        Json found = co_await evaluate(expression);
        if (!found.is_object() || !found.value("found", false)) {
            std::string names;
            for (const auto& name : found.value("names", Json::array())) {
                if (!name.is_string())
                    continue;
                if (!names.empty())
                    names += ", ";
                names += cutText(name.get<std::string>(), kPageTextBytes);
                if (names.size() > kNameListBytes)
                    break;
            }
            co_return ActionOutcome { ActionResult::failure({ "element_not_found", "no element matches " + inQuotes(target),
                                          m_info.id + " shows: " + escapedPageText(cutText(names, kNameListBytes)) }),
                {} };
        }
        double x = found.value("x", 0.0);
        double y = found.value("y", 0.0);
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mouseMoved", x, y), m_page);
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mousePressed", x, y), m_page);
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mouseReleased", x, y), m_page);
        // Let what the click started (a script, a navigation) take its first step.
        co_await sleepFor(100ms);
        Json name = found.value("name", Json(target));
        co_return ActionOutcome { ActionResult::ack(),
            "Tapped " + inQuotes(pageText(name.is_string() ? name.get<std::string>() : target)) + "." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::typeText(const std::string& text)
{
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kFocusForTypingScript);
        Json field = co_await evaluate(expression);
        if (!field.is_string()) {
            co_return ActionOutcome {
                ActionResult::failure({ "element_not_found", "no field to type into", "tap a field of " + m_info.id + " first" }), {}
            };
        }
        co_await m_cdp->call("Input.insertText", textParams(text), m_page);
        co_return ActionOutcome { ActionResult::ack(), "Typed it into the " + inQuotes(pageText(field.get<std::string>())) + " field." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::scroll(const std::string& direction)
{
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kScrollScript, direction);
        Json positions = co_await evaluate(expression);
        bool moved = positions.is_array() && positions.size() == 2 && positions[0] != positions[1];
        co_return ActionOutcome { ActionResult::ack(), moved ? "Scrolled." : "Already at the end." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::screenshot()
{
    std::optional<CdpError> failure;
    try {
        std::string picture = co_await capture();
        if (m_baseline) {
            auto before = base64Decode(*m_baseline);
            auto after = base64Decode(picture);
            if (before && after) {
                auto difference = comparePictures(*before, *after);
                if (difference && difference->matches())
                    co_return ActionOutcome { ActionResult::imageUnchanged(), "Nothing changed since the last screenshot." };
            }
        }
        m_baseline = picture;
        std::string report = "Captured " + formatNumber(m_info.viewport.width * m_info.devicePixelRatio) + "×"
            + formatNumber(m_info.viewport.height * m_info.devicePixelRatio) + ".";
        co_return ActionOutcome { ActionResult::image(EncodedImage { "jpeg", std::move(picture) }), report };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::tree()
{
    std::optional<CdpError> failure;
    try {
        Json result = co_await m_cdp->call("Accessibility.getFullAXTree", treeParams(), m_page);
        TreeText tree = formatTree(result.value("nodes", Json::array()));
        co_return ActionOutcome { ActionResult::tree("accessibility", tree.shown, tree.text),
            std::to_string(tree.shown) + " nodes in the accessibility tree." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::layout()
{
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kLayoutScript);
        Json box = co_await evaluate(expression);
        cutTexts(box);
        const Json& element = box["element"];
        std::string summary = pageText(element.value("tag", std::string("element")));
        if (std::string name = element.value("name", std::string()); !name.empty())
            summary += " " + inQuotes(pageText(name));
        summary += " · " + formatNumber(box["box"].value("width", 0.0)) + "×" + formatNumber(box["box"].value("height", 0.0)) + " at "
            + formatNumber(box["box"].value("x", 0.0)) + "," + formatNumber(box["box"].value("y", 0.0)) + " · viewport "
            + formatNumber(m_info.viewport.width) + "×" + formatNumber(m_info.viewport.height) + " @"
            + formatNumber(m_info.devicePixelRatio) + "x";
        Json layout = Json::object();
        layout["summary"] = summary;
        for (auto& [key, value] : box.items())
            layout[key] = value;
        co_return ActionOutcome { ActionResult::layout(std::move(layout)), "Layout: " + summary + "." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::tokens()
{
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kTokensScript);
        Json tokens = co_await evaluate(expression);
        cutTexts(tokens);
        co_return ActionOutcome { ActionResult::tokens(std::move(tokens)), "Read the computed colours and fonts." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::compare()
{
    if (!m_baseline) {
        co_return ActionOutcome {
            ActionResult::failure({ "no_baseline", "no screenshot to compare with", "take a screenshot of " + m_info.id + " first" }), {}
        };
    }
    std::optional<CdpError> failure;
    try {
        std::string picture = co_await capture();
        auto before = base64Decode(*m_baseline);
        auto after = base64Decode(picture);
        std::optional<PictureDifference> difference;
        if (before && after)
            difference = comparePictures(*before, *after);
        if (!difference)
            co_return ActionOutcome { ActionResult::failure({ "browser_error", "the screenshots could not be decoded", std::nullopt }),
                {} };
        Json comparison = Json::object();
        comparison["device"] = m_info.id;
        comparison["baseline"] = "last screenshot";
        Json measured = difference->toJson();
        for (auto& [key, value] : measured.items())
            comparison[key] = value;
        bool identical = difference->matches();
        co_return ActionOutcome { ActionResult::comparison(std::move(comparison)),
            identical ? "The screen matches the last screenshot." : "The screen differs from the last screenshot." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<ActionOutcome> ChromiumSession::waitFor(const std::string& text)
{
    if (text.empty()) {
        co_await sleepFor(500ms);
        co_return ActionOutcome { ActionResult::other("wait", "wait", waited(500)), "Waited half a second." };
    }
    std::optional<CdpError> failure;
    try {
        auto started = std::chrono::steady_clock::now();
        for (;;) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            std::string expression = script(kHasTextScript, text);
            Json found = co_await evaluate(expression);
            if (found == Json(true)) {
                co_return ActionOutcome { ActionResult::other("wait", "wait", waited(elapsed.count(), text)),
                    inQuotes(text) + " is on the page." };
            }
            if (elapsed >= 1000ms)
                co_return ActionOutcome {
                    ActionResult::failure({ "timeout", inQuotes(text) + " did not appear within 1000 ms", std::nullopt }), {}
                };
            co_await sleepFor(100ms);
        }
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

awaitable<DeviceDrivers::Started> ChromiumDrivers::bootWeb(const std::string& id, const std::string& url)
{
    auto started = ChromiumProcess::start(m_launch);
    if (!started)
        co_return Started { nullptr, ActionError { "start_failed", "Chromium did not start", started.error() } };
    DeviceInfo info { id, "Chromium · " + hostOf(url), "web", false, { double(m_launch.width), double(m_launch.height) }, 1 };
    auto session = std::make_shared<ChromiumSession>(m_io, std::move(info), std::move(*started));
    std::optional<std::string> failure;
    std::optional<ActionError> loadError;
    try {
        co_await session->open();
        loadError = co_await session->load(url);
    } catch (const CdpError& error) {
        failure = error.what();
    }
    if (failure) {
        session->close();
        co_return Started { nullptr, ActionError { "start_failed", "Chromium did not start", *failure } };
    }
    logLine("chromium for " + id + " runs as process " + std::to_string(session->browserPid()));
    co_return Started { session, loadError };
}

awaitable<DeviceDrivers::Started> ChromiumDrivers::attachPhone(const std::string& id, const std::string& platform, bool flutter)
{
    co_return co_await m_phones.attachPhone(id, platform, flutter);
}

} // namespace vellumcord
