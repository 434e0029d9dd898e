#include "devices/cdp.hpp"

#include "core/log.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace vellumcord {

struct CdpConnection::Pending {
    explicit Pending(asio::io_context& io)
        : signal(io)
    {
    }
    asio::steady_timer signal; // cancelled when the reply arrives or the pipe closes
    std::optional<Json> reply;
    bool done = false;
    bool tooLarge = false; // the reply passed kMaxMessageBytes
    bool abandoned = false;
    std::string sessionId;
};

struct CdpConnection::Expected {
    explicit Expected(asio::io_context& io, std::string method, std::string sessionId)
        : method(std::move(method))
        , sessionId(std::move(sessionId))
        , signal(io)
    {
    }
    std::string method;
    std::string sessionId;
    asio::steady_timer signal;
    std::optional<Json> params;
    bool done = false;
};

CdpConnection::CdpConnection(asio::io_context& io, int toBrowser, int fromBrowser, EventListener listener)
    : m_io(io)
    , m_out(io, toBrowser)
    , m_in(io, fromBrowser)
    , m_listener(std::move(listener))
{
}

void CdpConnection::start()
{
    readNext();
}

void CdpConnection::close()
{
    if (m_closed)
        return;
    boost::system::error_code ignored;
    m_out.close(ignored);
    m_in.close(ignored);
    fail();
}

void CdpConnection::fail()
{
    m_closed = true;
    m_listener = nullptr;
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, call] : pending) {
        call->done = true;
        call->signal.cancel();
    }
    auto expected = std::move(m_expected);
    m_expected.clear();
    for (auto& event : expected) {
        event->done = true;
        event->signal.cancel();
    }
}

void CdpConnection::readNext()
{
    m_in.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](const boost::system::error_code& error, size_t size) {
        if (error || self->m_closed) {
            self->fail();
            return;
        }
        self->consume(self->m_chunk.data(), size);
        if (!self->m_closed)
            self->readNext();
    });
}

void CdpConnection::consume(const char* data, size_t size)
{
    std::string_view chunk(data, size);
    while (!chunk.empty() && !m_closed) {
        size_t end = chunk.find('\0');
        std::string_view piece = chunk.substr(0, end);
        if (m_skipping) {
            // The oversized message's reply has failed already; what is left of it is dropped.
        } else if (m_incoming.size() + piece.size() > kMaxMessageBytes) {
            if (m_incoming.size() < 32)
                m_incoming.append(piece.substr(0, 32 - m_incoming.size()));
            dropOversized();
            m_skipping = true;
        } else {
            m_incoming.append(piece);
        }
        if (end == std::string_view::npos)
            return;
        if (!m_skipping)
            dispatch(m_incoming);
        m_skipping = false;
        m_incoming.clear();
        if (m_incoming.capacity() > 1024 * 1024)
            std::string().swap(m_incoming);
        chunk.remove_prefix(end + 1);
    }
}

void CdpConnection::dropOversized()
{
    // The browser writes a reply's id first: {"id":12,"result":…}. Only that call fails.
    std::string_view head = std::string_view(m_incoming).substr(0, 32);
    std::string_view prefix = "{\"id\":";
    int64_t id = -1;
    if (head.starts_with(prefix)) {
        head.remove_prefix(prefix.size());
        int64_t value = 0;
        size_t digits = 0;
        for (; digits < head.size() && digits < 18 && head[digits] >= '0' && head[digits] <= '9'; ++digits)
            value = value * 10 + (head[digits] - '0');
        if (digits > 0)
            id = value;
    }
    // Give the memory back: the next message starts small.
    std::string().swap(m_incoming);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        logLine("skipped a message from the browser larger than " + std::to_string(kMaxMessageBytes) + " bytes");
        return;
    }
    auto call = it->second;
    m_pending.erase(it);
    call->tooLarge = true;
    call->done = true;
    call->signal.cancel();
}

