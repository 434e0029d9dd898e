// The MCP endpoint's HTTP layer as a client library never exercises it: raw requests against the
// real listener and MCP service on a loopback port, with tools of the test's own behind them.

#include "bridge/server.hpp"
#include "mcp/http_rules.hpp"
#include "mcp/service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/socket.h>
#include <thread>

using namespace vellumcord;
namespace http = boost::beast::http;

namespace {

using namespace std::chrono_literals;

// "echo" answers at once; "hold" waits as if for the operator until it is cancelled.
class TestTools final : public ToolHost {
public:
    // The outer list goes through Json::array so that it stays an array whatever its elements look
    // like. Both entries must name the same tools that offers() accepts and call() handles.
    Json tools() const override
    {
        return Json::array({ { { "name", "echo" }, { "description", "echo" }, { "inputSchema", { { "type", "object" } } } },
            { { "name", "hold" }, { "description", "hold" }, { "inputSchema", { { "type", "object" } } } } });
    }
    bool offers(std::string_view tool) const override { return tool == "echo" || tool == "hold"; }
    // A "hold" call stays suspended on a timer that cannot run out, so it ends only through the
    // cancel callback. The two counters let a test on another thread see that it has begun to wait
    // and that it was cancelled.
    asio::awaitable<Json> call(std::shared_ptr<ToolCall> call) override
    {
        if (call->tool() == "echo")
            co_return textResult(call->arguments().dump());
        // The latest possible time point stands for "no deadline": the timer is there only to be
        // cancelled.
        asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
        // The callback refers to the timer in this coroutine's own frame, which stays alive while
        // the coroutine is suspended on it.
        call->onCancel([&wait] { wait.cancel(); });
        call->waitingForClearance(true);
        // Counted only once the cancel callback is registered. Nothing suspends between here and
        // the wait, and a single thread runs the io_context, so a test that sees the count rise
        // can cancel without coming too early.
        ++held;
        boost::system::error_code error;
        // Cancelling the timer completes the wait with an error. Redirected into a variable it
        // does not throw, so the lines below still run and the cancellation is counted.
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, error));
        ++cancelled;
        co_return textResult("cancelled");
    }
    // Atomic because the io thread writes these while the test's thread polls them.
    std::atomic<int> held = 0;
    std::atomic<int> cancelled = 0;
};

// The server needs a handler for its WebSocket connections. The tests here look no further than
// the handshake, so every event is dropped.
class NoBridge final : public ConnectionHandler {
public:
    void connectionOpened(const std::shared_ptr<Connection>&) override { }
    void textReceived(const std::shared_ptr<Connection>&, std::string_view) override { }
    void connectionClosed(const std::shared_ptr<Connection>&) override { }
};

// The parts of a response that the tests check, copied out of the parsed message. A field the
// response did not carry is an empty string, and a status of 0 means that no response could be
// read.
struct Reply {
    unsigned status = 0;
    std::string body;
    std::string sessionId;
    std::string contentType;
    std::string allow;
    std::string cors;
};

