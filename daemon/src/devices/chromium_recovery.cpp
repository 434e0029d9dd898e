// What an agent needs to find out why a step did nothing, and to go on: the page's console and
// network, an expression run in the page, files handed to its file chooser.

#include "devices/chromium_session.hpp"

#include "core/text.hpp"
#include "core/worker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <fstream>

namespace vellumcord {

using asio::awaitable;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Bytes of an expression's value an answer carries.
constexpr size_t kMaxValueBytes = 128 * 1024;
// Entries an answer's text lists; the rest are in its structured result.
constexpr size_t kListedEntries = 10;

// The limit counts bytes of the raw text, because the cut comes before the escaping; the escaped
// result can have a different length.
std::string shownPageText(std::string_view text, size_t bytes = kPageTextBytes)
{
    return escapedPageText(cutText(text, bytes));
}

// Turns a journal answer into the text the agent reads: a summary, the newest entries as bullets,
// then the cursor. The answer must hold `entries`, since `[]` on a const Json cannot add a missing
// key.
std::string consoleLines(const Json& answer)
{
    std::string lines = PageJournal::consoleSummary(answer) + ".";
    const Json& entries = answer["entries"];
    // Keeps the tail of the list: of 25 entries, `first` is 15 and entries 15 to 24 are shown. The
    // size is compared before the subtraction because an unsigned result below zero would wrap.
    size_t first = entries.size() > kListedEntries ? entries.size() - kListedEntries : 0;
    for (size_t i = first; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        lines += "\n• " + entry.value("level", std::string()) + " (" + entry.value("source", std::string())
            + "): " + shownPageText(entry.value("text", std::string()), 300);
        // The line number is appended to the address, so an entry with a line but no address shows
        // neither.
        if (entry.contains("url"))
            lines += " — " + shownPageText(entry["url"].get<std::string>(), 200)
                + (entry.contains("line") ? ":" + std::to_string(entry["line"].get<int64_t>()) : "");
    }
    return lines + "\nCursor: " + answer.value("cursor", std::string()) + ".";
}

// Has the same shape as consoleLines: summary, the last kListedEntries requests, cursor. `entries`
// must be present here too.
std::string networkLines(const Json& answer)
{
    std::string lines = PageJournal::networkSummary(answer) + ".";
    const Json& entries = answer["entries"];
    size_t first = entries.size() > kListedEntries ? entries.size() - kListedEntries : 0;
    for (size_t i = first; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        // The order of the tests matters: a request that got a status and then failed is shown as
        // failed, and one with neither is still pending.
        std::string outcome = entry.contains("failed") ? "failed " + shownPageText(entry["failed"].get<std::string>(), 200)
            : entry.contains("status")                 ? std::to_string(entry["status"].get<int64_t>())
                                                       : std::string("pending");
        lines += "\n• " + entry.value("method", std::string()) + " " + shownPageText(entry.value("url", std::string()), 300) + " → "
            + outcome + " (" + entry.value("type", std::string()) + ")";
    }
    return lines + "\nCursor: " + answer.value("cursor", std::string()) + ".";
}

// Parameters built outside the coroutines (core/compat.hpp).
Json pageEvaluateParams(const std::string& expression)
{
    // Without a `contextId` the browser runs the expression in the page's own context. `timeout`
    // is in milliseconds, so the browser gives up on a long script after 5 s, before the caller's
    // 10 s wait for the reply ends.
    return Json { { "expression", expression }, { "returnByValue", true }, { "awaitPromise", true }, { "timeout", 5000 } };
}
Json interceptParams(bool enabled)
{
    return Json { { "enabled", enabled } };
}
// The node id names the file input itself, so no selector or object handle is needed to reach it.
Json fileInputParams(const std::vector<std::string>& files, int64_t backendNodeId)
{
    return Json { { "files", files }, { "backendNodeId", backendNodeId } };
}

// The two lists run in parallel: entry i of `paths` and entry i of `files` describe the same file.
// The paths go to the browser, the names and sizes to the agent.
struct Copied {
    std::vector<std::string> paths; // the copies, in the session's profile
    Json files = Json::array();     // what the page gets: name and size of each
};

// Copies each checked file into `folder`, reading it through a descriptor opened without
// following a link, so that a link put in its place after the check hands over nothing else.
std::expected<Copied, std::string> copyFiles(const std::vector<fs::path>& files, const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("the session's upload folder could not be made: " + error.message());
    Copied copied;
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& file = files[i];
        // A link as the last part of the path makes this open fail. The type is then checked on
        // the descriptor rather than on the path, so what is checked is what gets read.
        int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status { };
        // A directory opens for reading without trouble and is turned away by S_ISREG. That is why
        // a refusal may still have a descriptor to close.
        if (in < 0 || ::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (in >= 0)
                ::close(in);
            return std::unexpected(inQuotes(file.string()) + " could not be read as a regular file");
        }
        // One folder per file keeps two files of the same name apart.
        fs::path target = folder / std::to_string(i);
        // A failure here needs no test of its own: the open below cannot create a file in a folder
        // that does not exist, and reports it.
        fs::create_directories(target, error);
        target /= file.filename();
        // O_EXCL refuses a target that already exists, so the copy cannot land in a file or link
        // that was there before. Mode 0600 lets the owner alone read it.
        int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = out >= 0;
        char buffer[65536];
        int64_t size = 0;
        // Copies until read returns 0. A read error or a write shorter than the read clears `ok`
        // and ends the loop. A file of 100000 bytes may come as 65536 and 34464, which add up to
        // `size`; an empty file stops at once with size 0 and still counts as copied.
        while (ok) {
            ssize_t read = ::read(in, buffer, sizeof buffer);
            if (read == 0)
                break;
            ok = read > 0 && ::write(out, buffer, static_cast<size_t>(read)) == read;
            size += read > 0 ? read : 0;
        }
        ::close(in);
        // Both descriptors are closed before the verdict, so the failure return below leaks
        // neither.
        if (out >= 0)
            ::close(out);
        if (!ok)
            return std::unexpected(inQuotes(file.string()) + " could not be copied for the upload");
        // Reached after a complete copy. The first file that fails ends the whole call, so a
        // caller gets copies of the full list or an error naming one file.
        copied.paths.push_back(target.string());
        Json shown = Json::object();
        shown["name"] = file.filename().string();
        shown["size"] = size;
        copied.files.push_back(std::move(shown));
    }
    return copied;
}

} // namespace

