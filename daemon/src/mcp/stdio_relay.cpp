/*
 * Turns lines of standard input into HTTP POSTs to /mcp on the loopback port and writes the
 * JSON-RPC messages of the answers as lines on standard output. A reader thread posts the lines to
 * the I/O thread, which alone touches the relay's state, so there are no locks. A forwarded line
 * gets its own coroutine and connection, so answers can come out in another order than the
 * requests. The session id and revision learned from initialize go into later requests, and lines
 * read meanwhile are held until it finishes. End of input leads to a DELETE of the session and
 * stops the I/O loop.
 */
#include "mcp/stdio_relay.hpp"

#include "core/json.hpp"
#include "core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace vellumcord {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMethodNotFound = -32601;
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
// Used whenever the exchange with the daemon fails: on connecting, on writing, or before the
// answer is complete.
constexpr int kNotRunning = -32000;

// Indent -1 keeps the text on one line, with newlines inside strings escaped. Invalid UTF-8
// becomes a replacement character, where the default handler would throw.
std::string serialize(const Json& message)
{
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Standard output: one message a line, written whole, from the I/O thread only.
void emit(const std::string& line)
{
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Into a pipe stdout is normally block-buffered, so without the flush an answer could sit here
    // while the client waits for it.
    std::fflush(stdout);
}

void emitError(const Json& id, int code, const std::string& message)
{
    emit(serialize(Json { { "jsonrpc", "2.0" }, { "id", id }, { "error", { { "code", code }, { "message", message } } } }));
}

// Reads the text/event-stream of one response: each event's data is a message.
class EventReader {
public:
    // Chunks may split a line anywhere: the part without a newline stays in m_pending for the next
    // call. "data: {"a"" followed by ":1}" and two newlines emits {"a":1} once. An event whose
    // blank line never comes is not emitted.
    template<class Emit> void feed(std::string_view text, Emit&& emit)
    {
        m_pending.append(text);
        size_t end;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A blank line closes the event. One that held no data, such as a lone comment, emits
            // nothing.
            if (line.empty()) {
                if (!m_data.empty())
                    emit(m_data);
                m_data.clear();
            } else if (line.starts_with("data:")) {
                std::string_view data = std::string_view(line).substr(5);
                if (data.starts_with(' '))
                    data.remove_prefix(1);
                // Several data lines of one event are joined by a newline: "data: a" and "data: b"
                // give a, newline, b.
                if (!m_data.empty())
                    m_data += '\n';
                m_data += data;
            }
            // Comments (": waiting"), "event:" and anything else carry nothing to relay.
        }
    }

private:
    std::string m_pending;
    std::string m_data;
};

class Relay {
public:
    Relay(asio::io_context& io, uint16_t port)
        : m_io(io)
        , m_endpoint(asio::ip::address_v4::loopback(), port)
    {
    }

    void line(std::string text);
    void endOfInput();

private:
    asio::awaitable<void> forward(Json message, std::string text);
    asio::awaitable<void> endSession();
    std::string notRunning() const
    {
        return "The Vellumcord cockpit is not running: no daemon listens on 127.0.0.1:" + std::to_string(m_endpoint.port())
            + ". Start the cockpit, then try again.";
    }

    asio::io_context& m_io;
    tcp::endpoint m_endpoint;
    // Unset until an initialize is answered with 200 and a session header, and again after a 404.
    // While unset, requests other than initialize are refused here.
    std::optional<std::string> m_sessionId;
    std::string m_revision;
    bool m_initializing = false;
    // Lines read while initialize is under way: they need its session, so they wait for it.
    std::deque<std::string> m_held;
    bool m_inputEnded = false;
    void initialized();
};

// Runs when an initialize finishes, whether it succeeded or failed, and releases what waited for
// it.
void Relay::initialized()
{
    // Cleared before the replay, or line() would put the held lines straight back.
    m_initializing = false;
    // The queue is moved out first because a held line may itself be an initialize: the lines
    // after it then go into m_held again, in order.
    auto held = std::exchange(m_held, {});
    for (auto& text : held)
        line(std::move(text));
    // If the replay began another initialize, the end of input waits for that one.
    if (m_inputEnded && !m_initializing)
        asio::co_spawn(m_io, endSession(), asio::detached);
}

