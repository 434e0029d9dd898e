/*
 * Runs one Chromium process over the DevTools protocol and turns an agent's actions into results
 * with a short report. An action aimed at an element works through a reference that m_nodes maps
 * to the browser's node id, and sends its commands to the page in m_page. eventReceived changes
 * the same state between the steps of an action: a new document drops the references and the
 * helpers' world, a dialog sets m_dialog and blocks the page's tools until it is answered, and new
 * tabs queue up for followNewTab. open has to finish before the page can be used, and bootWeb
 * calls it and then load. Browser errors travel as CdpError, which the actions catch and hand to
 * browserFailure.
 */
#include "devices/chromium_session.hpp"

#include "core/address.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "devices/accessibility_tree.hpp"
#include "devices/demo_site.hpp"
#include "devices/keys.hpp"
#include "devices/picture_diff.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace vellumcord {

using asio::awaitable;
using namespace std::chrono_literals;

namespace {

// Helpers the daemon's scripts share. They run in an isolated world of their own, never in the
// page's: the page cannot define or replace them, nor the DOM functions they call. An element's name
// (for the layout) is what assistive technology would read for it: aria-label, its label, its text;
// targets are matched against the accessibility tree itself. `target` is the element tapped last. Every text taken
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
  window.__vellumcord = { cap, squash, visible, nameOf, target: null };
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
        // Goes down through arrays and objects alike. Values are cut; the keys of an object are
        // left as they are.
        for (auto& member : value)
            cutTexts(member);
    }
}

// Wraps a function body so that it can use the helpers as `vc`, and calls it with one argument.
// The argument is written as JSON, which quotes and escapes a text: "up" arrives as the literal
// "up" and cannot break out into code. Without an argument the body is called with null.
std::string script(std::string_view body, const Json& argument = nullptr)
{
    return "(() => { const vc = " + std::string(kHelpers) + "; return (" + std::string(body) + ")(" + argument.dump() + "); })()";
}

// Functions called on one element in the helpers' world (`this` is the element).
constexpr std::string_view kNodeStateFunction = R"JS(function () {
  return { connected: this.isConnected, secret: this.nodeType === 1 && this.tagName === 'INPUT' && this.type === 'password' };
})JS";

// Selects all of a field's text, so that what is typed next replaces it; false for an element
// that takes no text.
constexpr std::string_view kSelectAllFunction = R"JS(function () {
  if (this.isContentEditable) {
    const range = document.createRange();
    range.selectNodeContents(this);
    const selection = getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }
  if (this.tagName === 'TEXTAREA' || (this.tagName === 'INPUT' && typeof this.select === 'function')) {
    this.select();
    return !this.readOnly && !this.disabled;
  }
  return false;
})JS";

// Picks exactly the options named (by value or label); `values` is a list of texts. Reports what it
// picked, or what it could not find and which options there are.
constexpr std::string_view kSelectFunction = R"JS(function (values) {
  if (this.tagName !== 'SELECT') return { select: false };
  const plain = (s) => String(s).replace(/\s+/g, ' ').trim().toLowerCase();
  const options = [...this.options];
  const labels = options.map((o) => o.label).slice(0, 40);
  const picked = [], missing = [];
  for (const value of values) {
    const option = options.find((o) => o.value === value) || options.find((o) => plain(o.label) === plain(value));
    if (option) picked.push(option); else missing.push(value);
  }
  if (missing.length) return { select: true, missing, options: labels };
  if (!this.multiple && picked.length > 1) return { select: true, tooMany: true };
  for (const option of options) option.selected = picked.includes(option);
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
  return { select: true, selected: picked.map((o) => o.label) };
})JS";

constexpr std::string_view kPageStateScript = R"JS(() => ({ url: location.href, title: document.title }))JS";

// The address is returned with the state because the blank page a new tab starts on also reports
// "complete"; followNewTab needs both to tell the two apart.
constexpr std::string_view kReadyScript = R"JS(() => ({ state: document.readyState, url: location.href }))JS";

// Gives the element itself rather than a description, so it is evaluated through focusedParams and
// not through script(). The body and the root count as no focus and give null, which has no object
// id.
constexpr std::string_view kFocusedExpression = R"JS((() => {
  const el = document.activeElement;
  return el && el !== document.body && el !== document.documentElement ? el : null;
})())JS";

// Moves by a third of the window: 300 pixels for a height of 900. The scroll is instant so that
// the second reading is the final position, not the start of an animation; two equal numbers mean
// the page was already at its end.
constexpr std::string_view kScrollScript = R"JS((direction) => {
  const before = window.scrollY;
  window.scrollBy({ top: (direction === 'up' ? -1 : 1) * window.innerHeight / 3, behavior: 'instant' });
  return [before, window.scrollY];
})JS";

// Measures the element tapped last if it is still in the document, else the focused one, else the
// body. px rounds to two decimals and turns a value such as "auto" into 0. The content size is the
// box less padding and border: a width of 200 with 10 of padding and 1 of border on both sides
// gives 178.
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

// Reads the style of the first visible element of each kind, and counts colours and fonts over the
// visible elements of the body. Text and background colours share one count, so white used as text
// twice and as background once has 3 uses. Fully transparent backgrounds are left out, as they
// would swamp the list; the 12 colours and 8 fonts used most are returned.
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

// Both texts are compared in lower case with runs of white space made one space, so "Order
// Placed" on the page matches "order placed". innerText leaves out what the page does not render,
// so hidden text does not count as present.
constexpr std::string_view kHasTextScript = R"JS((text) => {
  const plain = (s) => String(s || '').replace(/\s+/g, ' ').trim().toLowerCase();
  const body = document.body ? document.body.innerText : '';
  return plain(body).includes(plain(text));
})JS";

