#include "services/http/http_transfer.hpp"

#include "ipc/grants.hpp"
#include "services/http/http_headers.hpp"
#include "services/http/http_redirects.hpp"

#include <algorithm>
#include <cstdlib>

namespace vellumcord {

HttpTransfer::HttpTransfer(const HttpOptions& options, const TrustedCertificates& trusted, HttpRequest request)
    : m_options(options)
    , m_trusted(trusted)
    , m_request(std::move(request))
    , m_lastTouched(Clock::now())
{
    m_multi = curl_multi_init();
}

HttpTransfer::~HttpTransfer()
{
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

void HttpTransfer::run()
{
    CURL* easy = curl_easy_init();
    if (!easy) {
        fail("HTTP request failed: libcurl could not start a transfer");
        return;
    }
    HttpRequest current = m_request;
    for (int hop = 0;; ++hop) {
        m_hop = Hop {};
        configure(easy, current);
        curl_multi_add_handle(m_multi, easy);
        const CURLcode result = drive(easy);
        curl_multi_remove_handle(m_multi, easy);
        if (isCancelled())
            break;
        if (m_hop.dropUnread) {
            fail("The response body was not read in time and was dropped");
            break;
        }
        if (m_hop.redirectTo) {
            if (hop + 1 > m_options.maxRedirects) {
                fail("HTTP request failed: too many redirects");
                break;
            }
            if (!httpAddressAllowed(*m_hop.redirectTo, patternViews())) {
                fail("Redirect refused: " + *m_hop.redirectTo + " is outside the allowed addresses");
                break;
            }
            current = redirectedRequest(std::move(current), m_hop.status, *m_hop.redirectTo);
            continue;
        }
        if (result != CURLE_OK && !m_hop.stopIntended)
            fail("HTTP request failed: " + std::string(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(result)));
        else
            endBody();
        break;
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_threadEnded = true;
    }
}

void HttpTransfer::response(HeadCompletion done)
{
    std::unique_lock lock(m_mutex);
    m_lastTouched = Clock::now();
    if (m_head) {
        auto head = *m_head;
        lock.unlock();
        done(Result<HttpResponseHead>(std::move(head)));
    } else if (m_failure) {
        auto error = *m_failure;
        lock.unlock();
        done(vellumcord::fail(std::move(error)));
    } else if (m_pendingHead) {
        lock.unlock();
        done(vellumcord::fail("The response is already awaited"));
    } else {
        m_pendingHead = std::move(done);
    }
}

void HttpTransfer::readBody(PieceCompletion done)
{
    std::unique_lock lock(m_mutex);
    m_lastTouched = Clock::now();
    if (m_pendingRead) {
        lock.unlock();
        done(vellumcord::fail("A body read is already pending"));
        return;
    }
    if (!m_pieces.empty()) {
        BodyPiece piece { takePiece() };
        piece.last = m_bodyEnded && m_pieces.empty() && !m_failure;
        lock.unlock();
        wake();
        done(Result<BodyPiece>(std::move(piece)));
    } else if (m_failure) {
        auto error = *m_failure;
        lock.unlock();
        done(vellumcord::fail(std::move(error)));
    } else if (m_bodyEnded) {
        lock.unlock();
        done(Result<BodyPiece>(BodyPiece { {}, true }));
    } else {
        m_pendingRead = std::move(done);
    }
}

void HttpTransfer::cancel()
{
    HeadCompletion head;
    PieceCompletion read;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_failure = std::string(requestCancelledText);
        m_pieces.clear();
        m_buffered = 0;
        head = std::exchange(m_pendingHead, nullptr);
        read = std::exchange(m_pendingRead, nullptr);
    }
    wake();
    if (head)
        head(vellumcord::fail(std::string(requestCancelledText)));
    if (read)
        read(vellumcord::fail(std::string(requestCancelledText)));
}

bool HttpTransfer::unreadFor(Clock::duration idle, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    return m_threadEnded && !m_pendingHead && !m_pendingRead && now - m_lastTouched > idle;
}

void HttpTransfer::configure(CURL* easy, const HttpRequest& request)
{
    curl_easy_reset(easy);
    m_errorBuffer[0] = '\0';
    m_easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, m_options.stallTimeout.count())));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    m_trusted.apply(easy);

    const auto& method = request.method;
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // POST and every other method send the body (possibly empty, then Content-Length: 0),
        // except a body-less DELETE or OPTIONS, which sends no body at all.
        const bool withBody = !request.body.empty() || (method != "DELETE" && method != "OPTIONS");
        if (withBody) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        m_headerList = curl_slist_append(m_headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip, and no form content type the page did not ask for.
    if (!hasHeader(request.headers, "Expect"))
        m_headerList = curl_slist_append(m_headerList, "Expect:");
    if (!hasHeader(request.headers, "Content-Type"))
        m_headerList = curl_slist_append(m_headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList);
}

