// The DevTools client against a stand-in browser on two pipes: a message past the read bound fails
// only the call it answers, and the pipe stays usable for the next.

#include "devices/cdp.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <thread>
#include <unistd.h>

using namespace vellumcord;
using namespace std::chrono_literals;

namespace {

void writeAll(int fd, const std::string& text)
{
    for (size_t sent = 0; sent < text.size();) {
        ssize_t wrote = ::write(fd, text.data() + sent, text.size() - sent);
        ASSERT_GT(wrote, 0);
        sent += size_t(wrote);
    }
}

TEST(DevToolsClient, AnOversizedMessageFailsOnlyItsCall)
{
    int toBrowser[2], fromBrowser[2];
    ASSERT_EQ(::pipe(toBrowser), 0);
    ASSERT_EQ(::pipe(fromBrowser), 0);
    asio::io_context io;
    int events = 0;
    auto cdp = std::make_shared<CdpConnection>(io, toBrowser[1], fromBrowser[0],
        [&](const std::string& method, const Json&, const std::string&) { events += method == "Small.event"; });
    cdp->start();

    std::string first, second;
    auto run = [&](std::string method, std::string& outcome) -> asio::awaitable<void> {
        try {
            Json result = co_await cdp->call(method, Json::object(), {}, 20s);
            outcome = "ok " + result.dump();
        } catch (const CdpError& error) {
            outcome = std::string("error ") + error.what();
        }
    };
    asio::co_spawn(io, run("Big.call", first), asio::detached);
    asio::co_spawn(io, run("Small.call", second), asio::detached);

    std::string past(CdpConnection::kMaxMessageBytes + 1000, 'z');
    std::thread browser([&] {
        std::this_thread::sleep_for(100ms);
        writeAll(fromBrowser[1], R"({"id":1,"result":{"text":")" + past + R"("}})" + std::string(1, '\0'));
        writeAll(fromBrowser[1], R"({"method":"Big.event","params":{"text":")" + past + R"("}})" + std::string(1, '\0'));
        writeAll(
            fromBrowser[1], std::string(R"({"method":"Small.event","params":{}})") + '\0' + R"({"id":2,"result":{"fine":true}})" + '\0');
    });
    // The stand-in never reads what the client writes; the two small commands fit in the pipe.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((first.empty() || second.empty()) && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(100ms);
    browser.join();

    EXPECT_EQ(first, "error Big.call: the browser's reply is larger than the 16 MiB the daemon reads");
    EXPECT_EQ(second, R"(ok {"fine":true})");
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(cdp->closed());
    cdp->close();
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
}

} // namespace