// Answers from the journal without sending the browser a command, so it works while a dialog
// blocks the page.
awaitable<ActionOutcome> ChromiumSession::consoleMessages(const JournalQuery& query)
{
    Json answer = m_journal.consoleMessages(query);
    // The text has to be built first: the next statement moves `answer` into the result.
    std::string report = consoleLines(answer);
    co_return ActionOutcome { ActionResult::other("console", "console", std::move(answer)), std::move(report) };
}

awaitable<ActionOutcome> ChromiumSession::networkRequests(const JournalQuery& query)
{
    Json answer = m_journal.networkRequests(query);
    std::string report = networkLines(answer);
    co_return ActionOutcome { ActionResult::other("network", "network", std::move(answer)), std::move(report) };
}

// Runs the agent's expression and returns its type and JSON value. A script that throws, a value
// that is too large and a browser error become three different failures. browserFailure is called
// without `acted`, so a dialog that interrupts the expression is reported as an open dialog, not
// as success.
awaitable<ActionOutcome> ChromiumSession::evaluateInPage(const std::string& expression)
{
    std::optional<CdpError> failure;
    try {
        // In the page's own world, unlike the daemon's helpers: the operator cleared this code
        // to run as the page's.
        Json result = co_await m_cdp->call("Runtime.evaluate", pageEvaluateParams(expression), m_page, 10s);
        // A script that throws is a normal reply in the protocol, not a CdpError, so it has to be
        // looked for here.
        if (result.contains("exceptionDetails")) {
            const Json& details = result["exceptionDetails"];
            // A thrown Error carries a description with its message and stack. `throw 'x'` gives
            // an exception without one, and the general text of the details is used instead.
            std::string text = details.contains("exception") && details["exception"].is_object()
                ? details["exception"].value("description", details.value("text", std::string()))
                : details.value("text", std::string());
            co_return ActionOutcome { ActionResult::failure({ "evaluation_failed", "the expression threw", shownPageText(text) }), {} };
        }
        const Json& remote = result.value("result", Json::object());
        Json evaluation = Json::object();
        evaluation["type"] = remote.value("type", std::string("undefined"));
        // An expression that yields undefined comes back without a value; it is reported as type
        // "undefined" with a null value.
        evaluation["value"] = remote.contains("value") ? remote["value"] : Json();
        // Invalid UTF-8 would make dump throw, so such bytes are replaced. The size limit applies
        // to this JSON text: the string abc counts as 5 bytes with its quotes, and exactly 131072
        // bytes still pass.
        std::string dumped = evaluation["value"].dump(-1, ' ', false, Json::error_handler_t::replace);
        if (dumped.size() > kMaxValueBytes)
            co_return ActionOutcome { ActionResult::failure({ "value_too_large", "the value is too large to return",
                                          std::to_string(dumped.size()) + " bytes of JSON; at most " + std::to_string(kMaxValueBytes) }),
                {} };
        // The report shows at most the first 400 bytes; the full value travels in the structured
        // result.
        std::string report = "The expression returned " + shownPageText(dumped, 400) + ".";
        co_return ActionOutcome { ActionResult::other("evaluation", "evaluation", std::move(evaluation)), std::move(report) };
    } catch (const CdpError& error) {
        failure = error;
    }
    co_return browserFailure(*failure);
}

