#include "app/window_config.hpp"
#include "app/worker_pool.hpp"
#include "ipc/dispatcher.hpp"
#include "services/cockpit_services.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace vellumcord;
using nlohmann::json;

namespace {

// Stands in for the main loop: tasks posted from workers queue here and run on the test's thread.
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

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
};

class DispatcherTest : public testing::Test {
protected:
    DispatcherTest() { registerCockpitServices(services, { "vellumcord://callback?code=c&state=s" }); }

    // Sends one call and returns its reply, with the thread each reply was delivered on.
    json call(CallOrigin caller, std::string const& message)
    {
        std::optional<std::string> reply;
        dispatcher.dispatch(caller, message, [&](std::string text) {
            replyThread = std::this_thread::get_id();
            reply = std::move(text);
        });
        mainLoop.runUntil([&] { return reply.has_value(); });
        return json::parse(*reply);
    }

    json call(std::string const& service, std::string const& op, json args = json::object())
    {
        return call(CallOrigin { "main", pageOrigin }, json { { "id", 7 }, { "service", service }, { "op", op }, { "args", args } }.dump());
    }

    ServiceRegistry services;
    WorkerPool workers { 2 };
    FakeMainLoop mainLoop;
    Dispatcher dispatcher { cockpitGrants(), services, workers, [this](std::function<void()> task) { mainLoop.post(std::move(task)); } };
    std::thread::id replyThread;
};

TEST_F(DispatcherTest, RegistersTheServicesInTheirOrder)
{
    std::vector<std::string_view> const expected { "shell", "dialog", "http", "opener", "deep-link", "process", "updater", "app", "event" };
    EXPECT_EQ(services.names(), expected);
}

TEST_F(DispatcherTest, AnswersTheVersionOnTheMainThread)
{
    json const reply = call("app", "version");
    EXPECT_EQ(reply, (json { { "id", 7 }, { "ok", true }, { "value", "0.1.9" } }));
    EXPECT_EQ(replyThread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AnswersTheStartupDeepLinks)
{
    EXPECT_EQ(call("deep-link", "get_current")["value"], json::array({ "vellumcord://callback?code=c&state=s" }));
}

TEST_F(DispatcherTest, RefusesToLaunchAProcess)
{
    for (auto const& op : { "spawn", "execute", "open" }) {
        json const reply = call("shell", op, json { { "program", "/bin/sh" }, { "args", { "-c", "touch /tmp/owned" } } });
        EXPECT_EQ(reply["ok"], false) << op;
        EXPECT_EQ(reply["id"], 7);
        EXPECT_NE(reply["error"].get<std::string>().find("not allowed"), std::string::npos) << reply.dump();
    }
}

TEST_F(DispatcherTest, RefusesCallsFromAnotherOriginOrWindow)
{
    std::string const message = json { { "id", "x1" }, { "service", "app" }, { "op", "version" } }.dump();
    for (auto const& caller :
        { CallOrigin { "main", "https://evil.example" }, CallOrigin { "main", "(foreign)" }, CallOrigin { "popup", pageOrigin } }) {
        json const reply = call(caller, message);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["id"], "x1");
        EXPECT_NE(reply["error"].get<std::string>().find("has no grants"), std::string::npos) << reply.dump();
    }
}

TEST_F(DispatcherTest, RefusesAnHttpRequestToAnotherHost)
{
    json const reply = call("http", "fetch", json { { "url", "https://evil.example/steal" }, { "method", "GET" } });
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["error"].get<std::string>().find("https://evil.example/steal"), std::string::npos);
}

TEST_F(DispatcherTest, AnswersMalformedCallsWithAnError)
{
    CallOrigin const own { "main", pageOrigin };
    for (std::string const message : { "", "not json", "[1,2]", "{\"id\":1}", "{\"id\":1,\"service\":3,\"op\":\"version\"}" }) {
        json const reply = call(own, message);
        EXPECT_EQ(reply["ok"], false) << message;
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with("malformed call")) << message;
    }
}

TEST_F(DispatcherTest, GrantedButPendingServicesSayNotAvailableYet)
{
    json const reply = call("updater", "check");
    EXPECT_EQ(reply, (json { { "id", 7 }, { "ok", false }, { "error", "updater.check is not available yet" } }));
}

}