CURLcode HttpTransfer::drive(CURL* easy)
{
    for (;;) {
        bool resume = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return CURLE_ABORTED_BY_CALLBACK;
            if (m_paused && m_buffered < m_options.maxBufferedBytes) {
                m_paused = false;
                resume = true;
            }
            if (m_head && !m_pendingRead && Clock::now() - m_lastTouched > m_options.unreadBodyTimeout) {
                m_hop.dropUnread = true;
                return CURLE_ABORTED_BY_CALLBACK;
            }
        }
        if (resume)
            curl_easy_pause(easy, CURLPAUSE_CONT);
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                return message->data.result;
        }
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

std::size_t HttpTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto* transfer = static_cast<HttpTransfer*>(self);
    return transfer->header(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t HttpTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self)
{
    return static_cast<HttpTransfer*>(self)->body(std::string_view(data, size * count));
}

bool HttpTransfer::header(std::string_view raw)
{
    auto& hop = m_hop;
    if (hop.headDone)
        return true; // trailers
    auto line = trimLineEnd(raw);
    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        hop.statusText.clear();
        const auto space = line.find(' ');
        hop.status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        const auto reason = space == std::string::npos ? std::string::npos : line.find(' ', space + 1);
        if (reason != std::string::npos)
            hop.statusText = line.substr(reason + 1);
        return true;
    }
    if (!line.empty()) {
        if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
            hop.headers.back().second += " " + trimSpaces(line);
            return true;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            hop.headers.emplace_back(line.substr(0, colon), trimSpaces(std::string_view(line).substr(colon + 1)));
        return true;
    }
    // The end of a header block. A provisional answer (100, 103) is followed by the real one.
    if (hop.status >= 100 && hop.status < 200 && hop.status != 101)
        return true;
    hop.headDone = true;
    char* effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (isRedirect(hop.status)) {
        if (auto location = resolveLocation(effective ? effective : "", hop.headers)) {
            hop.redirectTo = std::move(location);
            hop.stopIntended = true;
            return false;
        }
    }
    HttpResponseHead head { hop.status, hop.statusText, effective ? effective : "", hop.headers };
    hop.nullBody = isNullBodyStatus(hop.status);
    HeadCompletion waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return false;
        m_head = head;
        m_lastTouched = Clock::now();
        waiting = std::exchange(m_pendingHead, nullptr);
    }
    if (waiting)
        waiting(Result<HttpResponseHead>(std::move(head)));
    if (hop.nullBody) {
        // Whatever a server sends after such a status is not a body; stop reading.
        hop.stopIntended = true;
        return false;
    }
    return true;
}

std::size_t HttpTransfer::body(std::string_view data)
{
    if (!m_hop.headDone || m_hop.redirectTo || m_hop.nullBody)
        return data.size();
    PieceCompletion waiting;
    BodyPiece piece; // the body goes on: a piece handed out here is never the last
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return 0;
        if (m_buffered >= m_options.maxBufferedBytes) {
            m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        m_pieces.emplace_back(data);
        m_buffered += data.size();
        if (m_pendingRead) {
            waiting = std::exchange(m_pendingRead, nullptr);
            piece.bytes = takePiece();
        }
    }
    if (waiting)
        waiting(Result<BodyPiece>(std::move(piece)));
    return data.size();
}

std::string HttpTransfer::takePiece()
{
    std::string out;
    while (!m_pieces.empty() && out.size() < m_options.pieceBytes) {
        auto& front = m_pieces.front();
        const auto take = std::min(front.size(), m_options.pieceBytes - out.size());
        out.append(front, 0, take);
        if (take == front.size())
            m_pieces.pop_front();
        else
            front.erase(0, take);
    }
    m_buffered -= out.size();
    return out;
}

void HttpTransfer::endBody()
{
    PieceCompletion waiting;
    HeadCompletion head;
    {
        std::lock_guard lock(m_mutex);
        m_bodyEnded = true;
        if (!m_head) {
            // libcurl finished without a final answer (it should not happen): say so.
            m_failure = "HTTP request failed: no response";
            head = std::exchange(m_pendingHead, nullptr);
        }
        if (m_pieces.empty())
            waiting = std::exchange(m_pendingRead, nullptr);
    }
    if (head)
        head(vellumcord::fail("HTTP request failed: no response"));
    if (waiting)
        waiting(Result<BodyPiece>(BodyPiece { {}, true }));
}

void HttpTransfer::fail(std::string error)
{
    HeadCompletion head;
    PieceCompletion read;
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return;
        m_failure = error;
        head = std::exchange(m_pendingHead, nullptr);
        if (m_pieces.empty())
            read = std::exchange(m_pendingRead, nullptr);
    }
    if (head)
        head(vellumcord::fail(error));
    if (read)
        read(vellumcord::fail(error));
}

bool HttpTransfer::isCancelled()
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void HttpTransfer::wake()
{
    // m_multi lives as long as the transfer; curl_multi_wakeup may be called from any thread.
    curl_multi_wakeup(m_multi);
}

}