// A stream drops trailing zeros, where std::to_string would print six decimals: 1280.0 gives
// "1280" and 1.5 gives "1.5". It keeps six significant digits.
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
    // The last parameter is spelled this way in the protocol itself; a corrected spelling would
    // not be recognised.
    return Json { { "frameId", frameId }, { "worldName", "vellumcord" }, { "grantUniveralAccess", false } };
}
Json navigateParams(const std::string& url)
{
    return Json { { "url", url } };
}
// A move names no button, since a move with a button held would be a drag. Press and release must
// carry the same button and a click count of 1 for the browser to make a click of them.
Json mouseParams(const char* type, double x, double y)
{
    Json params { { "type", type }, { "x", x }, { "y", y } };
    if (std::string_view(type) != "mouseMoved") {
        params["button"] = "left";
        params["clickCount"] = 1;
    }
    return params;
}
Json nodeParams(int64_t backendNodeId)
{
    return Json { { "backendNodeId", backendNodeId } };
}
// Naming the context makes the handle belong to the helpers' world, so functions called on it see
// the browser's own DOM methods and not ones the page has replaced.
Json resolveNodeParams(int64_t backendNodeId, int64_t contextId)
{
    return Json { { "backendNodeId", backendNodeId }, { "executionContextId", contextId } };
}
Json callOnParams(const std::string& objectId, std::string_view function, const Json& arguments)
{
    Json params { { "objectId", objectId }, { "functionDeclaration", std::string(function) }, { "returnByValue", true } };
    // The arguments are sent when they are a list; a null, as for a function that takes none,
    // leaves the member out.
    if (arguments.is_array())
        params["arguments"] = arguments;
    return params;
}
// Packs the texts as one argument that is a list, because kSelectFunction has a single parameter:
// "a" and "b" become [{"value":["a","b"]}]. Two separate arguments would lose the second.
Json valuesArgument(const std::vector<std::string>& values)
{
    Json list = Json::array();
    for (const auto& value : values)
        list.push_back(value);
    Json argument = Json::object();
    argument["value"] = std::move(list);
    return Json::array({ std::move(argument) });
}
Json dialogParams(bool accept, const std::optional<std::string>& promptText)
{
    Json params { { "accept", accept } };
    // Left out when no text was given, which differs from an empty text: that is an answer of its
    // own to a prompt.
    if (promptText)
        params["promptText"] = *promptText;
    return params;
}
Json historyEntryParams(int64_t entryId)
{
    return Json { { "entryId", entryId } };
}
Json objectParams(const std::string& objectId)
{
    return Json { { "objectId", objectId } };
}
// By value, a DOM element would come back as plain JSON. Returned by handle it has the `objectId`
// that DOM.describeNode needs.
Json focusedParams(int64_t contextId)
{
    return Json { { "expression", std::string(kFocusedExpression) }, { "returnByValue", false }, { "contextId", contextId } };
}
Json partialTreeParams(int64_t backendNodeId)
{
    return Json { { "backendNodeId", backendNodeId }, { "fetchRelatives", false } };
}
// A key as DevTools dispatches it; a key with a text (Enter's "\r") also makes the keypress that
// submits a form.
Json keyParams(const char* type, std::string_view key, std::string_view code, int keyCode, std::string_view text, int modifiers)
{
    Json params { { "type", type }, { "key", std::string(key) }, { "code", std::string(code) }, { "windowsVirtualKeyCode", keyCode },
        { "nativeVirtualKeyCode", keyCode }, { "modifiers", modifiers } };
    // The text goes with the press alone. A key that names no text sends a bare press and release,
    // and nothing is typed.
    if (!text.empty() && std::string_view(type) == "keyDown") {
        params["text"] = std::string(text);
        params["unmodifiedText"] = std::string(text);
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
// Builds the structured result of a wait. `for` appears when there was a text to wait for, so a
// plain pause has just the time.
Json waited(int64_t milliseconds, const std::string& text = {})
{
    Json value = Json::object();
    if (!text.empty())
        value["for"] = text;
    value["waitedMs"] = milliseconds;
    return value;
}

} // namespace

ChromiumSession::ChromiumSession(asio::io_context& io, asio::thread_pool& files, DeviceInfo info, ChromiumProcess process)
    : DeviceSession(std::move(info))
    , m_io(io)
    , m_files(files)
    , m_process(std::move(process))
{
    // Made in the body because it needs the pipe ends of m_process, which the initialiser list has
    // taken over by then. The callback holds a plain `this`, so it must not run after the session
    // is destroyed.
    m_cdp = std::make_shared<CdpConnection>(io, m_process.toBrowser(), m_process.fromBrowser(),
        [this](const std::string& method, const Json& params, const std::string& sessionId) { eventReceived(method, params, sessionId); });
}

// Can be called more than once; later calls return at once. The flag is set before the connection
// closes, so that a call failing because of it is reported by browserError as a device that is
// gone.
void ChromiumSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cdp->close();
    m_process.stop();
}

// Starts the connection, makes a blank tab and attaches to it. The real address is loaded later by
// load, so the page's events, viewport and demo pages are set up before its first request.
awaitable<void> ChromiumSession::open()
{
    // Has to come before the first call, whose reply arrives through the connection. The long
    // limit on that call covers the browser's start.
    m_cdp->start();
    // The browser answers once it is up: on a loaded machine that takes a while.
    Json blank = Json::object();
    blank["url"] = "about:blank";
    Json target = co_await m_cdp->call("Target.createTarget", std::move(blank), {}, 60s);
    m_target = target.value("targetId", std::string());
    m_page = co_await attachPage(m_target);
    // A page's main frame has its target's id: its document loads are the journal's navigations.
    m_journal.setTopFrame(m_target);
    // Tabs the page opens are told of, so that the session can follow them.
    Json discover = Json::object();
    discover["discover"] = true;
    // Turning discovery on also announces targets that already exist. Those were not opened by the
    // page: events up to here are ignored because m_watchingTabs is still false, and the list is
    // emptied before watching begins.
    co_await m_cdp->call("Target.setDiscoverTargets", std::move(discover), {});
    m_newTabs.clear();
    m_watchingTabs = true;
}

// Prepares a tab the same way whether it is the session's first or one the page opened, and
// returns the session id that later commands and events carry. It leaves m_target and m_page
// alone; the caller decides when to switch.
awaitable<std::string> ChromiumSession::attachPage(const std::string& targetId)
{
    Json attach = Json::object();
    attach["targetId"] = targetId;
    // In flat mode a page's messages share the browser's connection and are told apart by their
    // session id, which eventReceived relies on.
    attach["flatten"] = true;
    Json attached = co_await m_cdp->call("Target.attachToTarget", std::move(attach), {});
    std::string page = attached.value("sessionId", std::string());
    co_await m_cdp->call("Page.enable", Json::object(), page);
    // The page's console and network feed the session's journal while it is the one shown.
    co_await m_cdp->call("Runtime.enable", Json::object(), page);
    co_await m_cdp->call("Log.enable", Json::object(), page);
    co_await m_cdp->call("Network.enable", Json::object(), page);
    Json pattern = Json::object();
    // The pattern limits the pausing to addresses that start with the demo site's. Other requests
    // go out without waiting for the daemon.
    pattern["urlPattern"] = std::string(kDemoUrl) + "*";
    pattern["requestStage"] = "Request";
    Json patterns = Json::array();
    patterns.push_back(std::move(pattern));
    Json fetch = Json::object();
    fetch["patterns"] = std::move(patterns);
    co_await m_cdp->call("Fetch.enable", std::move(fetch), page);
    // Fixes the layout size to the one in m_info, whatever the size of the browser's window, so a
    // followed tab is laid out like the first.
    Json metrics = Json::object();
    metrics["width"] = m_info.viewport.width;
    metrics["height"] = m_info.viewport.height;
    metrics["deviceScaleFactor"] = m_info.devicePixelRatio;
    metrics["mobile"] = false;
    co_await m_cdp->call("Emulation.setDeviceMetricsOverride", std::move(metrics), page);
    co_return page;
}

// Switches the session to another tab and drops what belonged to the one before: the helpers'
// world, the references, the dialog and the last frame. A kept reference would point at a node of
// another document. The parameters are taken by value because callers pass parts of an entry they
// have just removed from m_openers.
void ChromiumSession::showTab(std::string targetId, std::string page, std::string name)
{
    m_target = std::move(targetId);
    m_journal.setTopFrame(m_target);
    m_page = std::move(page);
    m_info.name = std::move(name);
    m_world.reset();
    m_nodes.clear();
    m_refs.clear();
    m_dialog.reset();
    m_lastFrame.reset();
}

