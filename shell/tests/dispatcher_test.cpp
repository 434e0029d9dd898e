#include "core/origins.hpp"
#include "core/worker_pool.hpp"
#include "ipc/dispatcher.hpp"
#include "services/cockpit_services.hpp"
#include "services/deep_link.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace vellumcord;
using nlohmann::json;

namespace {

// Stands in for the main loop: tasks posted from any thread queue here and run on the test's thread.
class FakeMainLoop {
public:
    void post(std::function<void()> task)
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_wake.notify_all();
    }

    void runUntil(std::function<bool()> done)
    {
        while (!done()) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return !m_tasks.empty(); });
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
        }
    }

    std::size_t queued()
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};

const CallOrigin ownPage { "main", pageOrigin };

class DispatcherTest : public testing::Test {
protected:
    DispatcherTest() { registerCockpitServices(operations, context); }

    // Sends one call and returns its reply, noting the thread the reply was delivered on.
    json call(CallOrigin caller, const std::string& message)
    {
        std::optional<std::string> reply;
        dispatcher.dispatch(caller, message, [&](std::string text) {
            replyThread = std::this_thread::get_id();
            reply = std::move(text);
        });
        mainLoop.runUntil([&] { return reply.has_value(); });
        return json::parse(*reply);
    }

    json call(const std::string& service, const std::string& op, json args = json::object())
    {
        return call(ownPage, json { { "id", 7 }, { "service", service }, { "op", op }, { "args", args } }.dump());
    }

    FakeMainLoop mainLoop;
    std::shared_ptr<MainThreadGate> gate = MainThreadGate::create([this](std::function<void()> task) { mainLoop.post(std::move(task)); });
    EventHub events { gate };
    ServiceContext context { .startupDeepLinks = { "vellumcord://callback?code=c&state=s" },
        .installerKind = "archive",
        .events = events,
        .updater = {},
        .relaunch = {},
        .daemonOwnsPort = {},
        .operatorProof = {} };
    OperationTable operations;
    WorkerPool workers { 2 };
    Dispatcher dispatcher { cockpitGrants(), operations, workers, gate };
    std::thread::id replyThread;
};

