#include "devices/page_journal.hpp"

#include "core/text.hpp"

#include <charconv>
#include <cmath>

namespace vellumcord {

namespace {

std::string capped(std::string_view text)
{
    return cutText(text, PageJournal::kMaxTextBytes);
}

std::string textOf(const Json& params, const char* key)
{
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? capped(it->get<std::string>()) : std::string();
}

// A console call's arguments as the console shows them: texts as they are, other values by
// their description.
std::string argumentsText(const Json& arguments)
{
    std::string text;
    if (!arguments.is_array())
        return text;
    for (const auto& argument : arguments) {
        if (!text.empty())
            text += ' ';
        if (!argument.is_object())
            continue;
        auto value = argument.find("value");
        if (value != argument.end())
            text += value->is_string() ? value->get<std::string>() : value->dump();
        else
            text += argument.value("description", argument.value("type", std::string()));
        if (text.size() > PageJournal::kMaxTextBytes)
            break;
    }
    return capped(text);
}

void addPlace(Json& entry, const Json& from)
{
    if (!from.is_object())
        return;
    std::string url = textOf(from, "url");
    if (!url.empty())
        entry["url"] = url;
    if (from.contains("lineNumber") && from["lineNumber"].is_number())
        entry["line"] = from["lineNumber"].get<int64_t>() + 1;
}

bool isStatic(std::string_view type)
{
    return type == "Image" || type == "Font" || type == "Stylesheet" || type == "Media";
}

} // namespace

void PageJournal::addConsole(Json entry)
{
    entry["cursor"] = std::to_string(m_next++);
    m_console.push_back(std::move(entry));
    if (m_console.size() > kMaxEntries)
        m_console.pop_front();
}

PageJournal::Request* PageJournal::request(const std::string& requestId)
{
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->requestId == requestId)
            return &*it;
    }
    return nullptr;
}

void PageJournal::eventReceived(std::string_view method, const Json& params)
{
    if (!params.is_object())
        return;
    if (method == "Runtime.consoleAPICalled") {
        std::string type = params.value("type", std::string());
        if (type != "error" && type != "warning" && type != "assert")
            return; // the console's chatter (log, info, debug) is left out
        Json entry = Json::object();
        entry["level"] = type == "warning" ? "warning" : "error";
        entry["source"] = "console";
        entry["text"] = argumentsText(params.value("args", Json::array()));
        if (auto stack = params.find("stackTrace"); stack != params.end() && stack->is_object()) {
            const Json& frames = (*stack)["callFrames"];
            if (frames.is_array() && !frames.empty())
                addPlace(entry, frames[0]);
        }
        addConsole(std::move(entry));
    } else if (method == "Runtime.exceptionThrown") {
        const Json& details = params.value("exceptionDetails", Json::object());
        Json entry = Json::object();
        entry["level"] = "error";
        entry["source"] = "exception";
        std::string text = details.contains("exception") && details["exception"].is_object() ? textOf(details["exception"], "description")
                                                                                             : std::string();
        entry["text"] = text.empty() ? textOf(details, "text") : text;
        addPlace(entry, details);
        addConsole(std::move(entry));
    } else if (method == "Log.entryAdded") {
        const Json& logged = params.value("entry", Json::object());
        std::string level = logged.value("level", std::string());
        if (level != "error" && level != "warning")
            return;
        Json entry = Json::object();
        entry["level"] = level;
        entry["source"] = logged.value("source", std::string("other"));
        entry["text"] = textOf(logged, "text");
        addPlace(entry, logged);
        addConsole(std::move(entry));
    } else if (method == "Network.requestWillBeSent") {
        std::string requestId = params.value("requestId", std::string());
        std::string type = params.value("type", std::string("Other"));
        const Json& sent = params.value("request", Json::object());
        if (type == "Document" && !m_topFrame.empty() && params.value("frameId", std::string()) == m_topFrame
            && params.value("loaderId", std::string()) == requestId)
            m_navigation = m_next - 1; // a new document in the page: what came before it is the last page's
        if (Request* redirected = request(requestId); redirected && params.contains("redirectResponse"))
            redirected->entry["status"] = params["redirectResponse"].value("status", 0);
        Json entry = Json::object();
        entry["method"] = sent.value("method", std::string("GET"));
        entry["url"] = textOf(sent, "url");
        entry["type"] = type;
        entry["cursor"] = std::to_string(m_next);
        m_requests.push_back(Request { m_next++, requestId, params.value("timestamp", 0.0), std::move(entry) });
        if (m_requests.size() > kMaxEntries)
            m_requests.pop_front();
    } else if (method == "Network.responseReceived") {
        if (Request* sent = request(params.value("requestId", std::string()))) {
            const Json& response = params.value("response", Json::object());
            sent->entry["status"] = response.value("status", 0);
            std::string mime = textOf(response, "mimeType");
            if (!mime.empty())
                sent->entry["mimeType"] = mime;
        }
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        if (Request* sent = request(params.value("requestId", std::string()))) {
            double ended = params.value("timestamp", sent->started);
            sent->entry["durationMs"] = std::llround(std::max(0.0, ended - sent->started) * 1000);
            if (method == "Network.loadingFinished") {
                sent->entry["size"] = std::llround(params.value("encodedDataLength", 0.0));
            } else {
                sent->entry["failed"] = params.value("canceled", false) ? std::string("canceled") : textOf(params, "errorText");
            }
        }
    }
}

