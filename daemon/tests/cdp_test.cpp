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

// Plays the browser's side of a DevTools connection by hand, writing JSON messages that each end
// in a zero byte into one of two pipes. The client runs on an io_context in the test thread, where
// coroutines make calls and store each outcome as text. The test keeps running that context until
// the outcomes are filled in or a deadline passes. The written answers carry fixed ids, so the
// order in which the calls are started matters.
void writeAll(int fd, const std::string& text)
{
    for (size_t sent = 0; sent < text.size();) {
        // A pipe may take only part of the text, so the rest is offered again. The call blocks
        // while the pipe is full, so a large text needs a reader running at the same time.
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
    // The client gets the writing end of one pipe and the reading end of the other. Only
    // Small.event is counted, so the oversized event must not add to the total.
    auto cdp = std::make_shared<CdpConnection>(io, toBrowser[1], fromBrowser[0],
        [&](const std::string& method, const Json&, const std::string&) { events += method == "Small.event"; });
    cdp->start();

    std::string first, second;
    // The coroutines reach their captures through this lambda object and write to outcome by
    // reference, so both must outlive them; a temporary lambda would be gone at the first
    // suspension.
    auto run = [&](std::string method, std::string& outcome) -> asio::awaitable<void> {
        try {
            Json result = co_await cdp->call(method, Json::object(), {}, 20s);
            outcome = "ok " + result.dump();
        } catch (const CdpError& error) {
            outcome = std::string("error ") + error.what();
        }
    };
    // Started first, so it gets id 1 and the next call gets id 2, the ids used in the answers
    // below.
    asio::co_spawn(io, run("Big.call", first), asio::detached);
    asio::co_spawn(io, run("Small.call", second), asio::detached);

    std::string past(CdpConnection::kMaxMessageBytes + 1000, 'z');
    // A thread of its own, because these texts are far larger than a pipe holds: the writer would
    // block forever if the same thread also had to run the client.
    std::thread browser([&] {
        std::this_thread::sleep_for(100ms);
        writeAll(fromBrowser[1], R"({"id":1,"result":{"text":")" + past + R"("}})" + std::string(1, '\0'));
        writeAll(fromBrowser[1], R"({"method":"Big.event","params":{"text":")" + past + R"("}})" + std::string(1, '\0'));
        // Two messages in one write, which the client has to split at the zero byte. The event
        // comes before the answer, so it has been counted once the second outcome is set.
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

TEST(DevToolsClient, AnAbandonedCallFailsAtOnceAndItsLateAnswerIsDropped)
{
    int toBrowser[2], fromBrowser[2];
    ASSERT_EQ(::pipe(toBrowser), 0);
    ASSERT_EQ(::pipe(fromBrowser), 0);
    asio::io_context io;
    auto cdp = std::make_shared<CdpConnection>(io, toBrowser[1], fromBrowser[0], nullptr);
    cdp->start();

    std::string held, other, after;
    auto run = [&](std::string method, std::string session, std::string& outcome) -> asio::awaitable<void> {
        try {
            Json result = co_await cdp->call(method, Json::object(), session, 20s);
            outcome = "ok " + result.dump();
        } catch (const CdpError& error) {
            // The prefix tells a call that was given up from one that failed in another way.
            outcome = std::string(error.abandoned ? "abandoned " : "error ") + error.what();
        }
    };
    asio::co_spawn(io, run("Input.dispatchMouseEvent", "page", held), asio::detached);
    asio::co_spawn(io, run("Target.getTargets", "", other), asio::detached);
    io.run_for(50ms);
    // A dialog of the page holds the first answer back: only that session's calls are given up.
    cdp->abandon("page");
    io.run_for(50ms);
    EXPECT_EQ(held, "abandoned Input.dispatchMouseEvent was given up: a dialog of the page holds its answer");
    EXPECT_EQ(other, "");

    // A new call on the same session after the abandonment, with id 3: giving up covers the calls
    // pending then, not later ones.
    asio::co_spawn(io, run("Runtime.evaluate", "page", after), asio::detached);
    io.run_for(50ms);
    // The late answer to id 1 comes first, so it must be dropped without disturbing the two behind
    // it. These texts are short enough for the pipe to hold, so no second thread is needed.
    writeAll(fromBrowser[1],
        std::string(R"({"id":1,"result":{"late":true}})") + '\0' + R"({"id":2,"result":{"targets":[]}})" + '\0'
            + R"({"id":3,"result":{"fresh":true}})" + '\0');
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((other.empty() || after.empty()) && std::chrono::steady_clock::now() < deadline)
        io.run_one_for(100ms);
    EXPECT_EQ(other, R"(ok {"targets":[]})");
    EXPECT_EQ(after, R"(ok {"fresh":true})");
    cdp->close();
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
}

} // namespace