// A blocking client on its own socket; every read gives up after 10 s.
class RawClient {
public:
    explicit RawClient(uint16_t port)
        : m_socket(m_io)
    {
        m_socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        timeval timeout { 10, 0 };
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    // Writes the whole text or throws, so a test never goes on with half a request sent.
    void send(const std::string& text) { asio::write(m_socket, asio::buffer(text)); }

    // Parses one complete response. Bytes that arrived beyond its end stay in m_buffer for the
    // next read() or readUntil(). On failure it marks the test as failed without stopping it and
    // returns an empty Reply, whose status 0 then fails the caller's check as well.
    Reply read()
    {
        http::response<http::string_body> response;
        boost::system::error_code error;
        http::read(m_socket, m_buffer, response, error);
        if (error) {
            ADD_FAILURE() << "no response: " << error.message();
            return {};
        }
        return { response.result_int(), response.body(), std::string(response["Mcp-Session-Id"]),
            std::string(response[http::field::content_type]), std::string(response[http::field::allow]),
            std::string(response[http::field::access_control_allow_origin]) };
    }

    // Raw bytes until `needle` has come (the header and chunk framing included); empty when it did not.
    std::string readUntil(const std::string& needle)
    {
        // An earlier read() may have taken more from the socket than its own response. Those bytes
        // come first in the stream, so they are moved over before the socket is read again.
        std::string text = boost::beast::buffers_to_string(m_buffer.data());
        m_buffer.consume(m_buffer.size());
        // The search runs over all the text gathered so far, so a needle split between two reads
        // is still found.
        while (text.find(needle) == std::string::npos) {
            char chunk[4096];
            boost::system::error_code error;
            size_t size = m_socket.read_some(asio::buffer(chunk), error);
            if (error)
                return {};
            text.append(chunk, size);
        }
        // Everything received is handed over, including what came after the needle. None of it
        // goes back to m_buffer, so a later call sees only newer bytes.
        return text;
    }

    // Whether the daemon closed the connection (rather than leaving it open for the next request).
    bool closedByPeer()
    {
        // Reads from the socket directly and ignores m_buffer, so the last response must have been
        // read first. It blocks until the peer acts: a byte that arrives means the connection is
        // still in use and gives false.
        char byte;
        boost::system::error_code error;
        m_socket.read_some(asio::buffer(&byte, 1), error);
        // A reset counts as closed too: TCP may send one instead of an orderly end when a socket
        // is closed with received data still unread, as can happen after a refused body.
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

    void close()
    {
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
    // Shared by read() and readUntil(), which is what lets a test mix the two on one connection.
    boost::beast::flat_buffer m_buffer;
};

// Runs the real server and service on m_thread while the test's own thread plays the clients with
// blocking sockets. The server's state belongs to the io thread, so tests reach it through onIo().
class McpHttp : public ::testing::Test {
protected:
    // Small enough to fill in a test: three connections for agents and one more that they cannot
    // take.
    static constexpr unsigned kMaxConnections = 4;

    // Runs `work` on the io thread and returns its result, or rethrows what it threw. It must not
    // be called from the io thread itself, which would wait for its own work, nor after m_io has
    // stopped, when the task would not run.
    template<class F> auto onIo(F&& work)
    {
        std::packaged_task<decltype(work())()> task(std::forward<F>(work));
        auto result = task.get_future();
        // The task is a local captured by reference. That works because get() below does not
        // return before the task has delivered its result.
        asio::post(m_io, [&task] { task(); });
        return result.get();
    }

    void SetUp() override
    {
        // Intervals and caps are cut down so that the tests reach them quickly: progress after 1
        // s, a fourth session passes the cap, and a second call in one session is refused.
        McpLimits limits;
        limits.progressEvery = 1s;
        limits.maxSessions = 3;
        limits.callsPerSession = 1;
        // The service and the server need each other: the settings point at the service, so it is
        // built first, with port 0 in place of the one not yet known.
        m_service.emplace(m_io, m_tools, 0, limits);
        ConnectionSettings settings;
        settings.mcp = &*m_service;
        settings.mcpConnections.comment = 1s;
        settings.mcpConnections.idle = 2s;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide.
        m_server.emplace(m_io, 0, m_bridge, settings, OriginPolicy {}, kMaxConnections);
        // The real port has to reach the service before start(), since the Host and Origin rules
        // compare against it and would otherwise be applied with port 0.
        m_service->setPort(m_server->port());
        m_server->start();
        m_thread = std::thread([this] {
            // Without the guard run() would return as soon as no handler was pending, and a later
            // onIo() would wait for ever. With it, the loop runs until TearDown() stops it.
            auto work = asio::make_work_guard(m_io);
            m_io.run();
        });
    }

    // The order matters: server and service are shut down on the io thread while it still runs,
    // then the loop is stopped, and only then is the thread joined. Stopping the loop first would
    // leave the posted shutdown unexecuted and this thread blocked in onIo().
    void TearDown() override
    {
        onIo([this] {
            m_server->stop();
            m_service->shutdown();
        });
        m_io.stop();
        m_thread.join();
    }

    unsigned openConnections()
    {
        return onIo([this] { return m_server->openConnections(); });
    }

    // Waits until `done` holds, for up to 2 s.
    template<class Done> static bool eventually(Done done)
    {
        // 100 rounds of 20 ms make the 2 s. The condition is evaluated once more after the loop,
        // so a change during the last sleep still counts. It runs on the test's thread and may
        // therefore read only atomics or go through onIo().
        for (int i = 0; i < 100 && !done(); ++i)
            std::this_thread::sleep_for(20ms);
        return done();
    }

    // Waits until the listener has no connection open: each slot given back exactly once.
    bool allSlotsFreed()
    {
        // Polls for up to 5 s (100 rounds of 50 ms), because the server notices a closed client
        // only some time after the client closed.
        for (int i = 0; i < 100; ++i) {
            unsigned open = openConnections();
            if (open == 0)
                return true;
            // An unsigned count taken below zero wraps round to a huge number, 0 - 1 giving
            // 4294967295, so a value above the cap points to a slot released too often.
            EXPECT_LE(open, kMaxConnections) << "a slot was given back twice";
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    uint16_t port() const { return m_server->port(); }

    // Builds a request that is valid unless the caller spoils it. Each line in `fields` must bring
    // its own "\r\n", since the text is put in unchanged before Content-Length. The length is
    // taken from the body, so a body edited afterwards must keep its size.
    std::string request(const std::string& body, const std::string& fields = {}, const std::string& method = "POST")
    {
        return method + " /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port())
            + "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" + fields
            + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Opens a session on the client's connection and returns its id, which the caller has to send
    // back as Mcp-Session-Id. The response is read to its end, so the connection is ready for the
    // next request.
    std::string initialize(RawClient& client)
    {
        client.send(request(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"t"}}})"));
        Reply reply = client.read();
        EXPECT_EQ(reply.status, 200u) << reply.body;
        EXPECT_EQ(Json::parse(reply.body)["result"]["protocolVersion"], "2025-06-18");
        EXPECT_EQ(reply.sessionId.size(), 32u);
        return reply.sessionId;
    }

    // A new session with a "hold" call (id 7) waiting on `client`'s connection; returns the
    // session's Mcp-Session-Id field.
    std::string startHeldCall(RawClient& client)
    {
        const std::string field = "Mcp-Session-Id: " + initialize(client) + "\r\n";
        // Taken before the request goes out, so that the wait below looks for this call and is not
        // satisfied by an earlier one.
        int held = m_tools.held;
        client.send(request(call("hold"), field));
        // The call is still waiting, so no complete response exists yet. Only the header is
        // awaited here, and the stream stays open on this connection.
        client.readUntil("\r\n\r\n");
        EXPECT_TRUE(eventually([&] { return m_tools.held > held; }));
        return field;
    }

    // `extra` lands inside "params", right after the "arguments" object, so it has to begin with a
    // comma, as in `,"_meta":{...}`. The id is always 7, which the cancellation test names as its
    // requestId.
    static std::string call(const std::string& tool, const std::string& extra = {})
    {
        return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{})" + extra + "}}";
    }

    // Declared before everything that refers to it. Members are destroyed in reverse order, so the
    // server goes first, then the service, and the tools, the bridge handler and the io_context
    // outlive both.
    asio::io_context m_io;
    TestTools m_tools;
    NoBridge m_bridge;
    std::optional<McpService> m_service;
    std::optional<Server> m_server;
    std::thread m_thread;
};

TEST(McpRules, HostsAndOriginsAreLoopbackNamesWithThisPort)
{
    struct Case {
        std::string_view host;
        bool admitted;
    } hosts[] = {
        { "127.0.0.1:7878", true },
        { "localhost:7878", true },
        { "LocalHost:7878", true },
        { "[::1]:7878", true },
        { "127.0.0.1", false },
        { "127.0.0.1:7879", false },
        { "127.0.0.1:78780", false },
        { "127.0.0.1:7878.evil.example", false },
        { "evil.example:7878", false },
        { "127.0.0.2:7878", false },
        { "", false },
    };
    for (const auto& test : hosts)
        EXPECT_EQ(isLoopbackHost(test.host, 7878), test.admitted) << test.host;
    EXPECT_TRUE(isOwnOrigin("http://127.0.0.1:7878", 7878));
    EXPECT_TRUE(isOwnOrigin("http://localhost:7878", 7878));
    // Each of these differs from the daemon's own origin in scheme, in port or in having no port
    // at all, and one such difference is enough to be refused.
    for (std::string_view origin : { "https://localhost:7878", "http://localhost:1420", "cockpit://localhost", "null", "http://localhost" })
        EXPECT_FALSE(isOwnOrigin(origin, 7878)) << origin;
}

TEST(McpRules, MediaTypesAndAcceptRanges)
{
    // Surrounding blanks and parameters are dropped and the case is lowered, so callers can
    // compare the result with a plain string.
    EXPECT_EQ(mediaType(" Application/JSON ; charset=utf-8"), "application/json");
    struct Case {
        std::string_view accept;
        bool json;
        bool events;
    } cases[] = {
        { "application/json, text/event-stream", true, true },
        { "text/event-stream;q=0.9,application/json", true, true },
        { "*/*", true, true },
        { "application/*, text/*", true, true },
        { "application/json", true, false },
        { "text/html, application/jsonx", false, false },
        { "", false, false },
    };
    // Each header is asked about both types, since a wildcard may cover both while
    // "application/jsonx" must not count as "application/json".
    for (const auto& test : cases) {
        EXPECT_EQ(accepts(test.accept, "application/json"), test.json) << test.accept;
        EXPECT_EQ(accepts(test.accept, "text/event-stream"), test.events) << test.accept;
    }
    // Depth counts open objects and arrays together: the outer object is 1, the array in "a" 2,
    // the object in it 3 and the empty array in "b" 4.
    EXPECT_EQ(nestingDepth(R"({"a":[1,{"b":[]}]})"), 4u);
    // Brackets inside a string do not count, and the escaped quote does not end that string, so
    // only the outer object is left.
    EXPECT_EQ(nestingDepth(R"({"a":"[[[[\"{{"})"), 1u);
}

// All cases go over one connection, one after the other. A refusal that closed it, or that left
// part of a body unread, would make the following case fail.
TEST_F(McpHttp, MalformedRequestsGetTheirStatusAndAJsonRpcErrorAndTheConnectionServesOn)
{
    RawClient client(port());
    std::string session = initialize(client);
    const std::string withSession = "Mcp-Session-Id: " + session + "\r\n";
    struct Case {
        const char* what;
        std::string text;
        unsigned status;
        int code; // 0: no JSON-RPC error expected
    };
    std::string plain = request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession);
    // The Content-Type line precedes Accept, so the first match is the one to change; 16 is the
    // length of "application/json". Only the header is edited, so Content-Length still fits the
    // body.
    plain.replace(plain.find("application/json"), 16, "text/plain");
    std::string jsonOnly = request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession);
    jsonOnly.replace(jsonOnly.find(", text/event-stream"), 19, "");
    // HTTP status and JSON-RPC code are separate: an unknown method is answered with 200 and an
    // error in the body, whereas a request refused by the HTTP rules has both. The two OPTIONS
    // cases show the order of the checks: a foreign origin gets 403 before the method is looked
    // at, and its own origin gets as far as 405.
    const Case cases[] = {
        { "a ping", request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession), 200, 0 },
        { "a wrong Content-Type", plain, 415, -32600 },
        { "an Accept without text/event-stream", jsonOnly, 406, -32600 },
        { "a JSON array", request(R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])", withSession), 400, -32600 },
        { "malformed JSON", request(R"({"jsonrpc":"2.0","id":)", withSession), 400, -32700 },
        { "arrays nested too deep",
            request(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + std::string(100000, '[')
                    + std::string(100000, ']') + "}}}",
                withSession),
            400, -32600 },
        { "brackets in a string are not nesting",
            request(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"note":")" + std::string(1000, '[') + R"("}})", withSession), 200,
            0 },
        { "not JSON-RPC", request(R"({"id":2,"method":"ping"})", withSession), 400, -32600 },
        { "no session", request(R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})"), 400, -32600 },
        { "an unknown session",
            request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "Mcp-Session-Id: 00000000000000000000000000000000\r\n"), 404, -32001 },
        { "an unsupported protocol version",
            request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession + "MCP-Protocol-Version: 2024-11-05\r\n"), 400, -32600 },
        { "another supported version than the session's",
            request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession + "MCP-Protocol-Version: 2025-11-25\r\n"), 200, 0 },
        { "an unknown method", request(R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", withSession), 200, -32601 },
        { "a notification", request(R"({"jsonrpc":"2.0","method":"notifications/whatever"})", withSession), 202, 0 },
        { "a GET", request("", withSession, "GET"), 405, -32600 },
        { "an OPTIONS", request("", withSession + "Origin: http://127.0.0.1:1\r\n", "OPTIONS"), 403, -32600 },
        { "an OPTIONS from its own origin",
            request("", withSession + "Origin: http://localhost:" + std::to_string(port()) + "\r\n", "OPTIONS"), 405, -32600 },
        { "a foreign Origin", request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", withSession + "Origin: http://localhost:1420\r\n"),
            403, -32600 },
    };
    for (const auto& test : cases) {
        client.send(test.text);
        Reply reply = client.read();
        EXPECT_EQ(reply.status, test.status) << test.what << ": " << reply.body;
        if (test.code != 0) {
            // Parsing without exceptions turns a body that is not JSON into a discarded value,
            // which the next line reports together with the name of the case.
            Json body = Json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(body.is_object()) << test.what << ": " << reply.body;
            EXPECT_EQ(body["error"]["code"], test.code) << test.what;
        }
        if (test.status == 405) {
            EXPECT_EQ(reply.allow, "POST, DELETE");
        }
        EXPECT_EQ(reply.cors, "") << test.what << ": no CORS headers, ever";
    }
    // The kept-alive connection would hold its slot until the idle limit, so it is closed before
    // the slots are counted.
    client.close();
    EXPECT_TRUE(allSlotsFreed());
}