Json PageJournal::answer(std::deque<Json> entries, const JournalQuery& query) const
{
    // The newest entries that fit the answer's bound; the older ones are counted as omitted.
    size_t bytes = 0;
    size_t kept = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++kept) {
        bytes += it->dump().size() + 1;
        if (bytes > kMaxAnswerBytes)
            break;
    }
    size_t omitted = entries.size() - kept;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(omitted));
    Json answer = Json::object();
    answer["entries"] = Json::array();
    for (auto& entry : entries)
        answer["entries"].push_back(std::move(entry));
    answer["cursor"] = std::to_string(m_next - 1);
    answer["from"] = query.since ? "cursor" : "navigation";
    answer["omitted"] = omitted;
    return answer;
}

Json PageJournal::consoleMessages(const JournalQuery& query) const
{
    uint64_t after = query.since.value_or(m_navigation);
    std::deque<Json> entries;
    for (const auto& entry : m_console) {
        if (std::stoull(entry["cursor"].get<std::string>()) > after)
            entries.push_back(entry);
    }
    return answer(std::move(entries), query);
}

Json PageJournal::networkRequests(const JournalQuery& query) const
{
    uint64_t after = query.since.value_or(m_navigation);
    std::deque<Json> entries;
    size_t hidden = 0;
    for (const auto& request : m_requests) {
        if (request.number <= after)
            continue;
        if (!query.includeStatic && isStatic(request.entry.value("type", std::string()))) {
            ++hidden;
            continue;
        }
        entries.push_back(request.entry);
    }
    Json result = answer(std::move(entries), query);
    result["staticLeftOut"] = hidden;
    return result;
}

namespace {

std::string counted(size_t count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string fromWhen(const Json& answer)
{
    return answer.value("from", std::string()) == "cursor" ? " since the cursor" : " since the last navigation";
}

} // namespace

std::string PageJournal::consoleSummary(const Json& answer)
{
    const Json& entries = answer["entries"];
    size_t errors = 0;
    for (const auto& entry : entries)
        errors += entry.value("level", std::string()) == "error";
    std::string line = counted(entries.size(), "console message", "console messages") + fromWhen(answer);
    if (!entries.empty())
        line += " (" + counted(errors, "error", "errors") + ", " + counted(entries.size() - errors, "warning", "warnings") + ")";
    return line;
}

std::string PageJournal::networkSummary(const Json& answer)
{
    const Json& entries = answer["entries"];
    size_t failed = 0;
    for (const auto& entry : entries)
        failed += entry.contains("failed") || entry.value("status", 0) >= 400;
    std::string line = counted(entries.size(), "request", "requests") + fromWhen(answer);
    if (!entries.empty())
        line += " (" + counted(failed, "failed", "failed") + ")";
    if (size_t hidden = answer.value("staticLeftOut", size_t(0)); hidden > 0)
        line += "; " + counted(hidden, "static file", "static files") + " left out";
    return line;
}

std::optional<uint64_t> PageJournal::parseCursor(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace vellumcord