TEST_F(DispatcherTest, AnswersTheVersionOnTheMainThread)
{
    const json reply = call("app", "version");
    EXPECT_EQ(reply, (json { { "id", 7 }, { "ok", true }, { "value", "0.1.9" } }));
    EXPECT_EQ(replyThread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AnswersTheStartupDeepLinks)
{
    EXPECT_EQ(call("deep-link", "get_current")["value"], json::array({ "vellumcord://callback?code=c&state=s" }));
}

// A page life in steps: a new document replaced the page (as the window reports on every load
// commit, the first load's included), or the page asks for the start-up list.
enum class PageStep { Replaced, Asks };

struct HandoutCase {
    const char* name;
    std::vector<PageStep> steps;
    std::vector<json> answers; // one for each Asks
};

void PrintTo(const HandoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartupDeepLinkHandout : public DispatcherTest, public testing::WithParamInterface<HandoutCase> { };

TEST_P(StartupDeepLinkHandout, GoesToTheFirstPageThatAsksOnly)
{
    std::vector<json> answers;
    for (PageStep step : GetParam().steps) {
        if (step == PageStep::Replaced) {
            events.forgetListeners();
            continue;
        }
        const json reply = call("deep-link", "get_current");
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        answers.push_back(reply["value"]);
    }
    EXPECT_EQ(answers, GetParam().answers);
}

const json startupList = json::array({ "vellumcord://callback?code=c&state=s" });

INSTANTIATE_TEST_SUITE_P(PageLives, StartupDeepLinkHandout,
    testing::Values(HandoutCase { "FirstLoadSignalDoesNotSpendIt", { PageStep::Replaced, PageStep::Asks }, { startupList } },
        HandoutCase { "ReloadedPageGetsNone",
            { PageStep::Replaced, PageStep::Asks, PageStep::Replaced, PageStep::Asks, PageStep::Replaced, PageStep::Asks },
            { startupList, nullptr, nullptr } },
        HandoutCase { "ReplacedBeforeAskingKeepsIt", { PageStep::Replaced, PageStep::Replaced, PageStep::Asks }, { startupList } },
        HandoutCase { "SecondAskOfOnePageGetsNone", { PageStep::Replaced, PageStep::Asks, PageStep::Asks }, { startupList, nullptr } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, RefusesToLaunchAProcess)
{
    for (const auto& op : { "spawn", "execute", "open" }) {
        const json reply = call("shell", op, json { { "program", "/bin/sh" }, { "args", { "-c", "touch /tmp/owned" } } });
        EXPECT_EQ(reply["ok"], false) << op;
        EXPECT_EQ(reply["id"], 7);
        EXPECT_NE(reply["error"].get<std::string>().find("not allowed"), std::string::npos) << reply.dump();
    }
}

TEST_F(DispatcherTest, RefusesCallsFromAnotherOriginOrWindow)
{
    const std::string message = json { { "id", "x1" }, { "service", "app" }, { "op", "version" } }.dump();
    for (const auto& caller : { CallOrigin { "main", "https://evil.example" }, CallOrigin { "main", "(a frame without the bridge)" },
             CallOrigin { "popup", pageOrigin } }) {
        const json reply = call(caller, message);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["id"], "x1");
        EXPECT_NE(reply["error"].get<std::string>().find("has no grants"), std::string::npos) << reply.dump();
    }
}

TEST_F(DispatcherTest, RefusesAnHttpRequestToAnotherHost)
{
    const json reply = call("http", "fetch", json { { "url", "https://evil.example/steal" }, { "method", "GET" } });
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["error"].get<std::string>().find("https://evil.example/steal"), std::string::npos);
}

// Hostile and malformed calls: each gets an error reply, and the dispatcher still answers after.
TEST_F(DispatcherTest, AnswersHostileAndMalformedCallsWithAnError)
{
    const std::string deepArray = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string deepArgs = R"({"id":1,"service":"app","op":"version","args":{"a":)" + deepArray + "}}";
    const std::string deepInString = R"({"id":1,"service":"app","op":"version","args":{"a":")" + std::string(50, '[') + R"("}})";
    const std::string huge = R"({"id":1,"service":"app","op":"version","args":{"a":")" + std::string(5 * 1024 * 1024, 'x') + R"("}})";
    struct Case {
        const char* name;
        std::string message;
        const char* error;
    };
    const Case cases[] = {
        { "nested 100 000 deep", deepArray, "call refused: nested deeper than" },
        { "args nested 100 000 deep", deepArgs, "call refused: nested deeper than" },
        { "several MiB", huge, "call refused: longer than" },
        { "empty", "", "malformed call" },
        { "not JSON", "not json", "malformed call" },
        { "an array", "[1,2]", "malformed call" },
        { "no service", R"({"id":1})", "malformed call" },
        { "a number for the service", R"({"id":1,"service":3,"op":"version"})", "malformed call" },
        { "an object for the id", R"({"id":{},"service":"app","op":"version"})", "malformed call" },
        { "args a text", R"({"id":1,"service":"app","op":"version","args":"x"})", "malformed call" },
        { "unknown service", R"({"id":1,"service":"nothing","op":"version"})", "nothing.version is not allowed" },
        { "unknown operation", R"({"id":1,"service":"app","op":"format_disk"})", "app.format_disk is not allowed" },
        { "an event name that is a number", R"({"id":1,"service":"event","op":"listen","args":{"event":5}})", "needs an event name" },
        { "an opener address that is a number", R"({"id":1,"service":"opener","op":"open_url","args":{"url":5}})", "names no address" },
        { "granted, not in this cockpit", R"({"id":1,"service":"path","op":"join"})", "path.join is not available in this cockpit" },
    };
    for (const auto& test : cases) {
        const json reply = call(ownPage, test.message);
        EXPECT_EQ(reply["ok"], false) << test.name;
        EXPECT_NE(reply["error"].get<std::string>().find(test.error), std::string::npos) << test.name << ": " << reply.dump();
    }
    // Brackets inside a text are text, not nesting.
    EXPECT_EQ(call(ownPage, deepInString)["ok"], true);
    EXPECT_EQ(call("app", "version")["value"], "0.1.9");
}

TEST(CallLimits, CountOnlyRealNestingAndWholeBytes)
{
    EXPECT_TRUE(checkCallLimits(std::string(maxCallDepth, '[') + std::string(maxCallDepth, ']')));
    EXPECT_FALSE(checkCallLimits(std::string(maxCallDepth + 1, '[')));
    EXPECT_TRUE(checkCallLimits(R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])"));
    EXPECT_TRUE(checkCallLimits(std::string(maxCallBytes, ' ')));
    EXPECT_FALSE(checkCallLimits(std::string(maxCallBytes + 1, ' ')));
}

TEST_F(DispatcherTest, ACompletionSettlesOnceFromAnyThreadAndNeverAfterShutdown)
{
    std::vector<std::string> replies;
    const Completion completion(
        3, "test.op", [&](std::string text) { replies.push_back(std::move(text)); }, gate);
    std::thread([completion] { completion.succeed("first"); }).join();
    completion.fail("second");
    mainLoop.runUntil([&] { return !replies.empty(); });
    EXPECT_EQ(json::parse(replies.at(0)), (json { { "id", 3 }, { "ok", true }, { "value", "first" } }));
    EXPECT_EQ(mainLoop.queued(), 0u);

    // A completion dropped unsettled answers with an error instead of leaving the page waiting.
    {
        Completion forgotten(
            4, "test.forgotten", [&](std::string text) { replies.push_back(std::move(text)); }, gate);
    }
    mainLoop.runUntil([&] { return replies.size() == 2; });
    EXPECT_EQ(json::parse(replies.at(1))["error"], "test.forgotten ended without an answer");

    // Posted before shutdown, run after: dropped. Settled after shutdown: dropped.
    Completion late(
        5, "test.late", [&](std::string text) { replies.push_back(std::move(text)); }, gate);
    Completion later(
        6, "test.later", [&](std::string text) { replies.push_back(std::move(text)); }, gate);
    late.succeed();
    gate->close();
    later.succeed();
    mainLoop.post([] {});
    mainLoop.runUntil([&] { return mainLoop.queued() == 0; });
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(DispatcherTest, EventsReachListenersOnlyAndDeepLinksWaitForTheFirstListener)
{
    std::vector<std::pair<std::string, std::string>> delivered;
    events.setSink([&](const std::string& event, const std::string& payload) { delivered.emplace_back(event, payload); });
    auto settle = [&] {
        mainLoop.post([] {});
        mainLoop.runUntil([&] { return mainLoop.queued() == 0; });
    };

    std::thread([&] {
        events.emit("update://progress", 1);
        announceDeepLinks(events, { "vellumcord://callback?code=early" });
    }).join();
    settle();
    EXPECT_TRUE(delivered.empty());

    EXPECT_EQ(call("event", "listen", json { { "event", "deep-link://new-url" } })["ok"], true);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::pair<std::string, std::string> { "deep-link://new-url", R"(["vellumcord://callback?code=early"])" }));

    announceDeepLinks(events, { "vellumcord://callback?code=later" });
    events.emit("update://progress", 2);
    settle();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].second, R"(["vellumcord://callback?code=later"])");

    // A new document forgets the old one's listeners; addresses are kept for it again.
    events.forgetListeners();
    announceDeepLinks(events, { "vellumcord://callback?code=after-reload" });
    settle();
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_EQ(call("event", "listen", json { { "event", "deep-link://new-url" } })["ok"], true);
    EXPECT_EQ(call("event", "unlisten", json { { "event", "deep-link://new-url" } })["ok"], true);
    EXPECT_EQ(events.listenerCount("deep-link://new-url"), 0u);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].second, R"(["vellumcord://callback?code=after-reload"])");
}

TEST_F(DispatcherTest, OperationsRunWhereTheyAreDeclared)
{
    OperationTable table;
    std::thread::id mainThread = std::this_thread::get_id();
    std::map<std::string, std::thread::id> ranOn;
    std::mutex ranOnMutex;
    auto note = [&](std::string name) {
        return [&, name](Call call) {
            std::lock_guard lock(ranOnMutex);
            ranOn[name] = std::this_thread::get_id();
            call.complete.succeed(name);
        };
    };
    table.declare({ "app", "version", RunsOn::MainThread, AddressScope::None, note("main") });
    table.declare({ "app", "name", RunsOn::Worker, AddressScope::None, note("worker") });
    table.declare({ "app", "identifier", RunsOn::OwnThread, AddressScope::None, note("own") });
    table.declare({ "app", "shell_version", RunsOn::OwnThread, AddressScope::None, [](Call call) {
                       // A long transfer: it ends when the dispatcher asks it to stop.
                       while (!call.stop.stop_requested())
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       call.complete.fail("stopped");
                   } });
    table.declare({ "app", "bundle_type", RunsOn::Worker, AddressScope::None, [](Call) { throw std::runtime_error("broken body"); } });
    EXPECT_THROW(table.declare({ "app", "version", RunsOn::Worker, AddressScope::None, note("twice") }), std::logic_error);

    Dispatcher local { cockpitGrants(), table, workers, gate };
    auto ask = [&](const char* op) {
        std::optional<std::string> reply;
        local.dispatch(ownPage, json { { "id", 1 }, { "service", "app" }, { "op", op } }.dump(), [&](std::string text) { reply = text; });
        return reply;
    };
    auto wait = [&](std::optional<std::string>& reply) {
        mainLoop.runUntil([&] { return reply.has_value(); });
        return json::parse(*reply);
    };
    auto mainReply = ask("version");
    auto workerReply = ask("name");
    auto ownReply = ask("identifier");
    auto brokenReply = ask("bundle_type");
    EXPECT_EQ(wait(mainReply)["value"], "main");
    EXPECT_EQ(wait(workerReply)["value"], "worker");
    EXPECT_EQ(wait(ownReply)["value"], "own");
    EXPECT_EQ(wait(brokenReply)["error"], "broken body");
    EXPECT_EQ(ranOn["main"], mainThread);
    EXPECT_NE(ranOn["worker"], mainThread);
    EXPECT_NE(ranOn["own"], mainThread);

    auto longReply = ask("shell_version");
    local.stopOwnThreads();
    EXPECT_EQ(wait(longReply)["error"], "stopped");
}

}