// Checks and copies the files, taps the element with the chooser intercepted, then puts the copies
// into the input that the chooser event names. Refused files end the call before the page is
// touched.
awaitable<ActionOutcome> ChromiumSession::uploadFiles(const Aimed& target, const UploadCheck& check)
{
    // Chromium is handed copies in the session's own profile, made right after the check, both on a
    // worker: the file system may be slow.
    fs::path folder = m_process.profile() / "uploads" / std::to_string(++m_uploads);
    // Captures by value because it runs on a worker thread. The numbered folder gives each upload
    // its own place, as in uploads/3/0/name for the first file of the upload numbered 3.
    auto job = [check, folder]() -> std::expected<Copied, ActionError> {
        auto files = check();
        if (!files)
            return std::unexpected(ActionError { "upload_refused", "the files are not the project's", files.error() });
        auto copied = copyFiles(*files, folder);
        if (!copied)
            return std::unexpected(ActionError { "upload_refused", "the files could not be handed over", copied.error() });
        return std::move(*copied);
    };
    std::expected<Copied, ActionError> copied = co_await onWorker(m_io, m_files, job);
    if (!copied)
        co_return ActionOutcome { ActionResult::failure(copied.error()), {} };

    std::optional<CdpError> failure;
    bool intercepting = false;
    try {
        // The chooser a tap opens is reported to the daemon instead of shown.
        co_await m_cdp->call("Page.setInterceptFileChooserDialog", interceptParams(true), m_page);
        // Records that the page is in interception mode, so that the code after the handler knows
        // there is something to undo.
        intercepting = true;
        // Registered before the tap: the chooser can open while tap is still waiting, and an event
        // nobody expects yet would be missed.
        auto opened = m_cdp->expect("Page.fileChooserOpened", m_page);
        // tap turns its own browser errors into an outcome instead of throwing, so a failed tap
        // still reaches the line below that ends the interception.
        ActionOutcome tapped = co_await tap(target);
        std::optional<Json> chooser;
        if (tapped.result.ok())
            chooser = co_await m_cdp->wait(opened, 3s);
        // Switched off before the outcome is examined, so that none of the returns below leaves
        // the page with its choosers intercepted.
        co_await m_cdp->call("Page.setInterceptFileChooserDialog", interceptParams(false), m_page);
        intercepting = false;
        if (!tapped.result.ok())
            co_return tapped;
        if (!chooser)
            co_return ActionOutcome { ActionResult::failure({ "no_file_chooser", "no file chooser opened",
                                          "tapping " + inQuotes(shownPageText(target.aim.ref.empty() ? target.aim.target : target.aim.ref))
                                              + " on " + m_info.id + " opened none" }),
                {} };
        // Tested before the files are set: a single-file chooser passes with one copy and is
        // refused with two or more.
        if (chooser->value("mode", std::string()) == "selectSingle" && copied->paths.size() > 1)
            co_return ActionOutcome { ActionResult::failure({ "upload_refused", "this file chooser takes one file",
                                          std::to_string(copied->paths.size()) + " were given" }),
                {} };
        co_await m_cdp->call("DOM.setFileInputFiles", fileInputParams(copied->paths, chooser->value("backendNodeId", int64_t(0))), m_page);
        std::string names;
        for (const auto& file : copied->files)
            names += (names.empty() ? "" : ", ") + inQuotes(file["name"].get<std::string>()) + " ("
                + std::to_string(file["size"].get<int64_t>()) + " bytes)";
        Json upload = Json::object();
        upload["files"] = copied->files;
        co_return ActionOutcome { ActionResult::other("ack", "upload", std::move(upload)), "Uploaded " + names + "." };
    } catch (const CdpError& error) {
        failure = error;
    }
    // Reached with the flag set when a command or the wait threw in between. The command is posted
    // without waiting for a reply, so a second failure cannot hide the first.
    if (intercepting && !m_closed)
        m_cdp->post("Page.setInterceptFileChooserDialog", interceptParams(false), m_page);
    co_return browserFailure(*failure);
}

} // namespace vellumcord
