#pragma once

// A small blocking WebSocket client for the bridge, with a deadline on every wait.

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellumcord::testing {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class WsClient {
public:
    // Connects and completes the handshake, sending `origin` as the Origin field when given.
    explicit WsClient(uint16_t port, std::optional<std::string> origin = std::nullopt);

    // The HTTP status the bridge answers a handshake with (101 when it upgrades).
    static int handshakeStatus(uint16_t port, std::optional<std::string> origin);
    // The same with every one of `origins` as an Origin field of its own (none when empty).
    static int handshakeStatus(uint16_t port, const std::vector<std::string>& origins);

    void sendRaw(const std::string& text);
    void sendBinary(const std::string& bytes);
    void send(const Json& message) { sendRaw(message.dump()); }

    // The next message in arrival order, or nullopt when none came in time.
    std::optional<Json> next(std::chrono::milliseconds timeout = 10s);
    // The first message (received earlier or later) that matches; others stay queued for later calls.
    std::optional<Json> waitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = 10s);
    std::optional<Json> waitForType(const std::string& type, std::chrono::milliseconds timeout = 10s);
    // Whether a message of this type arrives within the time (one already received counts).
    bool receives(const std::string& type, std::chrono::milliseconds within);

    // Forgets messages received but not yet taken.
    void clearBacklog() { m_backlog.clear(); }

    bool isOpen() const { return m_open; }
    void close();

private:
    std::optional<Json> readOne(std::chrono::milliseconds timeout);

    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    std::deque<Json> m_backlog;
    bool m_readPending = false;
    bool m_readDone = false;
    boost::beast::error_code m_readError;
    bool m_open = false;
};

} // namespace vellumcord::testing
