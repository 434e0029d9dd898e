#include "services/http/http_transfers.hpp"

#include "core/url.hpp"
#include "ipc/grants.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace vellumcord {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array nullBodyStatuses { 101L, 103L, 204L, 205L, 304L };

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    return equalsIgnoringAsciiCase(a, b);
}

bool hasHeader(const HttpHeaders& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

void removeHeaders(HttpHeaders& headers, std::initializer_list<std::string_view> names)
{
    std::erase_if(headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return sameName(h.first, name); });
    });
}

bool sameOrigin(std::string_view a, std::string_view b)
{
    auto x = parseAbsoluteUrl(a);
    auto y = parseAbsoluteUrl(b);
    return x && y && equalsIgnoringAsciiCase(x->scheme, y->scheme) && equalsIgnoringAsciiCase(x->host, y->host) && x->port == y->port;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string readFile(const char* path)
{
    if (!path)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

std::string trimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return std::string(line);
}

std::string trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// The absolute address a redirect's Location names, resolved against the address that answered.
std::optional<std::string> resolveLocation(const std::string& base, const HttpHeaders& headers)
{
    const auto location = std::find_if(headers.begin(), headers.end(), [](const auto& h) { return sameName(h.first, "Location"); });
    if (location == headers.end() || location->second.empty())
        return std::nullopt;
    CURLU* url = curl_url();
    std::optional<std::string> out;
    char* text = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(url, CURLUPART_URL, location->second.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK
        && curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return out;
}

std::once_flag curlInitialised;

}

bool isNullBodyStatus(long status)
{
    return std::find(nullBodyStatuses.begin(), nullBodyStatuses.end(), status) != nullBodyStatuses.end();
}

Status checkRequestShape(const HttpRequest& request)
{
    if (!isToken(request.method))
        return fail("Invalid HTTP method: " + request.method);
    const auto method = upper(request.method);
    if (method == "CONNECT" || method == "TRACE" || method == "TRACK")
        return fail("The HTTP method " + request.method + " is not allowed");
    if ((method == "GET" || method == "HEAD") && !request.body.empty())
        return fail("A " + method + " request cannot have a body");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            return fail("Invalid header name: " + name);
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("Invalid value for the header " + name);
    }
    return Done {};
}

// The certificates every transfer trusts, read once into one OpenSSL store that each transfer's TLS
// context shares. Handed to libcurl as a bundle, the system's ~140 certificates were parsed again
// for every transfer: 50–80 ms of CPU before each handshake, the account request at every start
// among them. The parse runs on a thread of its own from construction, so it is done by the time
// the page first asks. A libcurl on another TLS library, or a bundle OpenSSL cannot read, gets the
// bundle as before.
class TrustedCertificates {
public:
    explicit TrustedCertificates(std::string pem)
        : m_pem(std::move(pem))
    {
        const auto* curl = curl_version_info(CURLVERSION_NOW);
        const bool openssl = curl->ssl_version && std::string_view(curl->ssl_version).starts_with("OpenSSL");
        if (openssl && !m_pem.empty()) {
            m_store = std::async(std::launch::async, [pem = m_pem, folder = std::string(curl->capath ? curl->capath : "")] {
                return parse(pem, folder);
            }).share();
        }
    }

    ~TrustedCertificates()
    {
        if (auto* store = loaded())
            X509_STORE_free(store);
    }

    TrustedCertificates(const TrustedCertificates&) = delete;
    TrustedCertificates& operator=(const TrustedCertificates&) = delete;

    // Sets `easy` up to verify its peer against these certificates; waits for the parse the first
    // time. Nothing to set when there is no bundle: libcurl's own default then holds.
    void apply(CURL* easy) const
    {
        if (auto* store = loaded()) {
            // Nothing of libcurl's own to load: the context's store is replaced by the shared one.
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustedCertificates::onTlsContext);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store);
        } else if (!m_pem.empty()) {
            curl_blob blob { const_cast<char*>(m_pem.data()), m_pem.size(), CURL_BLOB_NOCOPY };
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }

