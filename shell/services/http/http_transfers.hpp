#pragma once

#include "core/error.hpp"
#include "services/http/http_options.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumcord {

class TrustedCertificates;
class HttpTransfer;

// HTTP transfers for the page, on libcurl, each on a thread of its own (never the shared worker
// pool). `start` checks the address before anything touches the network; every redirect is followed
// here, not by libcurl, so each hop's address is checked the same way. Completions run on the
// transfer's thread, or on the caller's when the answer is known at once; each is called exactly
// once. Thread-safe.
class HttpTransfers {
public:
    explicit HttpTransfers(HttpOptions options);
    // Cancels every transfer and waits for their threads.
    ~HttpTransfers();
    HttpTransfers(const HttpTransfers&) = delete;
    HttpTransfers& operator=(const HttpTransfers&) = delete;

    Result<TransferId> start(HttpRequest request);
    // Completes with the final response's head (or the transfer's error).
    void response(TransferId id, HeadCompletion done);
    // Completes with the next piece of the body (at most pieceBytes; empty at its end), marked last
    // when the body has ended and nothing of it is left to read.
    void readBody(TransferId id, PieceCompletion done);
    // Fails the pending and later calls on the transfer with "Request cancelled".
    void cancel(TransferId id);

    static constexpr std::string_view cancelledText = requestCancelledText;

private:
    std::shared_ptr<HttpTransfer> find(TransferId id);
    void forget(TransferId id);
    void sweepUnread();
    void threadEnded();

    const HttpOptions m_options;
    // The system's bundle followed by extraCaPem; outlives every transfer's thread.
    std::unique_ptr<TrustedCertificates> m_trusted;
    std::mutex m_mutex;
    std::condition_variable m_threadsDone;
    std::map<TransferId, std::shared_ptr<HttpTransfer>> m_transfers;
    TransferId m_nextId { 1 };
    std::size_t m_liveThreads { 0 };
};

}
