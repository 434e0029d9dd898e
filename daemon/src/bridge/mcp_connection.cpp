#include "bridge/mcp_connection.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <array>
#include <limits>

namespace vellumcord {

namespace http = beast::http;

namespace {

// A request's header and body must arrive within this time once it has begun; a write must be
// taken within this time, or the client is taken for gone.
constexpr auto kRequestTime = std::chrono::seconds(20);
constexpr auto kWriteTime = std::chrono::seconds(30);
constexpr uint32_t kHeaderBytes = 16 * 1024;
// What a client may send while its stream runs (the next request, pipelined) before it is dropped.
constexpr size_t kReadAheadBytes = 64 * 1024;

std::string field(const http::request<http::string_body>& request, http::field name)
{
    auto value = request[name];
    return std::string(value.data(), value.size());
}

std::optional<std::string> optionalField(const http::request<http::string_body>& request, std::string_view name)
{
    auto found = request.find(beast::string_view(name.data(), name.size()));
    if (found == request.end())
        return std::nullopt;
    return std::string(found->value().data(), found->value().size());
}

} // namespace

McpConnection::McpConnection(tcp::socket socket, beast::flat_buffer buffer, http::request_parser<http::empty_body>&& header,
    McpService& service, SlotLease slot, McpConnectionSettings settings)
    : m_socket(std::move(socket))
    , m_buffer(std::move(buffer))
    , m_service(service)
    , m_slot(std::move(slot))
    , m_upgrade(std::move(settings.upgrade))
    , m_idle(settings.idle)
    , m_commentEvery(settings.comment)
    , m_deadline(m_socket.get_executor())
    , m_comment(m_socket.get_executor())
{
    // The header read so far continues as a parser that reads the body into a string.
    m_request.emplace(std::move(header));
}

void McpConnection::start()
{
    auto* slots = m_slot.slots();
    if (slots && slots->mcpOpen >= slots->mcpLimit) {
        // The slots left are the bridge's: the page must always be able to connect.
        m_keepAlive = false;
        refuse(http::status::service_unavailable,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32000,\"message\":\"Too many MCP connections are open; try again "
            "later\"}}");
        return;
    }
    if (slots) {
        ++slots->mcpOpen;
        m_counted = true;
    }
    readBody();
}

void McpConnection::arm(std::chrono::seconds after)
{
    uint64_t armed = ++m_deadlineArmed;
    m_deadline.expires_after(after);
    m_deadline.async_wait([self = shared_from_this(), armed](const boost::system::error_code& error) {
        if (!error && armed == self->m_deadlineArmed)
            self->close();
    });
}

void McpConnection::disarm()
{
    ++m_deadlineArmed;
    m_deadline.cancel();
}

void McpConnection::readHeader()
{
    if (m_finished)
        return;
    m_header.emplace();
    m_header->header_limit(kHeaderBytes);
    // The body's own limit is checked as it is read, so that a body too large is answered (413).
    m_header->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Between requests the connection may stay idle this long; a client that has begun a request
    // then has its request time for the rest, counted from here.
    arm(m_idle);
    http::async_read_header(m_socket, m_buffer, *m_header, [self = shared_from_this()](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        if (error) {
            self->close();
            return;
        }
        self->headerRead();
    });
}

void McpConnection::headerRead()
{
    // A connection kept alive may carry any request next, as a first one may.
    const auto& header = m_header->get();
    std::string_view target(header.target().data(), header.target().size());
    if (beast::websocket::is_upgrade(header) && m_upgrade) {
        disarm();
        m_comment.cancel();
        if (auto* slots = m_slot.slots(); slots && m_counted)
            --slots->mcpOpen;
        m_counted = false;
        m_finished = true;
        m_upgrade(std::move(m_socket), m_header->release(), std::move(m_slot));
        return;
    }
    if (target.substr(0, target.find('?')) != "/mcp") {
        m_keepAlive = false;
        auto response = std::make_shared<Response>(http::status::not_found, header.version());
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = "Not found: the bridge is a WebSocket, the MCP endpoint is /mcp.\n";
        write(std::move(response), false);
        return;
    }
    m_request.emplace(std::move(*m_header));
    m_header.reset();
    readBody();
}

void McpConnection::readBody()
{
    // A declared length is checked here (the header has been parsed already); a chunked body is
    // checked by the parser as its chunks come.
    auto length = m_request->content_length();
    if (length && *length > kMcpMaxBodyBytes) {
        tooLarge();
        return;
    }
    m_request->body_limit(kMcpMaxBodyBytes);
    if (m_request->is_done()) {
        serve();
        return;
    }
    arm(kRequestTime);
    // curl asks before it sends a body past 1 KiB, and otherwise waits a second for the answer.
    if (beast::iequals(m_request->get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(
            m_socket, asio::buffer(kContinue.data(), kContinue.size()), [self = shared_from_this()](beast::error_code error, size_t) {
                if (self->m_finished)
                    return;
                if (error) {
                    self->close();
                    return;
                }
                self->readRestOfBody();
            });
        return;
    }
    readRestOfBody();
}

void McpConnection::readRestOfBody()
{
    http::async_read(m_socket, m_buffer, *m_request, [self = shared_from_this()](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        if (error == http::error::body_limit) {
            self->tooLarge();
            return;
        }
        if (error) {
            self->close();
            return;
        }
        self->serve();
    });
}

void McpConnection::tooLarge()
{
    m_keepAlive = false;
    refuse(http::status::payload_too_large,
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Payload Too Large: a message may have at most "
            + std::to_string(kMcpMaxBodyBytes) + " bytes\"}}");
}

void McpConnection::serve()
{
    disarm();
    const auto& message = m_request->get();
    McpHttpRequest request;
    request.method = std::string(message.method_string());
    request.host = field(message, http::field::host);
    for (auto it = message.find(http::field::origin); it != message.end() && it->name() == http::field::origin; ++it)
        request.origins.emplace_back(it->value().data(), it->value().size());
    request.accept = field(message, http::field::accept);
    request.contentType = field(message, http::field::content_type);
    request.sessionId = optionalField(message, "Mcp-Session-Id");
    request.protocolVersion = optionalField(message, "MCP-Protocol-Version");
    request.body = message.body();
    bool keepAlive = message.keep_alive();
    unsigned version = message.version();
    m_request.reset();

    McpReply reply = m_service.handle(request);
    if (reply.stream) {
        startStream(std::move(reply.stream), version, keepAlive);
        return;
    }
    auto response = std::make_shared<Response>(static_cast<http::status>(reply.status), version);
    if (!reply.contentType.empty())
        response->set(http::field::content_type, reply.contentType);
    if (!reply.sessionId.empty())
        response->set("Mcp-Session-Id", reply.sessionId);
    if (!reply.allow.empty())
        response->set(http::field::allow, reply.allow);
    response->body() = std::move(reply.body);
    write(std::move(response), keepAlive);
}

void McpConnection::write(std::shared_ptr<Response> response, bool keepAlive)
{
    response->keep_alive(keepAlive);
    response->prepare_payload();
    arm(kWriteTime);
    http::async_write(m_socket, *response, [self = shared_from_this(), response, keepAlive](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        self->disarm();
        if (error) {
            self->close();
            return;
        }
        if (!keepAlive) {
            self->closeAfterAnswer();
            return;
        }
        self->readHeader();
    });
}

void McpConnection::closeAfterAnswer()
{
    // Closing with unread bytes waiting (the rest of a body too large to take) would reset the
    // connection, and the client would lose the answer before reading it: stop sending, then read
    // and drop what still comes, for a little while, before closing.
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::seconds(2));
    drain();
}

void McpConnection::drain()
{
    auto scratch = std::make_shared<std::array<char, 16 * 1024>>();
    m_socket.async_read_some(asio::buffer(*scratch), [self = shared_from_this(), scratch](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        if (error) {
            self->close();
            return;
        }
        self->drain();
    });
}

void McpConnection::refuse(http::status status, std::string body)
{
    unsigned version = m_request ? m_request->get().version() : m_header ? m_header->get().version() : 11;
    auto response = std::make_shared<Response>(status, version);
    response->set(http::field::content_type, "application/json");
    response->body() = std::move(body);
    write(std::move(response), false);
}

template<class Next> auto McpConnection::streamWritten(Next next)
{
    return [self = shared_from_this(), next](beast::error_code error, size_t) {
        if (self->m_finished)
            return;
        self->disarm();
        self->m_writing = false;
        if (error) {
            self->close();
            return;
        }
        next(*self);
    };
}

void McpConnection::startStream(std::shared_ptr<McpCallStream> stream, unsigned version, bool keepAlive)
{
    m_stream = std::move(stream);
    m_keepAlive = keepAlive;
    m_streamHeader = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
    m_streamHeader->set(http::field::content_type, "text/event-stream");
    m_streamHeader->set(http::field::cache_control, "no-cache");
    m_streamHeader->keep_alive(keepAlive);
    m_streamHeader->chunked(true);
    m_serializer = std::make_shared<http::response_serializer<http::empty_body>>(*m_streamHeader);
    m_streaming = true;
    m_writing = true;
    arm(kWriteTime);
    http::async_write_header(m_socket, *m_serializer, streamWritten([](McpConnection& self) {
        std::weak_ptr<McpConnection> weak = self.shared_from_this();
        self.m_stream->setWake([weak] {
            if (auto connection = weak.lock())
                connection->pump();
        });
        self.watchPeer();
        self.scheduleComment();
        self.pump();
    }));
}

void McpConnection::pump()
{
    if (m_finished || m_writing || !m_stream)
        return;
    std::string data;
    for (auto& message : m_stream->take())
        data += "event: message\ndata: " + message + "\n\n";
    if (data.empty() && m_commentDue)
        data = ": waiting\n\n";
    m_commentDue = false;
    bool last = data.empty() && m_stream->ended();
    if (data.empty() && !last)
        return;
    m_writing = true;
    arm(kWriteTime);
    auto written = streamWritten([last](McpConnection& self) {
        if (last)
            self.streamDone();
        else
            self.pump();
    });
    if (last) {
        asio::async_write(m_socket, http::make_chunk_last(), std::move(written));
        return;
    }
    auto buffer = std::make_shared<std::string>(std::move(data));
    asio::async_write(m_socket, http::make_chunk(asio::buffer(*buffer)),
        [buffer, written = std::move(written)](beast::error_code error, size_t size) { written(error, size); });
}

void McpConnection::watchPeer()
{
    // While the stream runs nothing else reads the socket: this read notices a client that closes
    // its end (an agent cancelled with its stream, or one that went away) at once.
    m_watching = true;
    auto space = m_buffer.prepare(4096);
    m_socket.async_read_some(space, [self = shared_from_this()](beast::error_code error, size_t size) {
        self->m_watching = false;
        if (self->m_finished)
            return;
        if (!error) {
            self->m_buffer.commit(size);
            if (self->m_buffer.size() > kReadAheadBytes) {
                self->close();
                return;
            }
            if (self->m_streaming)
                self->watchPeer();
            else
                self->readHeader();
            return;
        }
        if (error == asio::error::operation_aborted && !self->m_streaming) {
            self->readHeader(); // the stream ended and this read was cancelled to make way
            return;
        }
        self->close();
    });
}

void McpConnection::scheduleComment()
{
    m_comment.expires_after(m_commentEvery);
    m_comment.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (error || self->m_finished || !self->m_streaming)
            return;
        self->m_commentDue = true;
        self->pump();
        self->scheduleComment();
    });
}

void McpConnection::streamDone()
{
    m_streaming = false;
    m_comment.cancel();
    m_stream->setWake(nullptr);
    m_stream.reset();
    m_serializer.reset();
    m_streamHeader.reset();
    if (!m_keepAlive) {
        close();
        return;
    }
    if (m_watching) {
        // The watching read must end before the next request's header is read; its handler goes on.
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        return;
    }
    readHeader();
}

void McpConnection::close()
{
    if (m_finished)
        return;
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    finish();
}

void McpConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    disarm();
    m_comment.cancel();
    if (auto stream = std::exchange(m_stream, nullptr))
        stream->clientGone();
    if (m_counted) {
        if (auto* slots = m_slot.slots())
            --slots->mcpOpen;
        m_counted = false;
    }
    m_slot.release();
}

} // namespace vellumcord