private:
    X509_STORE* loaded() const { return m_store.valid() ? m_store.get() : nullptr; }

    static CURLcode onTlsContext(CURL*, void* context, void* store)
    {
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
        return CURLE_OK;
    }

    // Every certificate and revocation list of `pem`, and the system's folder of certificates
    // (looked up by name when a chain needs one, as libcurl's default does), with the flags
    // libcurl sets on a store it fills itself; none when OpenSSL cannot read the text or finds no
    // certificate in it.
    static X509_STORE* parse(const std::string& pem, const std::string& folder)
    {
        BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (!input)
            return nullptr;
        STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(input, nullptr, nullptr, nullptr);
        BIO_free(input);
        if (!entries)
            return nullptr;
        X509_STORE* store = X509_STORE_new();
        int certificates = 0;
        for (int i = 0; store && i < sk_X509_INFO_num(entries); ++i) {
            const X509_INFO* entry = sk_X509_INFO_value(entries, i);
            if (entry->x509 && X509_STORE_add_cert(store, entry->x509) == 1)
                ++certificates;
            if (entry->crl)
                X509_STORE_add_crl(store, entry->crl);
        }
        sk_X509_INFO_pop_free(entries, X509_INFO_free);
        if (!store || certificates == 0) {
            X509_STORE_free(store);
            return nullptr;
        }
        if (!folder.empty())
            X509_STORE_load_locations(store, nullptr, folder.c_str());
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        return store;
    }

    const std::string m_pem;
    std::shared_future<X509_STORE*> m_store;
};

// One transfer: its curl handles live on its own thread; the page side reaches its state under
// the lock and wakes the thread through curl_multi_wakeup.
class HttpTransfers::Transfer {
public:
    Transfer(const HttpOptions& options, const TrustedCertificates& trusted, HttpRequest request)
        : m_options(options)
        , m_trusted(trusted)
        , m_request(std::move(request))
        , m_lastTouched(Clock::now())
    {
        m_multi = curl_multi_init();
    }

    ~Transfer()
    {
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }

    bool ready() const { return m_multi != nullptr; }

    void run()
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

    void response(HeadCompletion done)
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

    void readBody(PieceCompletion done)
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

    void cancel()
    {
        HeadCompletion head;
        PieceCompletion read;
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            m_failure = std::string(cancelledText);
            m_pieces.clear();
            m_buffered = 0;
            head = std::exchange(m_pendingHead, nullptr);
            read = std::exchange(m_pendingRead, nullptr);
        }
        wake();
        if (head)
            head(vellumcord::fail(std::string(cancelledText)));
        if (read)
            read(vellumcord::fail(std::string(cancelledText)));
    }

    // Nothing waits on it and nobody touched it for `idle`.
    bool unreadFor(Clock::duration idle, Clock::time_point now)
    {
        std::lock_guard lock(m_mutex);
        return m_threadEnded && !m_pendingHead && !m_pendingRead && now - m_lastTouched > idle;
    }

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

    void configure(CURL* easy, const HttpRequest& request)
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
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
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

    // Runs the transfer until libcurl finishes it or the page cancels it.
    CURLcode drive(CURL* easy)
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

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->header(std::string_view(data, size * count)) ? size * count : 0;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->body(std::string_view(data, size * count));
    }

    // One header line of the current hop; false stops the transfer.
    bool header(std::string_view raw)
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

    std::size_t body(std::string_view data)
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

    // Under the lock: up to pieceBytes from the front of the buffer.
    std::string takePiece()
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

    void endBody()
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

    void fail(std::string error)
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

    bool isCancelled()
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

    void wake()
    {
        // m_multi lives as long as the transfer; curl_multi_wakeup may be called from any thread.
        curl_multi_wakeup(m_multi);
    }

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

HttpRequest redirectedRequest(HttpRequest request, long status, const std::string& location)
{
    const bool toGet = ((status == 301 || status == 302) && request.method == "POST")
        || (status == 303 && request.method != "GET" && request.method != "HEAD");
    if (toGet) {
        request.method = "GET";
        request.body.clear();
        removeHeaders(request.headers, { "Content-Type", "Content-Encoding", "Content-Language", "Content-Location" });
    }
    if (!sameOrigin(request.url, location))
        removeHeaders(request.headers, { "Authorization" });
    request.url = location;
    return request;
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
    std::map<TransferId, std::shared_ptr<Transfer>> transfers;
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
    auto transfer = std::make_shared<Transfer>(m_options, *m_trusted, std::move(request));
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

std::shared_ptr<HttpTransfers::Transfer> HttpTransfers::find(TransferId id)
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
