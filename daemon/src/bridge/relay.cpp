#include "bridge/relay.hpp"

#include "core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cstdlib>

namespace vellumcord {

namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTime = 15s;

bool isIpAddress(const std::string& host)
{
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::optional<RelayAddress> parseRelayAddress(const std::string& url)
{
    const std::string scheme = "wss://";
    if (url.size() <= scheme.size() || lowered(url.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    std::string rest = url.substr(scheme.size());
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    std::string target = end == std::string::npos ? "/" : rest.substr(end);
    if (auto hash = target.find('#'); hash != std::string::npos)
        target.erase(hash);
    if (target.empty() || target[0] != '/')
        target = "/" + target;
    if (authority.empty() || authority.find('@') != std::string::npos)
        return std::nullopt;
    RelayAddress address;
    address.target = target;
    if (authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            address.port = after.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            address.port = authority.substr(colon + 1);
    }
    if (address.host.empty())
        return std::nullopt;
    if (address.port.empty())
        address.port = "443";
    if (address.port.size() > 5 || address.port.find_first_not_of("0123456789") != std::string::npos || std::stoi(address.port) == 0
        || std::stoi(address.port) > 65535)
        return std::nullopt;
    for (char c : address.host + address.target) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return std::nullopt;
    }
    return address;
}

std::shared_ptr<ssl::context> relayTlsContext()
{
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1
        | ssl::context::no_tlsv1_1);
    boost::system::error_code error;
    context->set_default_verify_paths(error);
    if (error)
        logLine("relay: the system's trusted certificates could not be loaded (" + error.message() + ")");
    if (const char* extra = std::getenv("VELLUMCORD_EXTRA_CA_FILE"); extra && *extra) {
        context->load_verify_file(extra, error);
        if (error)
            logLine(std::string("relay: cannot load the CA file ") + extra + " (" + error.message() + ")");
    }
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

struct RelayLink::Attempt {
    Attempt(asio::io_context& io, std::shared_ptr<ssl::context> tls)
        : tls(std::move(tls))
        , ws(io, *this->tls)
    {
    }
    void close()
    {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
    std::shared_ptr<ssl::context> tls;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
};

RelayLink::RelayLink(asio::io_context& io, Report report, RelayTiming timing)
    : m_io(io)
    , m_report(std::move(report))
    , m_timing(timing)
    , m_tls(relayTlsContext())
{
}

RelayLink::~RelayLink()
{
    stop();
}

void RelayLink::enable(const std::string& url, const std::string& token)
{
    if (m_enabled && url == m_url && token == m_token) {
        m_report(m_connected, m_error);
        return;
    }
    auto address = parseRelayAddress(url);
    stop();
    if (!address) {
        change(false, std::string("invalid relay address (expected wss://host[:port]/path)"));
        logLine("relay: " + *m_error);
        return;
    }
    m_enabled = true;
    m_url = url;
    m_token = token;
    logLine("relay: connecting to " + address->host + ":" + address->port);
    asio::co_spawn(m_io, run(m_generation, *address, token), asio::detached);
}

void RelayLink::disable()
{
    bool wasOn = m_enabled || m_connected || m_error;
    stop();
    if (wasOn)
        logLine("relay: off");
    m_connected = false;
    m_error.reset();
    m_report(false, std::nullopt);
}

void RelayLink::stop()
{
    ++m_generation;
    m_enabled = false;
    m_url.clear();
    m_token.clear();
    cancelCurrent();
}

void RelayLink::cancelCurrent()
{
    if (m_attempt) {
        m_attempt->close();
        m_attempt.reset();
    }
    if (m_wait) {
        m_wait->cancel();
        m_wait.reset();
    }
}

void RelayLink::change(bool connected, std::optional<std::string> error)
{
    if (connected == m_connected && error == m_error)
        return;
    m_connected = connected;
    m_error = std::move(error);
    m_report(m_connected, m_error);
}

awaitable<void> RelayLink::run(uint64_t generation, RelayAddress address, std::string token)
{
    auto delay = m_timing.firstRetry;
    while (generation == m_generation) {
        std::string error = co_await holdOnce(generation, address, token);
        if (generation != m_generation)
            co_return;
        if (m_connected)
            delay = m_timing.firstRetry; // it was up: start again from the shortest wait
        change(false, error);
        logLine("relay: " + error + "; next try in " + std::to_string(delay.count()) + " ms");
        auto wait = std::make_shared<asio::steady_timer>(m_io, delay);
        m_wait = wait;
        boost::system::error_code ignored;
        co_await wait->async_wait(redirect_error(use_awaitable, ignored));
        if (generation != m_generation)
            co_return;
        m_wait.reset();
        delay = std::min(delay * 2, m_timing.longestRetry);
    }
}

awaitable<std::string> RelayLink::holdOnce(uint64_t generation, const RelayAddress& address, const std::string& token)
{
    auto attempt = std::make_shared<Attempt>(m_io, m_tls);
    m_attempt = attempt;
    const std::string where = address.host + ":" + address.port;
    boost::system::error_code error;

    tcp::resolver resolver(m_io);
    auto endpoints = co_await resolver.async_resolve(address.host, address.port, redirect_error(use_awaitable, error));
    if (generation != m_generation)
        co_return std::string();
    if (error)
        co_return "relay unreachable: " + address.host + " (" + error.message() + ")";

    auto& stream = beast::get_lowest_layer(attempt->ws);
    stream.expires_after(kConnectTime);
    co_await stream.async_connect(endpoints, redirect_error(use_awaitable, error));
    if (generation != m_generation)
        co_return std::string();
    if (error)
        co_return "relay unreachable: " + where + " (" + error.message() + ")";

    // The certificate must be valid for the host (a name, or an address); names also go out as SNI.
    auto& tls = attempt->ws.next_layer();
    if (!isIpAddress(address.host))
        SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str());
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(address.host));
    co_await tls.async_handshake(ssl::stream_base::client, redirect_error(use_awaitable, error));
    if (generation != m_generation)
        co_return std::string();
    if (error)
        co_return "relay TLS failed with " + where + " (" + error.message() + ")";

    stream.expires_never();
    websocket::stream_base::timeout timeouts {};
    timeouts.handshake_timeout = kConnectTime;
    timeouts.idle_timeout = 40s; // a ping after 20 s of silence; no answer in 40 s ends the link
    timeouts.keep_alive_pings = true;
    attempt->ws.set_option(timeouts);
    attempt->ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
        request.set(beast::http::field::authorization, "Bearer " + token);
        request.set(beast::http::field::user_agent, "vellumcord-daemon");
    }));
    std::string hostField = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (address.port != "443")
        hostField += ":" + address.port;
    websocket::response_type response;
    co_await attempt->ws.async_handshake(response, hostField, address.target, redirect_error(use_awaitable, error));
    if (generation != m_generation)
        co_return std::string();
    if (error == websocket::error::upgrade_declined) {
        unsigned status = response.result_int();
        std::string reason(response.reason());
        std::string text = status == 401 || status == 403 ? "relay refused the access token: " : "relay refused the connection: ";
        co_return text + std::to_string(status) + (reason.empty() ? "" : " " + reason);
    }
    if (error)
        co_return "relay handshake failed with " + where + " (" + error.message() + ")";

    logLine("relay: connected to " + where);
    change(true, std::nullopt);
    beast::flat_buffer buffer;
    for (;;) {
        co_await attempt->ws.async_read(buffer, redirect_error(use_awaitable, error));
        if (generation != m_generation)
            co_return std::string();
        if (error == websocket::error::closed) {
            std::string reason(attempt->ws.reason().reason.c_str());
            co_return "relay closed the link" + (reason.empty() ? std::string() : " (" + reason + ")");
        }
        if (error)
            co_return "relay link lost (" + error.message() + ")";
        buffer.consume(buffer.size()); // the relay's own messages are not used yet
    }
}

} // namespace vellumcord