void Relay::line(std::string text)
{
    if (text.find_first_not_of(" \t\r") == std::string::npos)
        return;
    if (m_initializing) {
        m_held.push_back(std::move(text));
        return;
    }
    // With exceptions off, bad input yields a discarded value.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        emitError(nullptr, kParseError, "Parse error: a line that is not JSON");
        return;
    }
    if (!message.is_object()) {
        emitError(nullptr, kInvalidRequest, "Invalid Request: one JSON-RPC message a line");
        return;
    }
    // A null, missing or fractional id does not make a request, so failures for such a message are
    // not reported.
    Json id = message.value("id", Json());
    bool isRequest = message.contains("method") && (id.is_string() || id.is_number_integer());
    // The type is checked first because get would throw on a method that is, say, a number.
    std::string method = message.value("method", Json()).is_string() ? message["method"].get<std::string>() : std::string();
    if (!m_sessionId) {
        if (isRequest && method == "initialize") {
            // Set before the coroutine is spawned, since forward() clears it through initialized()
            // when it ends.
            m_initializing = true;
            asio::co_spawn(m_io, forward(std::move(message), std::move(text)), asio::detached);
        } else if (isRequest) {
            // Before a session there is nothing to ask; a client of the stateless revision probes
            // this way and falls back on the error.
            emitError(id, kMethodNotFound, "Method not found: " + method + " (initialize first)");
        }
        return; // a notification or a response before the session: nothing to relay it to
    }
    asio::co_spawn(m_io, forward(std::move(message), std::move(text)), asio::detached);
}

// The parameters are taken by value so that they live in the coroutine's frame after line() has
// returned. The text is sent as it was read, not serialized again.
asio::awaitable<void> Relay::forward(Json message, std::string text)
{
    Json id = message.value("id", Json());
    bool isRequest = message.contains("method") && (id.is_string() || id.is_number_integer());
    bool initialize = isRequest && message.value("method", Json()) == "initialize";
    // A failed initialize must release the held lines too, or they and the end of input would wait
    // forever.
    auto fail = [&](const std::string& why) {
        if (isRequest)
            emitError(id, kNotRunning, why);
        if (initialize)
            initialized();
    };

    tcp::socket socket(m_io);
    boost::system::error_code error;
    // redirect_error stores a failure in error instead of throwing, so that the request can still
    // be answered below.
    co_await socket.async_connect(m_endpoint, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        fail(notRunning());
        co_return;
    }
    http::request<http::string_body> request(http::verb::post, "/mcp", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(m_endpoint.port()));
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (m_sessionId && !initialize)
        request.set("Mcp-Session-Id", *m_sessionId);
    if (!m_revision.empty() && !initialize)
        request.set("MCP-Protocol-Version", m_revision);
    request.keep_alive(false);
    request.body() = std::move(text);
    // Sets Content-Length from the body, so it must follow the assignment above.
    request.prepare_payload();
    co_await http::async_write(socket, request, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        fail("The cockpit's daemon closed the connection: " + error.message());
        co_return;
    }

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // Beast's default body limit would cut off a long stream.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        fail("The cockpit's daemon closed the connection: " + error.message());
        co_return;
    }
    const auto& header = parser.get();
    unsigned status = header.result_int();
    bool events = std::string_view(header[http::field::content_type]).starts_with("text/event-stream");
    if (initialize) {
        auto session = header.find("Mcp-Session-Id");
        if (status == 200 && session != header.end())
            m_sessionId = std::string(session->value());
    }
    // Later requests are then told to initialize first; this answer's body is still relayed below.
    if (status == 404 && !initialize)
        m_sessionId.reset(); // the daemon ended the session (restarted, or evicted it)

    EventReader reader;
    std::string body;
    bool answered = false;
    auto relayMessage = [&](const std::string& data) {
        Json relayed = Json::parse(data, nullptr, false);
        if (relayed.is_discarded())
            return;
        if (initialize && relayed.contains("result") && relayed["result"].is_object())
            m_revision = relayed["result"].value("protocolVersion", std::string());
        // An error of the HTTP rules names no id; the agent gets it under its request's.
        if (relayed.contains("error") && relayed["id"].is_null())
            relayed["id"] = id;
        // Progress notifications carry no id and leave this false; for request 7 it takes a
        // message with id 7.
        if (relayed.contains("id") && relayed["id"] == id)
            answered = true;
        emit(serialize(relayed));
    };
    while (!parser.is_done()) {
        char chunk[8192];
        // The parser advances these fields as it fills the chunk, so they are reset for each read.
        parser.get().body().data = chunk;
        parser.get().body().size = sizeof chunk;
        co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
        // Means the chunk is full, not that the read failed; the next turn offers fresh space.
        if (error == http::error::need_buffer)
            error = {};
        // After a read, size is the space left: 192 left of 8192 means 8000 bytes came. They are
        // used before the error check, so data that arrived ahead of a failure is kept.
        size_t size = sizeof chunk - parser.get().body().size;
        if (events)
            reader.feed(std::string_view(chunk, size), relayMessage);
        else
            body.append(chunk, size);
        if (error)
            break;
    }
    if (!events && !body.empty())
        relayMessage(body);
    // A stream that ends cleanly without a response, as for a cancelled call, gets no error, and
    // neither does a break after the answer. A plain body cut short does not parse, so it ends up
    // here.
    if (isRequest && !answered && error)
        emitError(id, kNotRunning, "The cockpit's daemon closed the connection before it answered");
    // Comes last, so the held lines go out with the new session id and revision.
    if (initialize)
        initialized();
}

