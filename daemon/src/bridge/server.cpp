#include "bridge/server.hpp"

#include "core/log.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <malloc.h>

namespace vellumcord {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// The handshake must arrive within this time; the request line and fields within this size.
constexpr auto kHandshakeTime = std::chrono::seconds(20);
constexpr uint32_t kHandshakeBytes = 16 * 1024;
constexpr size_t kGiveBackBytes = 1024 * 1024;
// Pauses before accepting again after accepting failed: from the first to the last, doubling.
constexpr std::chrono::milliseconds kFirstRetry(50);
constexpr std::chrono::milliseconds kLastRetry(1000);

// An origin as it may appear in a log line: printable, and short.
std::string printable(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, 120))
        out += (c >= ' ' && c != 0x7f) ? c : '?';
    return out;
}

} // namespace

OriginPolicy::OriginPolicy(std::vector<std::string> extraOrigins)
    : m_allowed { "cockpit://localhost" }
{
    for (auto& origin : extraOrigins)
        m_allowed.push_back(std::move(origin));
}

bool OriginPolicy::admits(std::optional<std::string_view> origin) const
{
    if (!origin)
        return true;
    return std::find(m_allowed.begin(), m_allowed.end(), *origin) != m_allowed.end();
}

Connection::Connection(tcp::socket socket, ConnectionHandler& handler, uint64_t number, ConnectionSettings settings,
    std::shared_ptr<const OriginPolicy> origins, SlotLease slot)
    : m_ws(std::move(socket))
    , m_origins(std::move(origins))
    , m_slot(std::move(slot))
    , m_handler(handler)
    , m_number(number)
    , m_settings(settings)
    , m_limits(settings.limits)
    , m_queue(settings.limits)
{
}

void Connection::start()
{
    // Read the request's header first: a WebSocket upgrade has its Origin checked before anything
    // is accepted, a request to /mcp goes on as an MCP connection with its body still to read.
    m_handshake.emplace();
    m_handshake->header_limit(kHandshakeBytes);
    // An MCP request's body is limited (413) by its own connection, which reads it.
    m_handshake->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(m_ws).expires_after(kHandshakeTime);
    http::async_read_header(beast::get_lowest_layer(m_ws), m_buffer, *m_handshake,
        [self = shared_from_this()](beast::error_code error, size_t) { self->handshakeRead(error); });
}

void Connection::handshakeRead(beast::error_code error)
{
    if (error) {
        finish();
        return;
    }
    const auto& request = m_handshake->get();
    m_version = request.version();
    if (!websocket::is_upgrade(request)) {
        std::string_view target(request.target().data(), request.target().size());
        if (m_settings.mcp && target.substr(0, target.find('?')) == "/mcp")
            handOverToMcp();
        else
            notFound();
        return;
    }
    upgrade(m_handshake->release());
}

void Connection::startUpgrade(http::request<http::empty_body> request)
{
    // An upgrade that came on a connection kept alive for MCP requests (a client whose fetch and
    // WebSocket share their connections): the same rules as for a first request.
    m_version = request.version();
    upgrade(std::move(request));
}

void Connection::upgrade(http::request<http::empty_body> request)
{
    std::optional<std::string_view> origin;
    size_t origins = request.count(http::field::origin);
    if (origins > 0) {
        auto value = request[http::field::origin];
        origin = std::string_view(value.data(), value.size());
    }
    // Several Origin fields are never sent by a browser; such a request is refused as a whole.
    if (origins > 1 || !m_origins->admits(origin)) {
        refuse(origins > 1 ? std::string("several origins") : printable(*origin));
        return;
    }
    beast::get_lowest_layer(m_ws).expires_never();
    // A client that has said nothing for pingAfter gets a ping; one that then stays silent as long
    // again (no pong, no message) is dropped. A browser answers pings by itself, so a page that
    // only reads stays connected.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = 2 * m_settings.pingAfter;
    timeouts.keep_alive_pings = true;
    m_ws.set_option(timeouts);
    m_ws.read_message_max(m_limits.maxIncomingBytes);
    m_ws.text(true);
    m_ws.async_accept(std::move(request), [self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->finish();
            return;
        }
        self->m_open = true;
        self->m_handler.connectionOpened(self);
        self->readNext();
    });
}

void Connection::refuse(std::string origin)
{
    logLine("refused a connection from origin " + origin);
    answerAndClose(http::status::forbidden, "This page may not use the Vellumcord bridge.\n");
}

void Connection::notFound()
{
    answerAndClose(http::status::not_found, "Not found: the bridge is a WebSocket, the MCP endpoint is /mcp.\n");
}

void Connection::answerAndClose(http::status status, std::string text)
{
    auto response = std::make_shared<http::response<http::string_body>>(status, m_version);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->set(http::field::connection, "close");
    response->body() = std::move(text);
    response->prepare_payload();
    http::async_write(beast::get_lowest_layer(m_ws), *response, [self = shared_from_this(), response](beast::error_code, size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->finish();
    });
}

void Connection::handOverToMcp()
{
    // The socket, what was read past the header and the slot go to the MCP connection; this
    // connection ends without giving the slot back.
    auto& stream = beast::get_lowest_layer(m_ws);
    stream.expires_never();
    m_finished = true;
    auto connection = std::make_shared<McpConnection>(stream.release_socket(), std::move(m_buffer), std::move(*m_handshake),
        *m_settings.mcp, std::move(m_slot), m_settings.mcpConnections);
    m_handshake.reset();
    connection->start();
}

