#pragma once

// What a web page said and fetched, kept per session so that an agent can see why a step did
// nothing: console errors and warnings, uncaught exceptions and failed loads (Chromium reports a
// 404 only through its Log domain), and the requests the page made with their status, type,
// timing and size. Fed from the page's DevTools events (Runtime, Log, Network); each list keeps its
// newest kMaxEntries. Every entry carries a number that only grows; an answer returns the newest as
// its cursor, and `since` a cursor returns what came after it. Without one, an answer holds what
// came since the page's last navigation.

#include "core/json.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace vellumcord {

struct JournalQuery {
    std::optional<uint64_t> since; // a cursor an earlier answer returned
    bool includeStatic = false;    // network: images, fonts, style sheets and media too
};

class PageJournal {
public:
    static constexpr size_t kMaxEntries = 200;
    static constexpr size_t kMaxTextBytes = 2048;         // of a message or an address
    static constexpr size_t kMaxAnswerBytes = 128 * 1024; // of an answer: older entries go first

    // `topFrame`: the id of the page's main frame (Chromium's target id), whose document loads
    // are navigations.
    explicit PageJournal(std::string topFrame = {})
        : m_topFrame(std::move(topFrame))
    {
    }
    void setTopFrame(std::string frameId) { m_topFrame = std::move(frameId); }

    // One DevTools event of the page's session; events of other domains are ignored.
    void eventReceived(std::string_view method, const Json& params);

    // {"entries": […], "cursor": "…", "from": "navigation" | "cursor", "omitted": n}
    Json consoleMessages(const JournalQuery& query) const;
    Json networkRequests(const JournalQuery& query) const;

    // One line for each answer: "2 console messages since the last navigation (1 error, 1 warning)".
    static std::string consoleSummary(const Json& answer);
    static std::string networkSummary(const Json& answer);

    // A cursor as an agent sends it back; nullopt when it is not one.
    static std::optional<uint64_t> parseCursor(std::string_view text);

private:
    struct Request {
        uint64_t number;
        std::string requestId;
        double started = 0; // DevTools' monotonic seconds
        Json entry;
    };
    Json answer(std::deque<Json> entries, const JournalQuery& query) const;
    void addConsole(Json entry);
    Request* request(const std::string& requestId);

    std::string m_topFrame;
    uint64_t m_next = 1;
    uint64_t m_navigation = 0; // entries numbered above this came since the last navigation
    std::deque<Json> m_console;
    std::deque<Request> m_requests;
};

} // namespace vellumcord