// Moves the session to the newest tab the page opened, or returns nothing when there is none.
// Actions call it after acting, and readers before reading, so that a tab that opened late is
// still picked up.
awaitable<std::optional<std::string>> ChromiumSession::followNewTab()
{
    if (m_newTabs.empty())
        co_return std::nullopt;
    // With several new tabs the last one is followed; the others stay open in the browser but are
    // dropped from the list.
    std::string targetId = m_newTabs.back();
    m_newTabs.clear();
    // Attaching comes before the switch: if it throws, the session still shows the old page and
    // m_openers is unchanged.
    std::string page = co_await attachPage(targetId);
    m_openers.push_back({ m_target, m_page, m_info.name });
    showTab(targetId, page, m_info.name);
    // Its first page may still be loading: give it a moment to be readable.
    std::string url;
    // Polls for about 5 s, 50 rounds with 100 ms between them. When time runs out the tab is
    // followed all the same, with the address read last.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string expression = script(kReadyScript);
        Json ready = co_await evaluate(expression);
        url = ready.value("url", std::string());
        if (ready.value("state", std::string()) == "complete" && url != "about:blank")
            break;
        co_await sleepFor(100ms);
    }
    m_info.name = "Chromium · " + hostOf(url);
    logLine(m_info.id + " follows a new tab at " + pageText(url));
    co_return url;
}

// Adds the page's address and title to a successful outcome. With a dialog open the page runs no
// script, so asking would get no answer; a failed outcome is left as it is.
awaitable<void> ChromiumSession::describePage(ActionOutcome& outcome)
{
    if (!outcome.result.ok() || m_dialog)
        co_return;
    try {
        std::string expression = script(kPageStateScript);
        Json page = co_await evaluate(expression);
        cutTexts(page);
        if (page.is_object())
            outcome.result.value["page"] = std::move(page);
    } catch (const CdpError&) {
        // The page is changing under the call (a navigation, a dialog): the action is done all the same.
    }
}

// Does nothing without an address, so callers can pass on what followNewTab returned without a
// test of their own.
void ChromiumSession::tabFollowed(ActionOutcome& outcome, const std::optional<std::string>& url) const
{
    if (!url || !outcome.result.ok())
        return;
    outcome.result.value["newTab"] = Json { { "url", *url } };
    outcome.report += " It opened a new tab at " + pageText(*url) + "; " + m_info.id + " follows it.";
}

