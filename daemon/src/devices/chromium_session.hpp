#pragma once

// Web sessions in a real headless Chromium, one browser per session, driven over the DevTools
// protocol on the daemon's I/O thread. Frames and screenshots are the browser's own JPEG
// screenshots; taps are real mouse events at the matched element; the tree is the page's
// accessibility tree. Phone sessions stay simulated.

#include "devices/accessibility_tree.hpp"
#include "devices/cdp.hpp"
#include "devices/chromium_process.hpp"
#include "devices/device.hpp"
#include "devices/keys.hpp"
#include "devices/page_journal.hpp"
#include "devices/sim_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord {

class ChromiumSession final : public DeviceSession {
public:
    // `files`: where files are copied for an upload, off the I/O thread.
    ChromiumSession(asio::io_context& io, asio::thread_pool& files, DeviceInfo info, ChromiumProcess process);
    ~ChromiumSession() override { close(); }

    // Attaches to a fresh page and prepares it (size, demo site); then loads the address.
    asio::awaitable<void> open();
    asio::awaitable<std::optional<ActionError>> load(const std::string& url);

    asio::awaitable<EncodedImage> captureFrame() override;
    asio::awaitable<ActionOutcome> navigate(const std::string& url) override;
    asio::awaitable<Resolution> resolve(const Aim& aim) override;
    asio::awaitable<ActionOutcome> tap(const Aimed& target) override;
    asio::awaitable<ActionOutcome> typeText(const Typing& typing) override;
    asio::awaitable<ActionOutcome> pressKey(const std::string& key, const std::vector<std::string>& modifiers) override;
    asio::awaitable<ActionOutcome> selectOption(const Aimed& element, const std::vector<std::string>& values) override;
    asio::awaitable<ActionOutcome> hover(const Aimed& element) override;
    asio::awaitable<ActionOutcome> navigateHistory(HistoryStep step) override;
    asio::awaitable<ActionOutcome> handleDialog(bool accept, const std::optional<std::string>& promptText) override;
    asio::awaitable<ActionOutcome> scroll(const std::string& direction) override;
    asio::awaitable<ActionOutcome> screenshot() override;
    asio::awaitable<ActionOutcome> tree() override;
    asio::awaitable<ActionOutcome> layout() override;
    asio::awaitable<ActionOutcome> tokens() override;
    asio::awaitable<ActionOutcome> compare() override;
    asio::awaitable<ActionOutcome> waitFor(const Waiting& waiting) override;
    // chromium_recovery.cpp: what an agent needs to find out why a step did nothing.
    asio::awaitable<ActionOutcome> consoleMessages(const JournalQuery& query) override;
    asio::awaitable<ActionOutcome> networkRequests(const JournalQuery& query) override;
    asio::awaitable<ActionOutcome> evaluateInPage(const std::string& expression) override;
    asio::awaitable<ActionOutcome> uploadFiles(const Aimed& target, const UploadCheck& check) override;
    void close() override;

    pid_t browserPid() const { return m_process.pid(); }

private:
    void eventReceived(const std::string& method, const Json& params, const std::string& sessionId);
    // The helpers' isolated world in the page's current document, made when first needed.
    asio::awaitable<int64_t> world();
    // Runs `expression` in that world: nothing the page defines is seen there.
    asio::awaitable<Json> evaluate(const std::string& expression);
    asio::awaitable<std::string> capture();
    ActionError browserError(const CdpError& error) const;
    // A failed call as the action's outcome. A call given up because the page opened a dialog is
    // the action's success when it `acted` (a tap that opened a confirm), else "dialog_open".
    ActionOutcome browserFailure(const CdpError& error, bool acted = false) const;
    std::string describeDialog() const;
    ActionError dialogOpen() const;
    void dialogClosed();

