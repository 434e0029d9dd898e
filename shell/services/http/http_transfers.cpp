#include "services/http/http_transfers.hpp"

#include "ipc/grants.hpp"
#include "services/http/http_headers.hpp"
#include "services/http/http_transfer.hpp"
#include "services/http/trusted_certificates.hpp"

#include <curl/curl.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vellumcord {

namespace {

using Clock = HttpTransfer::Clock;

std::string readFile(const char* path)
{
    if (!path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

std::once_flag curlInitialised;

}

HttpTransfers::HttpTransfers(HttpOptions options)
    : m_options(std::move(options))
{
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The system's bundle first, so adding a CA never takes the system's trust away.
    std::string bundle = readFile(curl_version_info(CURLVERSION_NOW)->cainfo);
    if (!m_options.extraCaPem.empty()) {
        if (!bundle.empty() && bundle.back() != '\n')
            bundle += '\n';
        bundle += m_options.extraCaPem;
    }
    m_trusted = std::make_unique<TrustedCertificates>(std::move(bundle));
}

HttpTransfers::~HttpTransfers()
{
    std::map<TransferId, std::shared_ptr<HttpTransfer>> transfers;
    {
        std::lock_guard lock(m_mutex);
        transfers = m_transfers;
    }
    for (auto& [id, transfer] : transfers)
        transfer->cancel();
    std::unique_lock lock(m_mutex);
    m_threadsDone.wait(lock, [&] { return m_liveThreads == 0; });
    m_transfers.clear();
}

Result<TransferId> HttpTransfers::start(HttpRequest request)
{
    if (auto shape = checkRequestShape(request); !shape)
        return std::unexpected(shape.error());
    std::vector<std::string_view> patterns(m_options.allowedPatterns.begin(), m_options.allowedPatterns.end());
    if (!httpAddressAllowed(request.url, patterns))
        return fail("http.fetch is not allowed for the address " + request.url);
    const auto method = upper(request.method);
    if (method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE" || method == "OPTIONS")
        request.method = method;

    sweepUnread();
    auto transfer = std::make_shared<HttpTransfer>(m_options, *m_trusted, std::move(request));
    if (!transfer->ready())
        return fail("HTTP request failed: libcurl could not start a transfer");
    TransferId id;
    {
        std::lock_guard lock(m_mutex);
        if (m_liveThreads >= m_options.maxTransfers)
            return fail("Too many HTTP requests at once");
        id = m_nextId++;
        m_transfers.emplace(id, transfer);
        ++m_liveThreads;
    }
    std::thread([this, transfer] {
        transfer->run();
        threadEnded();
    }).detach();
    return id;
}

void HttpTransfers::response(TransferId id, HeadCompletion done)
{
    auto transfer = find(id);
    if (!transfer) {
        done(fail("Unknown HTTP request"));
        return;
    }
    transfer->response([this, id, done = std::move(done)](Result<HttpResponseHead> outcome) {
        if (!outcome)
            forget(id);
        done(std::move(outcome));
    });
}

void HttpTransfers::readBody(TransferId id, PieceCompletion done)
{
    auto transfer = find(id);
    if (!transfer) {
        done(fail("Unknown HTTP request"));
        return;
    }
    transfer->readBody([this, id, done = std::move(done)](Result<BodyPiece> outcome) {
        if (!outcome || outcome.value().last)
            forget(id);
        done(std::move(outcome));
    });
}

void HttpTransfers::cancel(TransferId id)
{
    if (auto transfer = find(id)) {
        forget(id);
        transfer->cancel();
    }
}

std::shared_ptr<HttpTransfer> HttpTransfers::find(TransferId id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_transfers.find(id);
    return it == m_transfers.end() ? nullptr : it->second;
}

void HttpTransfers::forget(TransferId id)
{
    std::lock_guard lock(m_mutex);
    m_transfers.erase(id);
}

void HttpTransfers::sweepUnread()
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    std::erase_if(m_transfers, [&](const auto& entry) { return entry.second->unreadFor(m_options.unreadBodyTimeout, now); });
}

void HttpTransfers::threadEnded()
{
    std::lock_guard lock(m_mutex);
    --m_liveThreads;
    m_threadsDone.notify_all();
}

}