// Receives the connection's events and updates the session's state. Events about tabs come with an
// empty session id, a page's events with that page's id, so most branches test both. It cannot
// wait for a reply, as it is no coroutine; commands sent from here are posted.
void ChromiumSession::eventReceived(const std::string& method, const Json& params, const std::string& sessionId)
{
    if (sessionId == m_page)
        m_journal.eventReceived(method, params);
    // A frame with a `parentId` is embedded in the page. Its navigation leaves the page's own
    // document, and so the references, in place.
    if (method == "Page.frameNavigated" && sessionId == m_page && params.contains("frame") && !params["frame"].contains("parentId")) {
        // A new document in the page: the helpers' world and every reference went with the old one.
        m_world.reset();
        m_nodes.clear();
        m_refs.clear();
        dialogClosed();
        return;
    }
    if (method == "Target.targetCreated" && sessionId.empty() && m_watchingTabs && params.contains("targetInfo")) {
        const Json& target = params["targetInfo"];
        std::string targetId = target.value("targetId", std::string());
        // The current tab and the ones waiting in m_openers are already followed; queueing one
        // again would make the session attach to it as if it were new.
        bool known = targetId == m_target
            || std::any_of(m_openers.begin(), m_openers.end(), [&](const Tab& tab) { return tab.target == targetId; });
        // The browser is this session's alone: any page it opens is a tab the page opened.
        if (target.value("type", std::string()) == "page" && !known)
            m_newTabs.push_back(targetId);
        return;
    }
    if (method == "Target.targetDestroyed" && sessionId.empty()) {
        std::string targetId = params.value("targetId", std::string());
        // A tab that closed before it was followed must leave the queue, or followNewTab would try
        // to attach to a target that no longer exists.
        std::erase(m_newTabs, targetId);
        // With an opener to return to, the session goes back one step. The opener is still
        // attached, so its old session id is used again without a new attachPage.
        if (targetId == m_target && !m_openers.empty()) {
            // The tab closed itself: the session is back on the page that opened it.
            Tab opener = std::move(m_openers.back());
            m_openers.pop_back();
            showTab(std::move(opener.target), std::move(opener.page), std::move(opener.name));
        }
        return;
    }
    if (method == "Page.javascriptDialogOpening" && sessionId == m_page) {
        // Until it is answered the page runs no script and draws no frame: what waits on it is
        // given up now, and every tool but handle_dialog is refused.
        m_dialog = OpenDialog { cutText(params.value("type", std::string("alert")), 32),
            cutText(params.value("message", std::string()), kPageTextBytes),
            cutText(params.value("defaultPrompt", std::string()), kPageTextBytes) };
        // Saved before the next line extends the name; dialogClosed puts it back.
        m_nameBeforeDialog = m_info.name;
        // The live window shows the session's name: the dialog and the start of its message.
        m_info.name += " · " + escapedPageText(m_dialog->type) + " " + inQuotes(escapedPageText(cutText(m_dialog->message, 80)));
        logLine(m_info.id + ": the page opened " + describeDialog());
        // Must come after m_dialog is set: the calls given up here fail as abandoned, and
        // browserFailure reads m_dialog to tell a dialog from a browser error.
        m_cdp->abandon(m_page);
        return;
    }
    if (method == "Page.javascriptDialogClosed" && sessionId == m_page) {
        dialogClosed();
        return;
    }
    if (method != "Fetch.requestPaused")
        return;
    // Only addresses of the demo site are intercepted; each is answered from the daemon's pages.
    std::string requestId = params.value("requestId", std::string());
    // A paused request waits until it is answered, so both ways below send an answer. They use the
    // event's session id and not m_page, because a tab in the background can pause requests too.
    std::string url = params.contains("request") ? params["request"].value("url", std::string()) : std::string();
    auto page = demoPage(url);
    if (!page) {
        // An address under the demo prefix that has no page of its own is let through to the
        // network.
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
    // The protocol carries the body as base64, whatever its content type.
    fulfil["body"] = base64Encode(std::span(reinterpret_cast<const uint8_t*>(page->body.data()), page->body.size()));
    m_cdp->post("Fetch.fulfillRequest", std::move(fulfil), sessionId);
}

// Returns the context the daemon's scripts run in, making it on first use in a document. The id is
// cached in m_world and dropped on a new document, in load and on a change of tab, because a
// context ends with its document.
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

// Runs a script in the helpers' world and returns its value, or null when it has none. A script
// that throws becomes a CdpError, so callers handle it like any other browser error.
awaitable<Json> ChromiumSession::evaluate(const std::string& expression)
{
    Json result;
    // At most two attempts. The first may end by dropping a world whose document is gone; a
    // failure of the second is thrown whatever it says, so a page that keeps navigating cannot
    // hold the loop.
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
    // A script that returns undefined has no `value`; callers get null and must be ready for it.
    co_return result.contains("result") && result["result"].contains("value") ? result["result"]["value"] : Json();
}

// Returns the picture as the browser sends it, in base64. Callers that compare pictures decode it
// first.
awaitable<std::string> ChromiumSession::capture()
{
    Json shot = co_await m_cdp->call("Page.captureScreenshot", screenshotParams(), m_page);
    co_return shot.value("data", std::string());
}

// Tells a lost browser from a command that failed. After close() an error counts as a lost browser
// even if it is not marked so, because the session ended the browser itself.
ActionError ChromiumSession::browserError(const CdpError& error) const
{
    if (error.gone || m_closed)
        return { "device_gone", "the browser of " + m_info.id + " is gone", std::string(error.what()) };
    return { "browser_error", "the browser could not do it", pageText(error.what()) };
}

// `acted` is passed by actions that may have opened the dialog themselves: they succeeded and the
// dialog is their result. Without it the caller wanted to read something and got nothing, which is
// a failure. An abandoned call whose dialog has closed since is treated as a browser error.
ActionOutcome ChromiumSession::browserFailure(const CdpError& error, bool acted) const
{
    if (error.abandoned && m_dialog) {
        // What the action did opened a dialog: done, and the dialog is what it shows now.
        if (acted) {
            ActionResult result = ActionResult::ack();
            result.value["dialog"] = Json { { "type", m_dialog->type }, { "message", m_dialog->message } };
            return { std::move(result), "It opened " + describeDialog() + ": answer it with handle_dialog." };
        }
        return { ActionResult::failure(dialogOpen()), {} };
    }
    return { ActionResult::failure(browserError(error)), {} };
}

std::string ChromiumSession::describeDialog() const
{
    if (!m_dialog)
        return "no dialog";
    std::string text = "a " + escapedPageText(m_dialog->type) + " dialog";
    if (!m_dialog->message.empty())
        text += " " + inQuotes(pageText(m_dialog->message));
    return text;
}

ActionError ChromiumSession::dialogOpen() const
{
    return { "dialog_open", describeDialog() + " is open on " + m_info.id, "answer it with handle_dialog" };
}

// Called from handleDialog, from the closing event and when a new document arrives, so one dialog
// can lead to several calls. The early return matters: a second run would write the old name over
// one set in the meantime.
void ChromiumSession::dialogClosed()
{
    if (!m_dialog)
        return;
    m_dialog.reset();
    m_info.name = m_nameBeforeDialog;
}

awaitable<ActionOutcome> ChromiumSession::handleDialog(bool accept, const std::optional<std::string>& promptText)
{
    if (!m_dialog)
        co_return ActionOutcome { ActionResult::failure({ "no_dialog", "no dialog is open on " + m_info.id, std::nullopt }), {} };
    // Composed before the dialog is answered, since describeDialog reads m_dialog and that is
    // empty afterwards.
    std::string answered = (accept ? "Accepted " : "Dismissed ") + describeDialog() + ".";
    std::optional<CdpError> failure;
    try {
        co_await m_cdp->call("Page.handleJavaScriptDialog", dialogParams(accept, promptText), m_page);
        // Cleared here without waiting for the closing event; otherwise describePage below could
        // still see the dialog and skip the page.
        dialogClosed();
        // Let what the answer started (the page's script after confirm()) take its first step.
        co_await sleepFor(100ms);
        ActionOutcome done { ActionResult::ack(), answered };
        co_await describePage(done);
        co_return done;
    } catch (const CdpError& error) {
        failure = error;
    }
    // Passed as an act: answering one dialog can open the next, which is then reported as what the
    // answer led to.
    co_return browserFailure(*failure, true);
}

// Shows an address in the current tab. An address that does not load is returned as an
// ActionError, while a broken connection is thrown, so bootWeb can keep a session whose page
// failed and give up one whose browser did.
awaitable<std::optional<ActionError>> ChromiumSession::load(const std::string& url)
{
    // Registered before the navigation starts; a fast page could fire its load event before the
    // reply to Page.navigate is handled.
    auto loaded = m_cdp->expect("Page.loadEventFired", m_page);
    m_world.reset();
    Json navigation = co_await m_cdp->call("Page.navigate", navigateParams(url), m_page);
    // A failed navigation, such as an unknown host, is a successful reply with this text filled
    // in.
    std::string errorText = navigation.value("errorText", std::string());
    if (!errorText.empty())
        co_return ActionError { "navigation_failed", inQuotes(url) + " did not load", errorText };
    // A page that keeps loading still counts as shown; its frames tell the rest.
    co_await m_cdp->wait(loaded, 10s);
    co_return std::nullopt;
}

// Supplies the live window. A good frame is remembered in m_lastFrame so that there is something
// to show once a dialog stops the page from drawing.
awaitable<EncodedImage> ChromiumSession::captureFrame()
{
    // A page behind a dialog draws nothing new: the live window keeps the picture it had.
    if (m_dialog && m_lastFrame)
        co_return EncodedImage { "jpeg", *m_lastFrame };
    if (m_dialog)
        throw CdpError("a dialog is open and no frame was taken before it", false, true);
    std::optional<CdpError> failure;
    try {
        std::string picture = co_await capture();
        m_lastFrame = picture;
        co_return EncodedImage { "jpeg", std::move(picture) };
    } catch (const CdpError& error) {
        failure = error;
    }
    // The dialog opened while the picture was being taken: the frame from before stands in for it.
    if (failure->abandoned && m_lastFrame)
        co_return EncodedImage { "jpeg", *m_lastFrame };
    throw *failure;
}

awaitable<ActionOutcome> ChromiumSession::navigate(const std::string& url)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        auto error = co_await load(url);
        // Set before the error is looked at, so the name shows the host that was asked for even
        // when the page did not load.
        m_info.name = "Chromium · " + hostOf(url);
        if (error)
            co_return ActionOutcome { ActionResult::failure(*error), {} };
        ActionOutcome done { ActionResult::ack(), m_info.id + " now shows " + url + "." };
        co_await describePage(done);
        co_return done;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Gives a node a short name such as "e7", and the same one when asked again. m_refs and m_nodes
// are inverses and have to be filled and cleared together. The two places that clear them leave
// m_nextRef alone, so a name from an old document is not given to an element of the new one.
std::string ChromiumSession::referenceOf(int64_t backendNodeId)
{
    auto [it, added] = m_refs.try_emplace(backendNodeId);
    if (added) {
        it->second = "e" + std::to_string(m_nextRef++);
        m_nodes[it->second] = backendNodeId;
    }
    return it->second;
}

awaitable<std::vector<TreeElement>> ChromiumSession::elements()
{
    Json result = co_await m_cdp->call("Accessibility.getFullAXTree", treeParams(), m_page);
    co_return treeElements(result.value("nodes", Json::array()));
}

// Turns a node id into a handle in the helpers' world, or nothing when the node cannot be
// resolved. A lost browser is still thrown, since it must not look like a missing element.
awaitable<std::optional<std::string>> ChromiumSession::objectOf(int64_t backendNodeId)
{
    int64_t contextId = co_await world();
    std::optional<std::string> objectId;
    try {
        Json resolved = co_await m_cdp->call("DOM.resolveNode", resolveNodeParams(backendNodeId, contextId), m_page);
        if (resolved.contains("object") && resolved["object"].contains("objectId"))
            objectId = resolved["object"]["objectId"].get<std::string>();
    } catch (const CdpError& error) {
        // A node the document no longer holds cannot be resolved.
        if (error.gone)
            throw;
    }
    co_return objectId;
}

// Calls a function with the object as `this`. An exception in it is thrown as a CdpError, and a
// function that returns nothing gives null.
awaitable<Json> ChromiumSession::callOn(const std::string& objectId, std::string_view function, const Json& arguments)
{
    Json result = co_await m_cdp->call("Runtime.callFunctionOn", callOnParams(objectId, function, arguments), m_page);
    if (result.contains("exceptionDetails"))
        throw CdpError(result["exceptionDetails"].value("text", std::string("the page's script failed")), false);
    co_return result.contains("result") && result["result"].contains("value") ? result["result"]["value"] : Json();
}

// Checks that the node is still in the document, then finds its role and name. `known` is a tree
// the caller has already read; with null the tree is fetched here. The reference is taken as given
// and is not registered by this method.
awaitable<Resolution> ChromiumSession::elementOf(int64_t backendNodeId, const std::string& ref, const std::vector<TreeElement>* known)
{
    auto object = co_await objectOf(backendNodeId);
    // GCC 12 miscompiles a co_await inside a conditional expression: plain statements here.
    Json state;
    if (object)
        state = co_await callOn(*object, kNodeStateFunction);
    // Resolving a removed node still succeeds: only `isConnected` tells.
    if (!state.is_object() || state.value("connected", false) != true)
        co_return Resolution::failed(staleReference(ref));
    AimedElement element { ref, {}, {}, {}, state.value("secret", false) };
    std::vector<TreeElement> fetched;
    if (!known) {
        fetched = co_await elements();
        // `known` now points at the local list, which lives until the coroutine ends and so covers
        // the search below.
        known = &fetched;
    }
    auto inTree = std::find_if(known->begin(), known->end(), [&](const TreeElement& e) { return e.backendNodeId == backendNodeId; });
    if (inTree != known->end()) {
        element.role = inTree->role;
        element.name = inTree->name;
        element.context = inTree->context;
        co_return Resolution { std::move(element), {} };
    }
    // Not among the tree's shown nodes (a plain container): its own node says what it is.
    Json partial = co_await m_cdp->call("Accessibility.getPartialAXTree", partialTreeParams(backendNodeId), m_page);
    // The reply may hold other nodes as well, so the one with the wanted id is picked out. Role
    // and name stay empty if they are not texts; an empty role becomes "element" below.
    for (const auto& node : partial.value("nodes", Json::array())) {
        if (node.value("backendDOMNodeId", int64_t(0)) != backendNodeId)
            continue;
        auto valueOf = [&](const char* member) {
            return node.contains(member) && node[member].is_object() && node[member].contains("value") && node[member]["value"].is_string()
                ? cutText(node[member]["value"].get<std::string>(), kPageTextBytes)
                : std::string();
        };
        element.role = valueOf("role");
        element.name = valueOf("name");
    }
    if (element.role.empty())
        element.role = "element";
    co_return Resolution { std::move(element), {} };
}

// Finds the element an agent means in one of three ways: by reference, by the focus when neither
// reference nor target is given, or by matching the target against the accessibility tree. It
// fails with a reason the agent can act on.
awaitable<Resolution> ChromiumSession::resolve(const Aim& aim)
{
    if (m_dialog)
        co_return Resolution::failed(dialogOpen());
    std::optional<CdpError> failure;
    try {
        // Comes before the reference is looked up. Following a tab clears m_nodes, so a reference
        // to the page before is reported as stale instead of reaching into a page no longer shown.
        co_await followNewTab();
        if (!aim.ref.empty()) {
            auto node = m_nodes.find(aim.ref);
            if (node == m_nodes.end())
                co_return Resolution::failed(staleReference(aim.ref));
            co_return co_await elementOf(node->second, aim.ref, nullptr);
        }
        if (aim.target.empty()) {
            int64_t contextId = co_await world();
            Json focused = co_await m_cdp->call("Runtime.evaluate", focusedParams(contextId), m_page);
            if (!focused.contains("result") || !focused["result"].contains("objectId"))
                co_return Resolution::failed(nothingFocused());
            Json described = co_await m_cdp->call("DOM.describeNode", objectParams(focused["result"]["objectId"]), m_page);
            int64_t backendNodeId = described.contains("node") ? described["node"].value("backendNodeId", int64_t(0)) : 0;
            if (!backendNodeId)
                co_return Resolution::failed(nothingFocused());
            co_return co_await elementOf(backendNodeId, referenceOf(backendNodeId), nullptr);
        }
        std::vector<TreeElement> all = co_await elements();
        std::vector<const TreeElement*> matches = matchTarget(all, aim.target);
        if (matches.empty()) {
            std::string names;
            std::set<std::string> seen;
            for (const auto& element : all) {
                // The set is asked last, so unnamed elements and non-controls do not use up its 40
                // places, and a repeated name is listed once. The loop also stops when the list
                // passes kNameListBytes; the final cut trims what went over.
                if (!element.control || element.name.empty() || !seen.insert(element.name).second)
                    continue;
                if (!names.empty())
                    names += ", ";
                names += escapedPageText(element.name);
                if (names.size() > kNameListBytes || seen.size() >= 40)
                    break;
            }
            co_return Resolution::failed({ "element_not_found", "no element matches " + inQuotes(aim.target),
                m_info.id + " shows: " + cutText(names, kNameListBytes) });
        }
        if (matches.size() > 1) {
            // Every match gets a reference here, so the agent can repeat the action with one of
            // those instead of the ambiguous text.
            std::vector<AimedElement> listed;
            for (const TreeElement* match : matches)
                listed.push_back({ referenceOf(match->backendNodeId), match->role, match->name, match->context, false });
            co_return Resolution::failed(ambiguousTarget(aim.target, listed));
        }
        // Hands over the tree just read, which saves a second reading and describes the element as
        // it was when it matched.
        co_return co_await elementOf(matches.front()->backendNodeId, referenceOf(matches.front()->backendNodeId), &all);
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return Resolution::failed(browserError(*failure));
}

// Confirms the element, scrolls it into view, clicks its centre with real input events and reports
// the page that results. Errors after the click go to browserFailure as an act, so a click that
// opens an alert counts as done.
awaitable<ActionOutcome> ChromiumSession::tap(const Aimed& target)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        Resolution found = co_await confirm(target);
        if (!found.ok())
            co_return ActionOutcome { ActionResult::failure(found.error), {} };
        const AimedElement& element = *found.element;
        int64_t node = m_nodes.at(element.ref);
        auto centre = co_await centreOf(node);
        if (!centre)
            co_return ActionOutcome {
                ActionResult::failure({ "not_visible", describeElement(element) + " has no box on the screen", std::nullopt }), {}
            };
        auto [x, y] = *centre;
        // The layout reads the element tapped last.
        if (auto object = co_await objectOf(node)) {
            // The mark is kept in the helpers' world, which is where kLayoutScript looks for it. A
            // node that is not an element, such as a text, marks its parent, because a text node
            // has no style to measure.
            std::string mark
                = "function () { const vc = " + std::string(kHelpers) + "; vc.target = this.nodeType === 1 ? this : this.parentElement; }";
            co_await callOn(*object, mark);
        }
        // The pointer moves first, as with a real mouse, so the page's hover handling runs before
        // the press.
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mouseMoved", x, y), m_page);
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mousePressed", x, y), m_page);
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mouseReleased", x, y), m_page);
        // Let what the click started (a script, a navigation) take its first step.
        co_await sleepFor(100ms);
        ActionOutcome tapped { ActionResult::ack(), "Tapped " + describeElement(element) + "." };
        // Follows the tab before the page is described: the switch changes m_page, and the address
        // and title added below are then those of the new tab.
        auto tab = co_await followNewTab();
        tabFollowed(tapped, tab);
        co_await describePage(tapped);
        co_return tapped;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Finds the point to click, in pixels of the viewport. Scrolling comes first because it changes
// the coordinates. Nothing is returned for an element without a box, for example one that is not
// displayed.
awaitable<std::optional<std::pair<double, double>>> ChromiumSession::centreOf(int64_t node)
{
    co_await m_cdp->call("DOM.scrollIntoViewIfNeeded", nodeParams(node), m_page);
    Json quads = co_await m_cdp->call("DOM.getContentQuads", nodeParams(node), m_page);
    // An inline element that wraps over two lines has a quad for each part. The first is used,
    // because the centre of a box around both could lie beside the text.
    Json quad = quads.contains("quads") && quads["quads"].is_array() && !quads["quads"].empty() ? quads["quads"][0] : Json();
    if (!quad.is_array() || quad.size() != 8 || !std::all_of(quad.begin(), quad.end(), [](const Json& v) { return v.is_number(); }))
        co_return std::nullopt;
    // A quad is four corners as x and y in turn. Corners (10,20), (110,20), (110,60) and (10,60)
    // average to (60,40); the average also holds for a rotated element.
    double x = (quad[0].get<double>() + quad[2].get<double>() + quad[4].get<double>() + quad[6].get<double>()) / 4;
    double y = (quad[1].get<double>() + quad[3].get<double>() + quad[5].get<double>() + quad[7].get<double>()) / 4;
    co_return std::make_pair(x, y);
}

// Press and release belong together: without the release the page would take the key as still
// held.
awaitable<void> ChromiumSession::dispatchKey(const KeyDefinition& key, int modifiers)
{
    co_await m_cdp->call("Input.dispatchKeyEvent", keyParams("keyDown", key.key, key.code, key.keyCode, key.text, modifiers), m_page);
    co_await m_cdp->call("Input.dispatchKeyEvent", keyParams("keyUp", key.key, key.code, key.keyCode, key.text, modifiers), m_page);
}

// Replaces a field's content: checks that it takes text, focuses it, selects what is there and
// inserts the new text over the selection. Enter is pressed afterwards if asked for.
awaitable<ActionOutcome> ChromiumSession::typeText(const Typing& typing)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        Resolution found = co_await confirm(typing.into, typing.fallback);
        if (!found.ok())
            co_return ActionOutcome { ActionResult::failure(found.error), {} };
        const AimedElement& field = *found.element;
        int64_t node = m_nodes.at(field.ref);
        auto object = co_await objectOf(node);
        // Stays false when the node has no handle. The test below wants exactly true, so a null
        // from the script counts as not editable too.
        Json editable(false);
        if (object)
            editable = co_await callOn(*object, kSelectAllFunction);
        if (editable != Json(true))
            co_return ActionOutcome { ActionResult::failure({ "not_editable", describeElement(field) + " takes no text", std::nullopt }),
                {} };
        co_await m_cdp->call("DOM.focus", nodeParams(node), m_page);
        // Focusing may move the caret: select again, then what is typed replaces the selection.
        co_await callOn(*object, kSelectAllFunction);
        // Inserting an empty text would leave the selection in place, so the field is emptied with
        // the Delete key.
        if (typing.text.empty()) {
            KeyDefinition erase = *keyNamed("Delete");
            co_await dispatchKey(erase, 0);
        } else {
            co_await m_cdp->call("Input.insertText", textParams(typing.text), m_page);
        }
        if (typing.submit) {
            KeyDefinition enter = *keyNamed("Enter");
            co_await dispatchKey(enter, 0);
            co_await sleepFor(100ms);
        }
        // Whether the field is a password goes to shownTyping along with the text, which decides
        // how the text appears in the report.
        ActionOutcome typed { ActionResult::ack(),
            "Typed " + shownTyping(typing.text, field.secret) + " into " + describeElement(field)
                + (typing.submit ? " and pressed Enter." : ".") };
        co_await describePage(typed);
        co_return typed;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Checks the key and the modifiers before anything is sent, so a wrong name has no effect on the
// page. The key goes to whatever has the focus; no element is aimed at.
awaitable<ActionOutcome> ChromiumSession::pressKey(const std::string& key, const std::vector<std::string>& modifiers)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    if (isPhoneButton(key)) {
        co_return ActionOutcome { ActionResult::failure({ "not_supported_on_web", "the " + lower(key) + " button belongs to the phones",
                                      "use navigate_back on the web" }),
            {} };
    }
    auto definition = keyNamed(key);
    auto bits = modifierBits(modifiers);
    if (!definition)
        co_return ActionOutcome { ActionResult::failure({ "unknown_key", "no key is named " + inQuotes(key), "known: " + knownKeys() }),
            {} };
    if (!bits)
        co_return ActionOutcome { ActionResult::failure({ "unknown_key", "a modifier is not Shift, Control, Alt or Meta", std::nullopt }),
            {} };
    std::optional<CdpError> failure;
    try {
        // A copy, since the report below still names the original. In the protocol's mask Alt is
        // 1, Control 2, Meta 4 and Shift 8: Shift with Enter gives 8 & 3 = 0 and keeps its text,
        // Control with Enter gives 2 and loses it.
        KeyDefinition pressed = *definition;
        // A key held with Control or Alt types nothing.
        if (*bits & 3)
            pressed.text = {};
        co_await dispatchKey(pressed, *bits);
        // Let what the key started (a submitted form, a navigation) take its first step.
        co_await sleepFor(100ms);
        ActionOutcome pressedKey { ActionResult::ack(),
            "Pressed " + std::string(definition->key == " " ? "Space" : definition->key) + "." };
        auto tab = co_await followNewTab();
        tabFollowed(pressedKey, tab);
        co_await describePage(pressedKey);
        co_return pressedKey;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Lets kSelectFunction do the work in the page and translates its answer. Nothing is picked unless
// every value was found, so a failure leaves the list as it was.
awaitable<ActionOutcome> ChromiumSession::selectOption(const Aimed& element, const std::vector<std::string>& values)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        Resolution found = co_await confirm(element);
        if (!found.ok())
            co_return ActionOutcome { ActionResult::failure(found.error), {} };
        auto object = co_await objectOf(m_nodes.at(found.element->ref));
        if (!object)
            co_return ActionOutcome { ActionResult::failure(staleReference(found.element->ref)), {} };
        Json picked = co_await callOn(*object, kSelectFunction, valuesArgument(values));
        cutTexts(picked);
        std::string what = describeElement(*found.element);
        // The answer has four forms: not a select, some options missing, too many for a single
        // choice, or the labels picked. A null, from a script that returned no value, is treated
        // like the first.
        if (!picked.is_object() || picked.value("select", false) != true)
            co_return ActionOutcome { ActionResult::failure({ "not_a_select", what + " has no options", std::nullopt }), {} };
        std::string options;
        // The script sends the option labels along with missing values; in the other forms this
        // text stays empty and is not used.
        for (const auto& option : picked.value("options", Json::array()))
            options += (options.empty() ? "" : ", ") + inQuotes(pageText(option.is_string() ? option.get<std::string>() : std::string()));
        if (picked.contains("missing")) {
            std::string missing;
            for (const auto& value : picked["missing"])
                missing += (missing.empty() ? "" : ", ") + inQuotes(value.is_string() ? value.get<std::string>() : std::string());
            co_return ActionOutcome { ActionResult::failure({ "option_not_found", what + " has no option " + missing,
                                          "it has " + cutText(options, kNameListBytes) }),
                {} };
        }
        if (picked.value("tooMany", false))
            co_return ActionOutcome { ActionResult::failure({ "single_select", what + " takes one option", std::nullopt }), {} };
        std::string selected;
        for (const auto& label : picked.value("selected", Json::array()))
            selected += (selected.empty() ? "" : ", ") + inQuotes(pageText(label.is_string() ? label.get<std::string>() : std::string()));
        ActionOutcome done { ActionResult::ack(), "Selected " + selected + " in " + what + "." };
        co_await describePage(done);
        co_return done;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Moves the pointer over the element's centre and leaves it there, so a menu that opens on hover
// stays open for the next action.
awaitable<ActionOutcome> ChromiumSession::hover(const Aimed& element)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        Resolution found = co_await confirm(element);
        if (!found.ok())
            co_return ActionOutcome { ActionResult::failure(found.error), {} };
        auto centre = co_await centreOf(m_nodes.at(found.element->ref));
        if (!centre)
            co_return ActionOutcome {
                ActionResult::failure({ "not_visible", describeElement(*found.element) + " has no box on the screen", std::nullopt }), {}
            };
        co_await m_cdp->call("Input.dispatchMouseEvent", mouseParams("mouseMoved", centre->first, centre->second), m_page);
        co_await sleepFor(50ms);
        ActionOutcome done { ActionResult::ack(), "Hovered over " + describeElement(*found.element) + "." };
        co_await describePage(done);
        co_return done;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Goes one step through the tab's history. Going back from the first page of a followed tab closes
// that tab and returns to its opener instead.
awaitable<ActionOutcome> ChromiumSession::navigateHistory(HistoryStep step)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    const char* direction = step == HistoryStep::Back ? "back" : "forward";
    std::optional<CdpError> failure;
    try {
        Json history = co_await m_cdp->call("Page.getNavigationHistory", Json::object(), m_page);
        int64_t current = history.value("currentIndex", int64_t(0));
        // With three entries, back from index 0 wants -1 and forward from index 2 wants 3; both
        // lie outside the list and are refused below unless there is an opener to return to.
        int64_t wanted = current + (step == HistoryStep::Back ? -1 : 1);
        Json entries = history.contains("entries") && history["entries"].is_array() ? history["entries"] : Json::array();
        if (wanted < 0 && step == HistoryStep::Back && !m_openers.empty()) {
            // The first page of a tab the page opened: going back closes it, as a browser's back
            // button returns to the opener.
            Tab opener = std::move(m_openers.back());
            m_openers.pop_back();
            // The order matters twice. The id is stored before showTab replaces m_target, and the
            // session switches before the tab is closed: the event for the closed tab then no
            // longer matches m_target, so eventReceived does not step back a second time.
            Json close = Json::object();
            close["targetId"] = m_target;
            showTab(std::move(opener.target), std::move(opener.page), std::move(opener.name));
            co_await m_cdp->call("Target.closeTarget", std::move(close), {});
            co_return ActionOutcome { ActionResult::ack(), "Closed the tab; " + m_info.id + " is back on the page that opened it." };
        }
        if (wanted < 0 || wanted >= int64_t(entries.size()))
            co_return ActionOutcome {
                ActionResult::failure({ "no_history", std::string("there is no page to go ") + direction + " to", std::nullopt }), {}
            };
        std::string url = entries[size_t(wanted)].value("url", std::string());
        co_await m_cdp->call("Page.navigateToHistoryEntry", historyEntryParams(entries[size_t(wanted)].value("id", int64_t(0))), m_page);
        // A page restored from the back/forward cache fires no load event: wait for the history to
        // have moved, which it does once the navigation commits.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            Json now = co_await m_cdp->call("Page.getNavigationHistory", Json::object(), m_page);
            // `wanted` is at least 0 here, so a reply without an index, read as -1, cannot pass
            // for success. After 10 s the loop ends and the step is reported anyway.
            if (now.value("currentIndex", int64_t(-1)) == wanted || std::chrono::steady_clock::now() > deadline)
                break;
            co_await sleepFor(50ms);
        }
        co_await sleepFor(100ms);
        m_info.name = "Chromium · " + hostOf(url);
        ActionOutcome done { ActionResult::ack(), m_info.id + " went " + direction + " to " + pageText(url) + "." };
        co_await describePage(done);
        co_return done;
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Moves the window itself, not a scrollable part inside the page. Reaching the end is a success
// with a different report.
awaitable<ActionOutcome> ChromiumSession::scroll(const std::string& direction)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        std::string expression = script(kScrollScript, direction);
        Json positions = co_await evaluate(expression);
        bool moved = positions.is_array() && positions.size() == 2 && positions[0] != positions[1];
        co_return ActionOutcome { ActionResult::ack(), moved ? "Scrolled." : "Already at the end." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure, true);
}

// Takes a picture, and says so briefly instead of sending it again when it matches the last one.
// The picture also becomes the baseline for compare.
awaitable<ActionOutcome> ChromiumSession::screenshot()
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        co_await followNewTab();
        std::string picture = co_await capture();
        if (m_baseline) {
            auto before = base64Decode(*m_baseline);
            auto after = base64Decode(picture);
            if (before && after) {
                auto difference = comparePictures(*before, *after);
                // Leaves m_baseline as it was when nothing changed. If either picture cannot be
                // decoded or compared, the code falls through and the new one is returned.
                if (difference && difference->matches())
                    co_return ActionOutcome { ActionResult::imageUnchanged(), "Nothing changed since the last screenshot." };
            }
        }
        m_baseline = picture;
        m_lastFrame = picture;
        // The viewport is in CSS pixels and the picture in device pixels: a width of 1280 at a
        // ratio of 1.5 is reported as 1920.
        std::string report = "Captured " + formatNumber(m_info.viewport.width * m_info.devicePixelRatio) + "×"
            + formatNumber(m_info.viewport.height * m_info.devicePixelRatio) + ".";
        co_return ActionOutcome { ActionResult::image(EncodedImage { "jpeg", std::move(picture) }), report };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Formatting the tree hands out references through referenceOf, and those are the names resolve
// accepts afterwards. A node listed before keeps its reference.
awaitable<ActionOutcome> ChromiumSession::tree()
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        co_await followNewTab();
        Json result = co_await m_cdp->call("Accessibility.getFullAXTree", treeParams(), m_page);
        TreeText tree = formatTree(result.value("nodes", Json::array()), [this](int64_t node) { return referenceOf(node); });
        co_return ActionOutcome { ActionResult::tree("accessibility", tree.shown, tree.text),
            std::to_string(tree.shown) + " nodes in the accessibility tree." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Measures one element with kLayoutScript and returns the numbers together with a one-line
// summary. The element is the one tapped last if it is still there.
awaitable<ActionOutcome> ChromiumSession::layout()
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        co_await followNewTab();
        std::string expression = script(kLayoutScript);
        Json box = co_await evaluate(expression);
        cutTexts(box);
        const Json& element = box["element"];
        std::string summary = pageText(element.value("tag", std::string("element")));
        // The viewport and ratio in the summary come from m_info, the size the session asked for,
        // while the fields copied below hold what the page itself reports.
        if (std::string name = element.value("name", std::string()); !name.empty())
            summary += " " + inQuotes(pageText(name));
        summary += " · " + formatNumber(box["box"].value("width", 0.0)) + "×" + formatNumber(box["box"].value("height", 0.0)) + " at "
            + formatNumber(box["box"].value("x", 0.0)) + "," + formatNumber(box["box"].value("y", 0.0)) + " · viewport "
            + formatNumber(m_info.viewport.width) + "×" + formatNumber(m_info.viewport.height) + " @"
            + formatNumber(m_info.devicePixelRatio) + "x";
        Json layout = Json::object();
        layout["summary"] = summary;
        // The script's members are placed beside `summary` at the top level, so a new member in
        // kLayoutScript reaches the result without a change here.
        for (auto& [key, value] : box.items())
            layout[key] = value;
        co_return ActionOutcome { ActionResult::layout(std::move(layout)), "Layout: " + summary + "." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Passes on what kTokensScript found. The texts are cut again here because the script limits
// characters, and a character can take several bytes.
awaitable<ActionOutcome> ChromiumSession::tokens()
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    std::optional<CdpError> failure;
    try {
        co_await followNewTab();
        std::string expression = script(kTokensScript);
        Json tokens = co_await evaluate(expression);
        cutTexts(tokens);
        co_return ActionOutcome { ActionResult::tokens(std::move(tokens)), "Read the computed colours and fonts." };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Measures the page against the last screenshot without replacing it, so repeated calls compare
// with the same picture. A new baseline comes from screenshot.
awaitable<ActionOutcome> ChromiumSession::compare()
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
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
        // Stays empty if a picture does not decode or the two cannot be compared; both cases end
        // in the same failure.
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

// Pauses for a time when no text is given. Otherwise it polls until the wanted text is on the page
// and the unwanted one is gone, or the time is up.
awaitable<ActionOutcome> ChromiumSession::waitFor(const Waiting& waiting)
{
    if (m_dialog)
        co_return ActionOutcome { ActionResult::failure(dialogOpen()), {} };
    if (waiting.text.empty() && waiting.goneText.empty()) {
        int64_t pause = waitLimit(waiting.timeMs, 500);
        co_await sleepFor(std::chrono::milliseconds(pause));
        co_return ActionOutcome { ActionResult::other("wait", "wait", waited(pause)),
            pause == 500 ? "Waited half a second." : "Waited " + std::to_string(pause) + " ms." };
    }
    int64_t timeout = waitLimit(waiting.timeoutMs, kDefaultWaitMs);
    std::optional<CdpError> failure;
    try {
        co_await followNewTab();
        auto started = std::chrono::steady_clock::now();
        for (;;) {
            // Taken before the page is checked, while the limit is tested after, so the page is
            // looked at once even with a very short limit. With 250 ms the checks fall at about 0,
            // 100, 200 and 300 ms, and the last one ends the wait.
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // Both start as true so that a condition that was not asked for does not hold up the
            // wait.
            bool appeared = true;
            bool gone = true;
            if (!waiting.text.empty()) {
                std::string expression = script(kHasTextScript, waiting.text);
                appeared = co_await evaluate(expression) == Json(true);
            }
            if (!waiting.goneText.empty()) {
                std::string expression = script(kHasTextScript, waiting.goneText);
                gone = co_await evaluate(expression) != Json(true);
            }
            // Both conditions must hold in the same round; a text that appeared and vanished again
            // in an earlier round does not count.
            if (appeared && gone) {
                Json value = waited(elapsed.count(), waiting.text);
                if (!waiting.goneText.empty())
                    value["gone"] = waiting.goneText;
                co_return ActionOutcome { ActionResult::other("wait", "wait", std::move(value)),
                    waiting.goneText.empty() ? inQuotes(waiting.text) + " is on the page."
                                             : "Done waiting for " + waitedFor(waiting) + "." };
            }
            if (elapsed.count() >= timeout)
                co_return ActionOutcome { ActionResult::failure(waitTimedOut(waiting, timeout)), {} };
            co_await sleepFor(100ms);
        }
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Starts a browser, opens a session on it and loads the address. It returns no session if the
// browser or the connection failed, and a session together with an error if just the page did not
// load, so the agent can navigate elsewhere.
awaitable<DeviceDrivers::Started> ChromiumDrivers::bootWeb(const std::string& id, const std::string& url)
{
    auto started = ChromiumProcess::start(m_launch);
    if (!started)
        co_return Started { nullptr, ActionError { "start_failed", "Chromium did not start", started.error() } };
    // The ratio is 1, so one CSS pixel is one pixel of the screenshot. The viewport repeats the
    // launch size, and attachPage applies it to the page.
    DeviceInfo info { id, "Chromium · " + hostOf(url), "web", false, { double(m_launch.width), double(m_launch.height) }, 1 };
    auto session = std::make_shared<ChromiumSession>(m_io, m_pool, std::move(info), std::move(*started));
    std::optional<std::string> failure;
    std::optional<ActionError> loadError;
    try {
        co_await session->open();
        loadError = co_await session->load(url);
    } catch (const CdpError& error) {
        failure = error.what();
    }
    if (failure) {
        // Ends the browser process that was already started; the caller gets no session through
        // which it could do so.
        session->close();
        co_return Started { nullptr, ActionError { "start_failed", "Chromium did not start", *failure } };
    }
    logLine("chromium for " + id + " runs as process " + std::to_string(session->browserPid()));
    co_return Started { session, loadError };
}

// Phones are handed on to m_phones unchanged; this class itself starts browsers.
awaitable<DeviceDrivers::Started> ChromiumDrivers::attachPhone(const std::string& id, const std::string& platform, bool flutter)
{
    co_return co_await m_phones.attachPhone(id, platform, flutter);
}

} // namespace vellumcord