TEST_F(McpHttp, OtherPathsGet404AndOversizedBodiesGet413AndTheConnectionIsClosed)
{
    {
        RawClient client(port());
        client.send("GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(client.read().status, 404u);
        EXPECT_TRUE(client.closedByPeer());
    }
    {
        RawClient client(port());
        std::string session = initialize(client);
        // 2 MiB of blanks, which the request wraps in braces. It carries a valid session, so the
        // size is what is left to refuse.
        std::string big(2 * 1024 * 1024, ' ');
        client.send(request("{" + big + "}", "Mcp-Session-Id: " + session + "\r\n"));
        EXPECT_EQ(client.read().status, 413u);
        EXPECT_TRUE(client.closedByPeer());
    }
    EXPECT_TRUE(allSlotsFreed());
}

TEST_F(McpHttp, AConnectionKeptAliveServesAnUpgradeToTheBridgeAndOtherPathsGet404)
{
    RawClient client(port());
    initialize(client);
    // Sent on the connection that has just served an MCP request, so the server has to decide per
    // request, not per connection, where it goes.
    client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port())
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
          "13\r\n\r\n");
    EXPECT_FALSE(client.readUntil("HTTP/1.1 101 Switching Protocols").empty());

    RawClient other(port());
    initialize(other);
    other.send("GET /other HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n");
    EXPECT_EQ(other.read().status, 404u);
    EXPECT_TRUE(other.closedByPeer());
}

