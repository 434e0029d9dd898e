#pragma once

// The DevTools protocol over a browser's pipe: NUL-delimited JSON both ways, on two Asio stream
// descriptors of the daemon's I/O thread. Commands are matched to their replies by id; events go to
// one listener and to whoever waits for a particular one.

#include "core/json.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vellumcord {

namespace asio = boost::asio;

// A command the browser refused, did not answer in time, could not answer because it is gone, or
// that the daemon gave up waiting for (`abandoned`: a page dialog holds its answer back).
struct CdpError : std::runtime_error {
    CdpError(const std::string& message, bool gone, bool abandoned = false)
        : std::runtime_error(message)
        , gone(gone)
        , abandoned(abandoned)
    {
    }
    bool gone;
    bool abandoned;
};

class CdpConnection : public std::enable_shared_from_this<CdpConnection> {
public:
    // Largest message read from the browser. A larger reply fails its call (the rest of the
    // message is skipped, the pipe stays usable); a larger event is skipped.
    static constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;

    using EventListener = std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;

    // Takes over both descriptors.
    CdpConnection(asio::io_context& io, int toBrowser, int fromBrowser, EventListener listener);
    CdpConnection(const CdpConnection&) = delete;
    CdpConnection& operator=(const CdpConnection&) = delete;

    void start();
    // Closes the pipe; every call still waiting fails.
    void close();
    bool closed() const { return m_closed; }

    // Sends a command and waits for its result. Throws CdpError.
    asio::awaitable<Json> call(
        std::string method, Json params, std::string sessionId, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Gives up every call of this DevTools session still waiting: each fails at once with an
    // abandoned CdpError, and its answer, should the browser send one later, is dropped.
    void abandon(const std::string& sessionId);
    // Sends a command without waiting for its reply.
    void post(std::string method, Json params, std::string sessionId);

    // An event to wait for: made before the command that causes it, so it cannot be missed.
    struct Expected;
    std::shared_ptr<Expected> expect(std::string method, std::string sessionId);
    // The event's parameters, or nullopt after `timeout` or when the browser is gone.
    asio::awaitable<std::optional<Json>> wait(std::shared_ptr<Expected> expected, std::chrono::milliseconds timeout);

private:
    struct Pending;
    int64_t send(std::string method, Json params, const std::string& sessionId);
    void readNext();
    void writeNext();
    void dispatch(std::string_view text);
    void consume(const char* data, size_t size);
    void dropOversized();
    void fail();

    asio::io_context& m_io;
    asio::posix::stream_descriptor m_out;
    asio::posix::stream_descriptor m_in;
    EventListener m_listener;
    std::array<char, 65536> m_chunk {};
    std::string m_incoming;
    bool m_skipping = false; // inside a message past kMaxMessageBytes, reading up to its end
    std::deque<std::string> m_writes;
    bool m_writing = false;
    bool m_closed = false;
    int64_t m_nextId = 1;
    std::map<int64_t, std::shared_ptr<Pending>> m_pending;
    std::vector<std::shared_ptr<Expected>> m_expected;
};

} // namespace vellumcord
