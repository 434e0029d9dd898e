#pragma once

// One HTTP connection to the MCP endpoint: requests one after the other on a connection kept
// alive (closed when idle), each answered by the MCP service; a tools/call answered as an SSE
// stream, with a read kept pending meanwhile so that a client that goes away is noticed at once.

#include "bridge/connection_slots.hpp"
#include "mcp/service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vellumcord {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct McpConnectionSettings {
    // Takes over a connection whose next request is a WebSocket upgrade (set by the listener).
    std::function<void(tcp::socket, beast::http::request<beast::http::empty_body>, SlotLease)> upgrade;
    // A connection idle this long between requests is closed.
    std::chrono::seconds idle { 30 };
    // A waiting tools/call stream gets an SSE comment this often: HTTP clients drop a body that
    // stays silent too long (Node's fetch after 300 s).
    std::chrono::seconds comment { 15 };
};

// A body past this gets 413 and the connection is closed.
inline constexpr uint64_t kMcpMaxBodyBytes = 1024 * 1024;

class McpConnection : public std::enable_shared_from_this<McpConnection> {
public:
    // `header`: the first request's header, read by the listener's connection; `buffer` holds
    // what was read past it.
    McpConnection(tcp::socket socket, beast::flat_buffer buffer, beast::http::request_parser<beast::http::empty_body>&& header,
        McpService& service, SlotLease slot, McpConnectionSettings settings);
    McpConnection(const McpConnection&) = delete;
    McpConnection& operator=(const McpConnection&) = delete;

    void start();

private:
    using Response = beast::http::response<beast::http::string_body>;

    void readHeader();
    void headerRead();
    void readBody();
    void readRestOfBody();
    void serve();
    void write(std::shared_ptr<Response> response, bool keepAlive);
    void refuse(beast::http::status status, std::string body);
    void tooLarge();
    void closeAfterAnswer();
    void drain();
    void startStream(std::shared_ptr<McpCallStream> stream, unsigned version, bool keepAlive);
    void pump();
    // The completion of a write of the stream: on to `next` unless it failed.
    template<class Next> auto streamWritten(Next next);
    void watchPeer();
    void scheduleComment();
    void streamDone();
    void arm(std::chrono::seconds after);
    void disarm();
    void close();
    void finish();

    tcp::socket m_socket;
    beast::flat_buffer m_buffer;
    std::optional<beast::http::request_parser<beast::http::empty_body>> m_header;
    std::optional<beast::http::request_parser<beast::http::string_body>> m_request;
    McpService& m_service;
    SlotLease m_slot;
    std::function<void(tcp::socket, beast::http::request<beast::http::empty_body>, SlotLease)> m_upgrade;
    std::chrono::seconds m_idle;
    std::chrono::seconds m_commentEvery;
    asio::steady_timer m_deadline;
    uint64_t m_deadlineArmed = 0; // which arming a timer's wake belongs to
    asio::steady_timer m_comment;
    // The stream under way, its response header's serializer, and its state.
    std::shared_ptr<McpCallStream> m_stream;
    std::shared_ptr<beast::http::response<beast::http::empty_body>> m_streamHeader;
    std::shared_ptr<beast::http::response_serializer<beast::http::empty_body>> m_serializer;
    bool m_streaming = false;
    bool m_keepAlive = true;
    bool m_writing = false;
    bool m_watching = false;
    bool m_commentDue = false;
    bool m_counted = false;
    bool m_finished = false;
};

} // namespace vellumcord
