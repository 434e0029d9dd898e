#pragma once

// The bridge's WebSocket server on 127.0.0.1: accepts connections and gives each an outgoing queue
// with bounded memory, so that a client that stops reading cannot make the daemon grow.

#include "bridge/connection_slots.hpp"
#include "bridge/mcp_connection.hpp"
#include "bridge/outgoing_queue.hpp"
#include "mcp/service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class Connection;

class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    virtual void connectionOpened(const std::shared_ptr<Connection>& connection) = 0;
    virtual void textReceived(const std::shared_ptr<Connection>& connection, std::string_view text) = 0;
    virtual void connectionClosed(const std::shared_ptr<Connection>& connection) = 0;
};

// Which pages may open the bridge. A browser lets any page it shows open a WebSocket to
// 127.0.0.1 and names that page's origin in the handshake, so the bridge admits only the
// cockpit's own page, the origins named with --allow-origin (the page's development server among
// them, only when asked), and clients that send no Origin at all (tools that are not browsers).
// Everything else, "null" included, is refused with 403 before the upgrade.
class OriginPolicy {
public:
    explicit OriginPolicy(std::vector<std::string> extraOrigins = {});
    // `origin` is the value of the handshake's Origin field, nullopt when it has none.
    bool admits(std::optional<std::string_view> origin) const;

private:
    std::vector<std::string> m_allowed;
};

// What every connection of a server shares.
struct ConnectionSettings {
    QueueLimits limits;
    // A client silent this long is pinged; silent as long again, it is dropped.
    std::chrono::seconds pingAfter { 15 };
    // The MCP endpoint served at /mcp beside the bridge; none when null (every other request
    // that is not a WebSocket upgrade gets 404).
    McpService* mcp = nullptr;
    McpConnectionSettings mcpConnections;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, ConnectionHandler& handler, uint64_t number, ConnectionSettings settings,
        std::shared_ptr<const OriginPolicy> origins, SlotLease slot);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Starts from an upgrade request read by an MCP connection.
    void startUpgrade(beast::http::request<beast::http::empty_body> request);
    void send(std::string message) { send(std::make_shared<const std::string>(std::move(message))); }
    // A message shared by several clients (a broadcast): each queue holds the same buffer.
    void send(std::shared_ptr<const std::string> message);
    // Frames are droppable: a newer frame of a device replaces one still waiting, and while the
    // client is behind a frame is not queued at all.
    void sendFrame(const std::string& device, std::shared_ptr<const std::string> message);
    void close();

    uint64_t number() const { return m_number; }

private:
    void handshakeRead(beast::error_code error);
    void upgrade(beast::http::request<beast::http::empty_body> request);
    void refuse(std::string origin);
    void notFound();
    void answerAndClose(beast::http::status status, std::string text);
    void handOverToMcp();
    void readNext();
    void writeNext();
    void finish();

    beast::websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    std::shared_ptr<const OriginPolicy> m_origins;
    std::optional<beast::http::request_parser<beast::http::empty_body>> m_handshake;
    SlotLease m_slot;
    unsigned m_version = 11; // the handshake's HTTP version, for a refusal
    ConnectionHandler& m_handler;
    uint64_t m_number;
    ConnectionSettings m_settings;
    QueueLimits m_limits;
    OutgoingQueue m_queue;
    bool m_open = false;
    bool m_finished = false;
};

// Accepts at most `maxConnections` at once: past it, new connections wait in the system's queue
// until one closes. When accepting fails (descriptors used up) it tries again after a pause that
// grows from 50 ms to 1 s, instead of failing again at once in a loop.
class Server {
public:
    Server(asio::io_context& io, uint16_t port, ConnectionHandler& handler, ConnectionSettings settings = {},
        OriginPolicy origins = OriginPolicy {}, unsigned maxConnections = 64);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return m_port; }
    // Connections open now, of every kind.
    unsigned openConnections() const { return m_slots->open; }
    void start();
    void stop();

private:
    void acceptNext();
    void slotFreed();

    asio::io_context& m_io;
    tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    ConnectionHandler& m_handler;
    ConnectionSettings m_settings;
    std::shared_ptr<const OriginPolicy> m_origins;
    std::shared_ptr<ConnectionSlots> m_slots;
    uint16_t m_port = 0;
    uint64_t m_nextNumber = 1;
    bool m_waitingForSlot = false;
    std::chrono::milliseconds m_retryDelay { 0 };
    std::chrono::steady_clock::time_point m_limitLogged {};
};

} // namespace vellumcord
