#pragma once

// The device-driver seam: one live session, whatever drives it (a simulated screen, a real
// Chromium). Every operation runs on the daemon's I/O thread as a coroutine; a session is shared,
// so an operation that outlives the session's removal from the deck still finds it alive.

#include "core/records.hpp"
#include "devices/element.hpp"
#include "devices/page_journal.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

namespace asio = boost::asio;

// What an action did: the logged result and what the agent says about it.
struct ActionOutcome {
    ActionResult result;
    std::string report;
};

// The files an upload may hand over, resolved; else why not, in one line.
using UploadCheck = std::function<std::expected<std::vector<std::filesystem::path>, std::string>()>;

class DeviceSession {
public:
    virtual ~DeviceSession() = default;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Describes the session as the "devices" message lists it.
    const DeviceInfo& info() const { return m_info; }

    // The live window's picture: a JPEG of the screen at viewport × devicePixelRatio.
    virtual asio::awaitable<EncodedImage> captureFrame() = 0;

    virtual asio::awaitable<ActionOutcome> navigate(const std::string& url) = 0;
    // The element an aim names: by its reference (still connected, or "stale_ref"), by the tree's
    // names (one match, or "ambiguous_target"), or with no aim the element that has the focus.
    virtual asio::awaitable<Resolution> resolve(const Aim& aim) = 0;
    // The element an aimed action works on: resolved now, or the one its card named, still there
    // with the same role and name ("target_changed" otherwise, and nothing is done). With no aim
    // and nothing focused, the element `fallback` names.
    asio::awaitable<Resolution> confirm(const Aimed& aimed, const std::string& fallback = {});

    virtual asio::awaitable<ActionOutcome> tap(const Aimed& element) = 0;
    // Replaces the field's text, as a person selecting all of it and typing; `submit` presses Enter.
    struct Typing {
        std::string text;
        Aimed into;
        bool submit = false;
        std::string fallback; // the field typed into when nothing is aimed and nothing has the focus
    };
    virtual asio::awaitable<ActionOutcome> typeText(const Typing& typing) = 0;
    // A key of the web's key table with modifiers held ("Enter", "Tab", "ArrowDown"), or a phone's
    // own button ("back", "home"); each is refused where it has no meaning.
    virtual asio::awaitable<ActionOutcome> pressKey(const std::string& key, const std::vector<std::string>& modifiers) = 0;
    // Picks exactly these options (by value or label) of a select element, firing input and change.
    virtual asio::awaitable<ActionOutcome> selectOption(const Aimed& element, const std::vector<std::string>& values) = 0;
    // One mouse move onto the element.
    virtual asio::awaitable<ActionOutcome> hover(const Aimed& element) = 0;
    // Answers the page's open alert, confirm or prompt ("no_dialog" when none is open).
    virtual asio::awaitable<ActionOutcome> handleDialog(bool accept, const std::optional<std::string>& promptText) = 0;
    enum class HistoryStep { Back, Forward };
    virtual asio::awaitable<ActionOutcome> navigateHistory(HistoryStep step) = 0;
    virtual asio::awaitable<ActionOutcome> scroll(const std::string& direction) = 0;
    virtual asio::awaitable<ActionOutcome> screenshot() = 0;
    virtual asio::awaitable<ActionOutcome> tree() = 0;
    virtual asio::awaitable<ActionOutcome> layout() = 0;
    virtual asio::awaitable<ActionOutcome> tokens() = 0;
    virtual asio::awaitable<ActionOutcome> compare() = 0;
    // Waits until `text` is shown and `goneText` is not, checking every 100 ms for up to
    // `timeoutMs` (default 5 s, at most 30 s), then fails with "timeout" naming what it waited for.
    // With neither text it is a plain pause of `timeMs` (default half a second, at most 30 s).
    struct Waiting {
        std::string text;
        std::string goneText;
        std::optional<int64_t> timeMs;
        std::optional<int64_t> timeoutMs;
    };
    static constexpr int64_t kDefaultWaitMs = 5000;
    static constexpr int64_t kLongestWaitMs = 30000;
    virtual asio::awaitable<ActionOutcome> waitFor(const Waiting& waiting) = 0;

    // What the page logged and fetched (web pages only: a phone answers "not_supported_on_…").
    virtual asio::awaitable<ActionOutcome> consoleMessages(const JournalQuery& query);
    virtual asio::awaitable<ActionOutcome> networkRequests(const JournalQuery& query);
    // Runs an expression in the page and returns its JSON value (web pages only).
    virtual asio::awaitable<ActionOutcome> evaluateInPage(const std::string& expression);
    // Hands the files `check` allows to the file chooser that tapping `target` opens, as a person
    // picks them (web pages only). `check` touches the file system: it runs off the I/O thread. The
    // caller keeps it alive until the upload returns.
    virtual asio::awaitable<ActionOutcome> uploadFiles(const Aimed& target, const UploadCheck& check);

    // Ends the session and frees what it holds (a browser is killed). Called once, when the
    // session leaves the deck or the daemon stops; operations still running then fail.
    virtual void close() = 0;

protected:
    explicit DeviceSession(DeviceInfo info)
        : m_info(std::move(info))
    {
    }
    DeviceInfo m_info;
};

// Starts sessions. A web session is a simulated page or a real Chromium, chosen once at start.
class DeviceDrivers {
public:
    virtual ~DeviceDrivers() = default;
    // A session that started, and the error of its first page when that did not load (the session
    // is live all the same, showing the browser's error page); no session when it could not start.
    struct Started {
        std::shared_ptr<DeviceSession> session;
        std::optional<ActionError> error;
    };
    virtual asio::awaitable<Started> bootWeb(const std::string& id, const std::string& url) = 0;
    virtual asio::awaitable<Started> attachPhone(const std::string& id, const std::string& platform, bool flutter) = 0;
};

// Failures every driver reports the same way.
ActionResult sessionGone(const std::string& deviceId);
// What a wait waits for ("“Saved” to appear and “Saving…” to go"), and its failure once it has
// waited `timeoutMs`.
std::string waitedFor(const DeviceSession::Waiting& waiting);
ActionError waitTimedOut(const DeviceSession::Waiting& waiting, int64_t timeoutMs);
// A time a call asked for, or `fallback`, within 0 and kLongestWaitMs.
int64_t waitLimit(std::optional<int64_t> milliseconds, int64_t fallback);
// "not_supported_on_android": what a session answers for what its platform does not have, so that
// no agent reads an empty answer as "nothing happened".
ActionResult notSupported(const DeviceInfo& info, std::string_view what);

} // namespace vellumcord