void Relay::endOfInput()
{
    // What was read before the end is answered first: initialize, and the lines held for it.
    m_inputEnded = true;
    // During initialize there may be no session id to delete yet, and stopping would cut it off;
    // initialized() starts the ending later.
    if (!m_initializing)
        asio::co_spawn(m_io, endSession(), asio::detached);
}

asio::awaitable<void> Relay::endSession()
{
    // The agent is gone: its session ends, and with it every call still waiting (their cards go).
    if (m_sessionId) {
        tcp::socket socket(m_io);
        boost::system::error_code error;
        co_await socket.async_connect(m_endpoint, asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
            http::request<http::empty_body> request(http::verb::delete_, "/mcp", 11);
            request.set(http::field::host, "127.0.0.1:" + std::to_string(m_endpoint.port()));
            request.set("Mcp-Session-Id", *m_sessionId);
            if (!m_revision.empty())
                request.set("MCP-Protocol-Version", m_revision);
            request.keep_alive(false);
            co_await http::async_write(socket, request, asio::redirect_error(asio::use_awaitable, error));
            if (!error) {
                beast::flat_buffer buffer;
                http::response<http::string_body> response;
                // The response is awaited so that the loop does not stop before the daemon has
                // answered, but its content is not used.
                co_await http::async_read(socket, buffer, response, asio::redirect_error(asio::use_awaitable, error));
            }
        }
    }
    // Reached even if the DELETE failed. The work guard is never released, so this is what makes
    // run() return.
    m_io.stop();
}

} // namespace

int runStdioRelay(uint16_t port)
{
    asio::io_context io(1);
    Relay relay(io, port);
    // Keeps run() going while no handler is pending, as when the agent is idle between lines.
    auto work = asio::make_work_guard(io);
    // Standard input may be a pipe, a terminal or a file: a thread of its own reads it with
    // blocking reads and hands each line to the I/O thread.
    std::thread reader([&] {
        std::string text;
        // The text is copied because the loop reuses it. Posted handlers run in order on the
        // single thread, so lines keep their input order and the end comes last.
        while (std::getline(std::cin, text))
            asio::post(io, [&relay, text] { relay.line(text); });
        asio::post(io, [&relay] { relay.endOfInput(); });
    });
    io.run();
    // The reader has posted the end of input before the I/O thread stops, so it has ended or is
    // about to.
    reader.join();
    return 0;
}

} // namespace vellumcord
