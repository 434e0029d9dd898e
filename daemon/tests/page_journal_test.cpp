#include "devices/page_journal.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

constexpr const char* kTop = "TOP";

void navigation(PageJournal& journal, const std::string& id, const std::string& url)
{
    journal.eventReceived("Network.requestWillBeSent",
        Json { { "requestId", id }, { "loaderId", id }, { "frameId", kTop }, { "type", "Document" }, { "timestamp", 1.0 },
            { "request", { { "method", "GET" }, { "url", url } } } });
}

void request(PageJournal& journal, const std::string& id, const std::string& type, const std::string& url, int status)
{
    journal.eventReceived("Network.requestWillBeSent",
        Json { { "requestId", id }, { "loaderId", "L" }, { "frameId", kTop }, { "type", type }, { "timestamp", 2.0 },
            { "request", { { "method", "POST" }, { "url", url } } } });
    journal.eventReceived("Network.responseReceived",
        Json { { "requestId", id }, { "response", { { "status", status }, { "mimeType", "application/json" } } } });
    journal.eventReceived("Network.loadingFinished", Json { { "requestId", id }, { "timestamp", 2.25 }, { "encodedDataLength", 512 } });
}

void consoleCall(PageJournal& journal, const std::string& type, const std::string& text)
{
    journal.eventReceived("Runtime.consoleAPICalled",
        Json { { "type", type },
            { "args",
                Json::array({ Json { { "type", "string" }, { "value", text } }, Json { { "type", "number" }, { "value", 42 } } }) } });
}

std::vector<std::string> texts(const Json& answer, const char* key)
{
    std::vector<std::string> values;
    for (const auto& entry : answer["entries"])
        values.push_back(entry.value(key, std::string()));
    return values;
}

TEST(PageJournal, KeepsErrorsWarningsAndFailedLoadsSinceTheLastNavigation)
{
    PageJournal journal(kTop);
    navigation(journal, "D1", "https://a.test/");
    consoleCall(journal, "error", "old page broke");
    navigation(journal, "D2", "https://a.test/next");
    consoleCall(journal, "log", "chatter");
    consoleCall(journal, "warning", "deprecated");
    journal.eventReceived("Runtime.exceptionThrown",
        Json { { "exceptionDetails",
            { { "text", "Uncaught" }, { "url", "https://a.test/app.js" }, { "lineNumber", 9 },
                { "exception", { { "description", "TypeError: x is undefined" } } } } } });
    journal.eventReceived("Log.entryAdded",
        Json { { "entry",
            { { "source", "network" }, { "level", "error" }, { "url", "https://a.test/missing" },
                { "text", "Failed to load resource: the server responded with a status of 404 (Not Found)" } } } });
    journal.eventReceived("Log.entryAdded", Json { { "entry", { { "source", "other" }, { "level", "verbose" }, { "text", "noise" } } } });

    Json answer = journal.consoleMessages({});
    EXPECT_EQ(texts(answer, "text"),
        (std::vector<std::string> { "deprecated 42", "TypeError: x is undefined",
            "Failed to load resource: the server responded with a status of 404 (Not Found)" }));
    EXPECT_EQ(texts(answer, "source"), (std::vector<std::string> { "console", "exception", "network" }));
    EXPECT_EQ(answer["entries"][1]["line"], 10);
    EXPECT_EQ(answer["from"], "navigation");
    EXPECT_EQ(PageJournal::consoleSummary(answer), "3 console messages since the last navigation (2 errors, 1 warning)");

    // A cursor reaches back over the navigation, and forward to what is new.
    EXPECT_EQ(journal.consoleMessages({ 0, false })["entries"].size(), 4u);
    auto cursor = PageJournal::parseCursor(answer["cursor"].get<std::string>());
    ASSERT_TRUE(cursor);
    EXPECT_TRUE(journal.consoleMessages({ cursor, false })["entries"].empty());
    consoleCall(journal, "error", "later");
    EXPECT_EQ(texts(journal.consoleMessages({ cursor, false }), "text"), (std::vector<std::string> { "later 42" }));
}

TEST(PageJournal, ListsRequestsWithStatusTimingAndSizeStaticFilesOnlyWhenAsked)
{
    PageJournal journal(kTop);
    navigation(journal, "D1", "https://a.test/");
    request(journal, "R1", "Fetch", "https://a.test/api/save", 500);
    request(journal, "R2", "Image", "https://a.test/logo.png", 200);
    request(journal, "R3", "Stylesheet", "https://a.test/site.css", 200);
    journal.eventReceived("Network.requestWillBeSent",
        Json { { "requestId", "R4" }, { "type", "XHR" }, { "timestamp", 3.0 },
            { "request", { { "method", "GET" }, { "url", "https://down.test/" } } } });
    journal.eventReceived(
        "Network.loadingFailed", Json { { "requestId", "R4" }, { "timestamp", 3.5 }, { "errorText", "net::ERR_NAME_NOT_RESOLVED" } });

    Json answer = journal.networkRequests({});
    EXPECT_EQ(texts(answer, "url"), (std::vector<std::string> { "https://a.test/", "https://a.test/api/save", "https://down.test/" }));
    const Json& saved = answer["entries"][1];
    EXPECT_EQ(saved["method"], "POST");
    EXPECT_EQ(saved["status"], 500);
    EXPECT_EQ(saved["durationMs"], 250);
    EXPECT_EQ(saved["size"], 512);
    EXPECT_EQ(answer["entries"][2]["failed"], "net::ERR_NAME_NOT_RESOLVED");
    EXPECT_EQ(PageJournal::networkSummary(answer), "3 requests since the last navigation (2 failed); 2 static files left out");
    EXPECT_EQ(journal.networkRequests({ std::nullopt, true })["entries"].size(), 5u);
}

TEST(PageJournal, KeepsTheNewestEntriesAndAnswersWithinItsBound)
{
    PageJournal journal(kTop);
    for (int i = 0; i < 250; ++i)
        consoleCall(journal, "error", "message " + std::to_string(i));
    Json all = journal.consoleMessages({ 0, false });
    ASSERT_EQ(all["entries"].size(), PageJournal::kMaxEntries);
    EXPECT_EQ(all["entries"][0]["text"], "message 50 42");

    PageJournal big(kTop);
    for (int i = 0; i < 150; ++i)
        consoleCall(big, "error", std::string(5000, 'x'));
    Json answer = big.consoleMessages({});
    EXPECT_LE(answer.dump().size(), PageJournal::kMaxAnswerBytes + 1024);
    EXPECT_GT(answer["omitted"].get<size_t>(), 0u);
    EXPECT_EQ(answer["entries"].size() + answer["omitted"].get<size_t>(), 150u);
    EXPECT_LE(answer["entries"][0]["text"].get<std::string>().size(), PageJournal::kMaxTextBytes);
}

TEST(PageJournal, ReadsOnlyCursorsItGave)
{
    EXPECT_EQ(PageJournal::parseCursor("17"), 17u);
    for (auto bad : { "", "-1", "12a", " 3", "1e3" })
        EXPECT_FALSE(PageJournal::parseCursor(bad).has_value()) << bad;
}

} // namespace