void Connection::readNext()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) {
            if (error == beast::error::timeout && !self->m_finished)
                logLine("client " + std::to_string(self->m_number) + " dropped: it did not answer a ping for "
                    + std::to_string(self->m_settings.pingAfter.count()) + " s");
            self->finish();
            return;
        }
        if (self->m_ws.got_text()) {
            auto data = self->m_buffer.cdata();
            self->m_handler.textReceived(self, std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        self->m_buffer.consume(self->m_buffer.size());
        if (!self->m_finished)
            self->readNext();
    });
}

void Connection::send(std::shared_ptr<const std::string> message)
{
    if (!m_open || m_finished)
        return;
    size_t size = message->size();
    size_t waiting = m_queue.bytes();
    if (!m_queue.push(std::move(message))) {
        logLine("client " + std::to_string(m_number) + " dropped: it stopped reading (" + std::to_string(waiting) + " bytes waiting, "
            + std::to_string(size) + " more would pass the bound of " + std::to_string(m_limits.maxQueuedBytes) + "; most ever waiting "
            + std::to_string(m_queue.peakBytes()) + ")");
        close();
        return;
    }
    writeNext();
}

void Connection::sendFrame(const std::string& device, std::shared_ptr<const std::string> message)
{
    if (!m_open || m_finished)
        return;
    m_queue.pushFrame(device, std::move(message));
    writeNext();
}

void Connection::writeNext()
{
    if (m_finished)
        return;
    auto data = m_queue.startWrite();
    if (!data)
        return;
    m_ws.async_write(asio::buffer(*data), [self = shared_from_this(), data](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        if (error) {
            self->finish();
            return;
        }
        self->m_queue.written();
        self->writeNext();
    });
}

void Connection::close()
{
    if (m_finished)
        return;
    // Closing the socket cancels the pending read and write; their handlers then finish up.
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).socket().close(ignored);
    finish();
}

void Connection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_slot.release();
    size_t freed = m_queue.clear();
    // A client dropped for falling behind leaves megabytes of free heap behind; give them back to
    // the system once the cancelled write (queued before this) has let go of its message too.
    if (freed >= kGiveBackBytes)
        asio::post(m_ws.get_executor(), [] { ::malloc_trim(0); });
    if (m_open)
        m_handler.connectionClosed(shared_from_this());
}

Server::Server(asio::io_context& io, uint16_t port, ConnectionHandler& handler, ConnectionSettings settings, OriginPolicy origins,
    unsigned maxConnections)
    : m_io(io)
    , m_acceptor(io)
    , m_retry(io)
    , m_handler(handler)
    , m_settings(settings)
    , m_origins(std::make_shared<const OriginPolicy>(std::move(origins)))
    , m_slots(std::make_shared<ConnectionSlots>())
{
    m_slots->limit = std::max(1u, maxConnections);
    // A quarter of the slots stay for the bridge's clients.
    m_slots->mcpLimit = m_slots->limit - m_slots->limit / 4;
    m_slots->freed = [this] { slotFreed(); };
    // Connections run only while the server does (the I/O thread stops before it goes).
    m_settings.mcpConnections.upgrade = [this](tcp::socket socket, http::request<http::empty_body> request, SlotLease slot) {
        std::make_shared<Connection>(std::move(socket), m_handler, m_nextNumber++, m_settings, m_origins, std::move(slot))
            ->startUpgrade(std::move(request));
    };
    // Loopback only: the bridge is never reachable from another machine.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    m_port = m_acceptor.local_endpoint().port();
}

Server::~Server()
{
    m_slots->freed = nullptr;
}

void Server::start()
{
    acceptNext();
}

void Server::stop()
{
    beast::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
    m_slots->freed = nullptr;
}

void Server::slotFreed()
{
    if (!m_waitingForSlot)
        return;
    m_waitingForSlot = false;
    acceptNext();
}

void Server::acceptNext()
{
    if (!m_acceptor.is_open())
        return;
    if (m_slots->open >= m_slots->limit) {
        // What waits stays in the system's queue (or is refused by it) and costs nothing here.
        m_waitingForSlot = true;
        // Said at most every 10 s, so that a flood does not flood the log as well.
        auto now = std::chrono::steady_clock::now();
        if (now - m_limitLogged >= std::chrono::seconds(10)) {
            m_limitLogged = now;
            logLine("connection limit reached (" + std::to_string(m_slots->limit) + " open); new connections wait until one closes");
        }
        return;
    }
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (error) {
            // Descriptors used up (or the like): the connection stays queued, so accepting again at
            // once would fail again at once. Pause, longer each time, until one succeeds.
            if (m_retryDelay.count() == 0)
                logLine("cannot accept a connection: " + error.message() + "; trying again with pauses of up to 1 s");
            m_retryDelay
                = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(2 * m_retryDelay, kFirstRetry), kLastRetry);
            m_retry.expires_after(m_retryDelay);
            m_retry.async_wait([this](beast::error_code waited) {
                if (!waited)
                    acceptNext();
            });
            return;
        }
        m_retryDelay = std::chrono::milliseconds(0);
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Connection>(std::move(socket), m_handler, m_nextNumber++, m_settings, m_origins, SlotLease(m_slots))->start();
        acceptNext();
    });
}

} // namespace vellumcord