void CdpConnection::dispatch(std::string_view text)
{
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object())
        return;
    std::string sessionId = message.value("sessionId", std::string());
    if (message.contains("id")) {
        auto it = m_pending.find(message["id"].get<int64_t>());
        if (it == m_pending.end())
            return;
        auto call = it->second;
        m_pending.erase(it);
        call->reply = std::move(message);
        call->done = true;
        call->signal.cancel();
        return;
    }
    std::string method = message.value("method", std::string());
    Json params = message.contains("params") ? message["params"] : Json::object();
    for (auto it = m_expected.begin(); it != m_expected.end();) {
        if ((*it)->method == method && (*it)->sessionId == sessionId) {
            (*it)->params = params;
            (*it)->done = true;
            (*it)->signal.cancel();
            it = m_expected.erase(it);
        } else {
            ++it;
        }
    }
    if (m_listener)
        m_listener(method, params, sessionId);
}

int64_t CdpConnection::send(std::string method, Json params, const std::string& sessionId)
{
    int64_t id = m_nextId++;
    Json message = Json::object();
    message["id"] = id;
    message["method"] = std::move(method);
    message["params"] = std::move(params);
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    std::string text = message.dump();
    text.push_back('\0');
    m_writes.push_back(std::move(text));
    writeNext();
    return id;
}

void CdpConnection::writeNext()
{
    if (m_writing || m_writes.empty() || m_closed)
        return;
    m_writing = true;
    asio::async_write(m_out, asio::buffer(m_writes.front()), [self = shared_from_this()](const boost::system::error_code& error, size_t) {
        self->m_writing = false;
        if (error) {
            self->fail();
            return;
        }
        self->m_writes.pop_front();
        self->writeNext();
    });
}

void CdpConnection::abandon(const std::string& sessionId)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        auto call = it->second;
        if (call->sessionId != sessionId) {
            ++it;
            continue;
        }
        it = m_pending.erase(it);
        call->abandoned = true;
        call->done = true;
        call->signal.cancel();
    }
}

void CdpConnection::post(std::string method, Json params, std::string sessionId)
{
    if (!m_closed)
        send(std::move(method), std::move(params), sessionId);
}

asio::awaitable<Json> CdpConnection::call(std::string method, Json params, std::string sessionId, std::chrono::milliseconds timeout)
{
    if (m_closed)
        throw CdpError("the browser is gone", true);
    auto self = shared_from_this();
    auto call = std::make_shared<Pending>(m_io);
    call->sessionId = sessionId;
    int64_t id = send(method, std::move(params), sessionId);
    m_pending.emplace(id, call);
    call->signal.expires_after(timeout);
    if (!call->done) {
        boost::system::error_code waited;
        co_await call->signal.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    }
    if (!call->done) {
        m_pending.erase(id);
        throw CdpError(method + " got no answer within " + std::to_string(timeout.count()) + " ms", false);
    }
    if (call->abandoned)
        throw CdpError(method + " was given up: a dialog of the page holds its answer", false, true);
    if (call->tooLarge)
        throw CdpError(method + ": the browser's reply is larger than the " + std::to_string(kMaxMessageBytes / (1024 * 1024))
                + " MiB the daemon reads",
            false);
    if (!call->reply)
        throw CdpError("the browser is gone", true);
    Json& reply = *call->reply;
    if (reply.contains("error"))
        throw CdpError(method + ": " + reply["error"].value("message", std::string("failed")), false);
    co_return reply.contains("result") ? std::move(reply["result"]) : Json::object();
}

std::shared_ptr<CdpConnection::Expected> CdpConnection::expect(std::string method, std::string sessionId)
{
    auto expected = std::make_shared<Expected>(m_io, std::move(method), std::move(sessionId));
    if (m_closed)
        expected->done = true;
    else
        m_expected.push_back(expected);
    return expected;
}

asio::awaitable<std::optional<Json>> CdpConnection::wait(std::shared_ptr<Expected> expected, std::chrono::milliseconds timeout)
{
    auto self = shared_from_this();
    expected->signal.expires_after(timeout);
    if (!expected->done) {
        boost::system::error_code waited;
        co_await expected->signal.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    }
    std::erase(m_expected, expected);
    co_return expected->params;
}

} // namespace vellumcord
