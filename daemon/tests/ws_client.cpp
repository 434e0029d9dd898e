#include "ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace vellumcord::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

void sendOrigin(beast::websocket::stream<beast::tcp_stream>& ws, const std::optional<std::string>& origin)
{
    if (!origin)
        return;
    ws.set_option(beast::websocket::stream_base::decorator(
        [origin = *origin](beast::websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
}

} // namespace

WsClient::WsClient(uint16_t port, std::optional<std::string> origin)
    : m_ws(m_io)
{
    beast::get_lowest_layer(m_ws).expires_after(10s);
    beast::get_lowest_layer(m_ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(m_ws).expires_never();
    sendOrigin(m_ws, origin);
    beast::get_lowest_layer(m_ws).expires_after(10s);
    m_ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    beast::get_lowest_layer(m_ws).expires_never();
    m_ws.read_message_max(64 * 1024 * 1024);
    m_open = true;
}

int WsClient::handshakeStatus(uint16_t port, std::optional<std::string> origin)
{
    return handshakeStatus(port, origin ? std::vector<std::string> { *origin } : std::vector<std::string> {});
}

int WsClient::handshakeStatus(uint16_t port, const std::vector<std::string>& origins)
{
    // A plain HTTP upgrade request, so that any answer (101, 403, …) can be read as it is.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(10s);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/", 11);
    request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(beast::http::field::upgrade, "websocket");
    request.set(beast::http::field::connection, "Upgrade");
    request.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(beast::http::field::sec_websocket_version, "13");
    for (const auto& origin : origins)
        request.insert(beast::http::field::origin, origin);
    beast::http::write(stream, request);
    beast::flat_buffer buffer;
    beast::http::response_parser<beast::http::string_body> response;
    response.skip(false);
    beast::error_code error;
    beast::http::read_header(stream, buffer, response, error);
    if (error)
        return 0;
    return static_cast<int>(response.get().result_int());
}

void WsClient::sendRaw(const std::string& text)
{
    m_ws.text(true);
    m_ws.write(asio::buffer(text));
}

void WsClient::sendBinary(const std::string& bytes)
{
    m_ws.binary(true);
    m_ws.write(asio::buffer(bytes));
    m_ws.text(true);
}

std::optional<Json> WsClient::readOne(std::chrono::milliseconds timeout)
{
    if (!m_open)
        return std::nullopt;
    if (!m_readPending) {
        m_readPending = true;
        m_readDone = false;
        m_ws.async_read(m_buffer, [this](beast::error_code error, size_t) {
            m_readDone = true;
            m_readError = error;
        });
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_readDone) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        m_io.restart();
        m_io.run_one_for(deadline - now);
    }
    m_readPending = false;
    if (m_readError) {
        m_open = false;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(m_buffer.data());
    m_buffer.consume(m_buffer.size());
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded())
        throw std::runtime_error("the daemon sent invalid JSON: " + text.substr(0, 200));
    return message;
}

std::optional<Json> WsClient::next(std::chrono::milliseconds timeout)
{
    if (!m_backlog.empty()) {
        Json message = std::move(m_backlog.front());
        m_backlog.pop_front();
        return message;
    }
    return readOne(timeout);
}

std::optional<Json> WsClient::waitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout)
{
    for (auto it = m_backlog.begin(); it != m_backlog.end(); ++it) {
        if (match(*it)) {
            Json message = std::move(*it);
            m_backlog.erase(it);
            return message;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        auto message = readOne(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        if (!message)
            return std::nullopt;
        if (match(*message))
            return message;
        m_backlog.push_back(std::move(*message));
    }
}

std::optional<Json> WsClient::waitForType(const std::string& type, std::chrono::milliseconds timeout)
{
    return waitFor([&](const Json& m) { return m.value("type", "") == type; }, timeout);
}

bool WsClient::receives(const std::string& type, std::chrono::milliseconds within)
{
    auto message = waitForType(type, within);
    if (!message)
        return false;
    m_backlog.push_front(*message);
    return true;
}

void WsClient::close()
{
    if (!m_open)
        return;
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_ws).socket().close(ignored);
    m_open = false;
}

} // namespace vellumcord::testing