    // The reference a tree gives the element of a DOM node, the same for as long as the document
    // holds it.
    std::string referenceOf(int64_t backendNodeId);
    // The page's accessibility tree as elements to match targets against.
    asio::awaitable<std::vector<TreeElement>> elements();
    // The node as an object of the helpers' world; nullopt when the document no longer has it.
    asio::awaitable<std::optional<std::string>> objectOf(int64_t backendNodeId);
    // Calls `function` with the object as `this`; its result by value.
    asio::awaitable<Json> callOn(const std::string& objectId, std::string_view function, const Json& arguments = nullptr);
    // The element of a node, named as the tree names it; "stale_ref" once it left the document.
    asio::awaitable<Resolution> elementOf(int64_t backendNodeId, const std::string& ref, const std::vector<TreeElement>* known);
    asio::awaitable<void> dispatchKey(const KeyDefinition& key, int modifiers);
    // Attaches to a tab and prepares it (the demo site, the session's size); its DevTools session.
    asio::awaitable<std::string> attachPage(const std::string& targetId);
    // Moves the session onto the tab the page opened last, if it opened one since; its address.
    asio::awaitable<std::optional<std::string>> followNewTab();
    void showTab(std::string targetId, std::string page, std::string name);
    // Adds to a mutating action's result the page it left the session on: its address and title.
    asio::awaitable<void> describePage(ActionOutcome& outcome);
    // Adds the new tab an action opened to its result and report.
    void tabFollowed(ActionOutcome& outcome, const std::optional<std::string>& url) const;
    // The centre of the element's first box, scrolled into view; nullopt when it has none.
    asio::awaitable<std::optional<std::pair<double, double>>> centreOf(int64_t backendNodeId);

    asio::io_context& m_io;
    asio::thread_pool& m_files;
    ChromiumProcess m_process;
    std::shared_ptr<CdpConnection> m_cdp;
    std::string m_page;   // the page's DevTools session
    std::string m_target; // the tab shown
    struct Tab {
        std::string target;
        std::string page;
        std::string name;
    };
    std::vector<Tab> m_openers;         // the tabs that opened the one shown, oldest first
    std::vector<std::string> m_newTabs; // tabs the page opened that the session has not followed yet
    bool m_watchingTabs = false;
    std::optional<int64_t> m_world;         // execution context of the helpers' world, until the page navigates
    std::optional<std::string> m_baseline;  // Base64 JPEG of the last screenshot that carried a picture
    std::map<int64_t, std::string> m_refs;  // backendDOMNodeId → reference, until the page navigates
    std::map<std::string, int64_t> m_nodes; // and back
    uint64_t m_nextRef = 1;                 // references are never given twice
    struct OpenDialog {
        std::string type; // "alert", "confirm", "prompt", "beforeunload"
        std::string message;
        std::string defaultPrompt;
    };
    std::optional<OpenDialog> m_dialog;     // the page's dialog waiting for an answer
    std::string m_nameBeforeDialog;         // the session's name says a dialog is open while one is
    std::optional<std::string> m_lastFrame; // Base64 JPEG of the last frame, shown while a dialog is open
    bool m_closed = false;
    PageJournal m_journal;  // the page's console and network, fed by its events
    uint64_t m_uploads = 0; // uploads so far: each one's copies go in a folder of their own
};

class ChromiumDrivers final : public DeviceDrivers {
public:
    ChromiumDrivers(asio::io_context& io, asio::thread_pool& renderPool, ChromiumLaunch launch)
        : m_io(io)
        , m_pool(renderPool)
        , m_phones(io, renderPool)
        , m_launch(std::move(launch))
    {
    }
    asio::awaitable<Started> bootWeb(const std::string& id, const std::string& url) override;
    asio::awaitable<Started> attachPhone(const std::string& id, const std::string& platform, bool flutter) override;

private:
    asio::io_context& m_io;
    asio::thread_pool& m_pool;
    SimDrivers m_phones;
    ChromiumLaunch m_launch;
};

} // namespace vellumcord
