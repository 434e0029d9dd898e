#include "server.hpp"

#include "log.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/websocket.hpp>

namespace vellumcord {

namespace websocket = beast::websocket;

Connection::Connection(tcp::socket socket, ConnectionHandler& handler, uint64_t number, QueueLimits limits)
    : m_ws(std::move(socket))
    , m_handler(handler)
    , m_number(number)
    , m_limits(limits)
{
}

void Connection::start()
{
    m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_ws.read_message_max(m_limits.maxIncomingBytes);
    m_ws.text(true);
    m_ws.async_accept([self = shared_from_this()](beast::error_code error) {
        if (error) {
            self->finish();
            return;
        }
        self->m_open = true;
        self->m_handler.connectionOpened(self);
        self->readNext();
    });
}

void Connection::readNext()
{
    m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code error, size_t) {
        if (error) {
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

void Connection::send(std::string message)
{
    if (!m_open || m_finished)
        return;
    if (m_queuedBytes + message.size() > m_limits.maxQueuedBytes) {
        logLine("client " + std::to_string(m_number) + " dropped: it stopped reading");
        close();
        return;
    }
    m_queuedBytes += message.size();
    m_queue.push_back({ std::make_shared<const std::string>(std::move(message)), {} });
    writeNext();
}

void Connection::sendFrame(const std::string& device, std::string message)
{
    if (!m_open || m_finished)
        return;
    // The first entry may be on the wire already; only later ones may be replaced.
    for (size_t i = m_writing ? 1 : 0; i < m_queue.size(); ++i) {
        if (m_queue[i].frameDevice == device) {
            m_queuedBytes = m_queuedBytes - m_queue[i].data->size() + message.size();
            m_queue[i].data = std::make_shared<const std::string>(std::move(message));
            return;
        }
    }
    if (m_queuedBytes + message.size() > m_limits.frameBacklogBytes && !m_queue.empty())
        return;
    if (m_queuedBytes + message.size() > m_limits.maxQueuedBytes)
        return;
    m_queuedBytes += message.size();
    m_queue.push_back({ std::make_shared<const std::string>(std::move(message)), device });
    writeNext();
}

void Connection::writeNext()
{
    if (m_writing || m_queue.empty() || m_finished)
        return;
    m_writing = true;
    auto data = m_queue.front().data;
    m_ws.async_write(asio::buffer(*data), [self = shared_from_this(), data](beast::error_code error, size_t) {
        self->m_writing = false;
        if (self->m_finished)
            return;
        if (error) {
            self->finish();
            return;
        }
        self->m_queuedBytes -= self->m_queue.front().data->size();
        self->m_queue.pop_front();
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
    m_queue.clear();
    m_queuedBytes = 0;
    if (m_open)
        m_handler.connectionClosed(shared_from_this());
}

Server::Server(asio::io_context& io, uint16_t port, ConnectionHandler& handler, QueueLimits limits)
    : m_io(io)
    , m_acceptor(io)
    , m_handler(handler)
    , m_limits(limits)
{
    // Loopback only: the bridge is never reachable from another machine.
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    m_port = m_acceptor.local_endpoint().port();
}

void Server::start()
{
    acceptNext();
}

void Server::stop()
{
    beast::error_code ignored;
    m_acceptor.close(ignored);
}

void Server::acceptNext()
{
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (!error) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(std::move(socket), m_handler, m_nextNumber++, m_limits)->start();
        }
        acceptNext();
    });
}

} // namespace vellumcord
