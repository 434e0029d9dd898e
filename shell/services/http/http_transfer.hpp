#pragma once

// One HTTP transfer of the page's, on a thread of its own (HttpTransfers runs it); only
// http_transfers.cpp includes it.

#include "services/http/http_options.hpp"
#include "services/http/trusted_certificates.hpp"

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord {

// One transfer: its curl handles live on its own thread; the page side reaches its state under
// the lock and wakes the thread through curl_multi_wakeup.
class HttpTransfer {
public:
    using Clock = std::chrono::steady_clock;

    HttpTransfer(const HttpOptions& options, const TrustedCertificates& trusted, HttpRequest request);
    ~HttpTransfer();

    bool ready() const { return m_multi != nullptr; }

    void run();
    void response(HeadCompletion done);
    void readBody(PieceCompletion done);
    void cancel();

    // Nothing waits on it and nobody touched it for `idle`.
    bool unreadFor(Clock::duration idle, Clock::time_point now);

private:
    struct Hop {
        long status { 0 };
        std::string statusText;
        HttpHeaders headers;
        bool headDone { false };
        bool nullBody { false };
        bool stopIntended { false };
        bool dropUnread { false };
        std::optional<std::string> redirectTo;
    };

    std::vector<std::string_view> patternViews() const { return { m_options.allowedPatterns.begin(), m_options.allowedPatterns.end() }; }

    void configure(CURL* easy, const HttpRequest& request);

    // Runs the transfer until libcurl finishes it or the page cancels it.
    CURLcode drive(CURL* easy);

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    // One header line of the current hop; false stops the transfer.
    bool header(std::string_view raw);

    std::size_t body(std::string_view data);

    // Under the lock: up to pieceBytes from the front of the buffer.
    std::string takePiece();

    void endBody();
    void fail(std::string error);
    bool isCancelled();
    void wake();

    const HttpOptions& m_options;
    const TrustedCertificates& m_trusted;
    const HttpRequest m_request;

    // Only the transfer's thread touches these.
    CURLM* m_multi { nullptr };
    CURL* m_easy { nullptr };
    curl_slist* m_headerList { nullptr };
    char m_errorBuffer[CURL_ERROR_SIZE] {};
    Hop m_hop;
    bool m_paused { false }; // also read under the lock by drive()

    std::mutex m_mutex;
    std::optional<HttpResponseHead> m_head;
    std::optional<std::string> m_failure;
    bool m_bodyEnded { false };
    bool m_cancelled { false };
    bool m_threadEnded { false };
    std::deque<std::string> m_pieces;
    std::size_t m_buffered { 0 };
    HeadCompletion m_pendingHead;
    PieceCompletion m_pendingRead;
    Clock::time_point m_lastTouched;
};

}
