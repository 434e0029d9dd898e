#pragma once

// The relay link: while the operator has remote control on, the daemon holds a secure WebSocket to
// the relay service, authenticated with the operator's access token ("Authorization: Bearer").
// A link that fails or drops is tried again after a delay that doubles from 1 s up to 60 s, and
// every change of its state is reported. The token is kept in memory only and never logged.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellumcord {

namespace asio = boost::asio;

struct RelayTiming {
    std::chrono::milliseconds firstRetry { 1000 };
    std::chrono::milliseconds longestRetry { 60000 };
};

// A relay address split for connecting: only wss:// is accepted, since the token travels with it.
struct RelayAddress {
    std::string host;   // without brackets for IPv6
    std::string port;   // "443" when the address names none
    std::string target; // path and query, "/" when empty
};
std::optional<RelayAddress> parseRelayAddress(const std::string& url);

// The TLS context of the link: the system's trusted certificates, plus the CA file named by
// VELLUMCORD_EXTRA_CA_FILE when it is set (the dev stack's CA in development and tests).
std::shared_ptr<asio::ssl::context> relayTlsContext();

class RelayLink {
public:
    // Called on the I/O thread with every change: connected, or not with the reason (none after
    // `disable`).
    using Report = std::function<void(bool connected, const std::optional<std::string>& error)>;

    RelayLink(asio::io_context& io, Report report, RelayTiming timing = {});
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Holds a link to `url` with `token`. The same address and token again keep the link as it is
    // and report its state once more.
    void enable(const std::string& url, const std::string& token);
    // Closes the link and stops retrying; reports "not connected" without an error.
    void disable();
    // Closes the link without a report (shutdown).
    void stop();

private:
    struct Attempt;
    asio::awaitable<void> run(uint64_t generation, RelayAddress address, std::string token);
    asio::awaitable<std::string> holdOnce(uint64_t generation, const RelayAddress& address, const std::string& token);
    void change(bool connected, std::optional<std::string> error);
    void cancelCurrent();

    asio::io_context& m_io;
    Report m_report;
    RelayTiming m_timing;
    std::shared_ptr<asio::ssl::context> m_tls;
    uint64_t m_generation = 0;
    std::string m_url;
    std::string m_token;
    bool m_enabled = false;
    bool m_connected = false;
    std::optional<std::string> m_error;
    std::shared_ptr<Attempt> m_attempt;         // the connection being made or held
    std::shared_ptr<asio::steady_timer> m_wait; // the pause before the next try
};

} // namespace vellumcord