TEST_F(McpHttp, ABodyAnnouncedWithExpectIsAskedFor)
{
    RawClient client(port());
    std::string session = initialize(client);
    std::string text
        = request(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "Mcp-Session-Id: " + session + "\r\nExpect: 100-continue\r\n");
    // find() gives the start of the blank line's four characters; adding 4 gives the first byte of
    // the body.
    size_t bodyAt = text.find("\r\n\r\n") + 4;
    client.send(text.substr(0, bodyAt));
    // The body is held back until the interim response has come. This also takes that response out
    // of the stream, so the read() below begins at the final one.
    EXPECT_FALSE(client.readUntil("HTTP/1.1 100 Continue\r\n\r\n").empty());
    client.send(text.substr(bodyAt));
    Reply reply = client.read();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(McpHttp, AWaitingCallsStreamCarriesProgressAndCommentsAndAClientThatGoesAwayCancelsIt)
{
    RawClient client(port());
    std::string session = initialize(client);
    client.send(request(call("hold", R"(,"_meta":{"progressToken":"p1"})"), "Mcp-Session-Id: " + session + "\r\n"));
    std::string head = client.readUntil("\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    std::string progress = client.readUntil("notifications/progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(progress.find(R"("progressToken":"p1")"), std::string::npos) << progress;
    EXPECT_NE(progress.find(R"("message":"waiting for the operator's clearance")"), std::string::npos) << progress;
    // A wait for the operator has no known end, so no total is announced.
    EXPECT_EQ(progress.find("\"total\""), std::string::npos);
    // In an event stream a line that begins with a colon is a comment, which clients skip. It
    // keeps a quiet stream in use without adding a message.
    EXPECT_FALSE(client.readUntil(": waiting\n\n").empty());
    // Still zero while the stream is open, so the count of 1 below can only come from the client's
    // closing.
    EXPECT_EQ(m_tools.cancelled, 0);

    client.close();
    // The result is not needed: the comparison below fails if the count stayed at 0 and also if
    // the call was cancelled twice.
    eventually([this] { return m_tools.cancelled > 0; });
    EXPECT_EQ(m_tools.cancelled, 1) << "the call goes with its stream";
    EXPECT_TRUE(allSlotsFreed());
}

TEST_F(McpHttp, ACancelledCallEndsItsStreamWithoutAResponseAndTheConnectionServesOn)
{
    RawClient agent(port());
    const std::string withSession = startHeldCall(agent);

    // The agent's own connection is taken up by the open stream, so the cancellation arrives on
    // another one. The session id and the request id 7 tie it to the call.
    RawClient other(port());
    other.send(request(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})", withSession));
    EXPECT_EQ(other.read().status, 202u);
    // A chunk of size 0 ends a chunked body, so this text marks the regular end of the stream.
    std::string rest = agent.readUntil("0\r\n\r\n");
    ASSERT_FALSE(rest.empty()) << "the stream ends";
    // The tool does return a text once it is cancelled; this checks that it is not sent on as a
    // response.
    EXPECT_EQ(rest.find("\"result\""), std::string::npos) << rest;
    eventually([this] { return m_tools.cancelled > 0; });
    EXPECT_EQ(m_tools.cancelled, 1);

    // The same connection takes the next request, and the call's place in the session is free.
    agent.send(request(call("echo"), withSession));
    EXPECT_FALSE(agent.readUntil(R"("id":7,"result")").empty());
}

TEST_F(McpHttp, DeleteEndsTheSessionAndCancelsItsCalls)
{
    RawClient agent(port());
    const std::string withSession = startHeldCall(agent);

    RawClient other(port());
    other.send(request("", withSession, "DELETE"));
    EXPECT_EQ(other.read().status, 200u);
    // The waiting client sees its stream end in the regular way, not a broken connection.
    EXPECT_FALSE(agent.readUntil("0\r\n\r\n").empty());
    eventually([this] { return m_tools.cancelled > 0; });
    EXPECT_EQ(m_tools.cancelled, 1);
    other.send(request(R"({"jsonrpc":"2.0","id":3,"method":"ping"})", withSession));
    EXPECT_EQ(other.read().status, 404u);
}

TEST_F(McpHttp, PastTheCapTheLeastRecentlyUsedSessionWithoutACallUnderWayEndsAndCallsAreCappedPerSession)
{
    RawClient waiting(port());
    std::string held = initialize(waiting);
    waiting.send(request(call("hold"), "Mcp-Session-Id: " + held + "\r\n"));
    waiting.readUntil("\r\n\r\n");

    RawClient other(port());
    // A second call of the same session is refused at once: one may be under way.
    std::string secondCall = call("hold");
    // A different id keeps the two calls apart as requests; 6 is the length of the replaced text.
    secondCall.replace(secondCall.find("\"id\":7"), 6, "\"id\":8");
    other.send(request(secondCall, "Mcp-Session-Id: " + held + "\r\n"));
    // Read up to the end of the stream, so that `other` can be used for the next requests.
    std::string refused = other.readUntil("0\r\n\r\n");
    EXPECT_NE(refused.find(R"("isError":true)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Not started"), std::string::npos) << refused;

    std::string second = initialize(other);
    std::string third = initialize(other);
    std::string fourth = initialize(other); // the cap of 3: the oldest without a call goes
    // Probes a session with a ping: 200 means that it still exists, 404 that it has ended.
    auto status = [&](const std::string& session) {
        other.send(request(R"({"jsonrpc":"2.0","id":9,"method":"ping"})", "Mcp-Session-Id: " + session + "\r\n"));
        return other.read().status;
    };
    // With `held`, `second` and `third` the cap of 3 is reached. Opening `fourth` must end one:
    // `held` is the oldest but has a call waiting, so `second` goes.
    EXPECT_EQ(status(held), 200u) << "the oldest session has a call under way";
    EXPECT_EQ(status(second), 404u);
    EXPECT_EQ(status(third), 200u);
    EXPECT_EQ(status(fourth), 200u);
    EXPECT_EQ(m_tools.cancelled, 0);
}

TEST_F(McpHttp, IdleConnectionsAreClosedAndAgentsNeverTakeTheBridgesLastSlot)
{
    // Of four slots, agents may hold three: the fourth MCP connection is refused, and the page can
    // still connect while the three stay open.
    std::vector<std::unique_ptr<RawClient>> agents;
    // Each agent sends a request and then keeps its connection open, so that three slots are
    // really in use by MCP.
    for (int i = 0; i < 3; ++i) {
        agents.push_back(std::make_unique<RawClient>(port()));
        initialize(*agents.back());
    }
    {
        RawClient fourth(port());
        fourth.send(request(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
        EXPECT_EQ(fourth.read().status, 503u);
    }
    {
        // The page's socket has an io_context of its own that is never run, since the blocking
        // calls here do not need it.
        asio::io_context io;
        boost::beast::websocket::stream<tcp::socket> page(io);
        page.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()));
        boost::system::error_code error;
        page.handshake("127.0.0.1", "/", error);
        EXPECT_FALSE(error) << error.message();
    }
    // Idle for their 2 s, the agents' connections are closed and their slots given back.
    for (auto& agent : agents)
        EXPECT_TRUE(agent->closedByPeer());
    // Nothing on the client side closed the agents' sockets, so a count of zero shows that the
    // server released the slots by itself.
    EXPECT_TRUE(allSlotsFreed());
}

} // namespace
