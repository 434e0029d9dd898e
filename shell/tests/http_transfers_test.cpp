// HTTP transfers against the dev stack's HTTPS test service (tools/devstack/httptest.py) on
// loopback, trusting this build's dev CA, and against bare listening sockets that must see nothing.

#include "https_test_service.hpp"
#include "services/http/http_headers.hpp"
#include "services/http/http_redirects.hpp"
#include "services/http/http_transfers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vellumcord;
using nlohmann::json;
using TestService = vellumcord::test_support::HttpsTestService;

namespace {

constexpr auto patience = std::chrono::seconds(60);

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A bare listening socket on loopback: it never accepts, so a client's TLS handshake never gets an
// answer, and `connectionAttempted` tells whether anyone connected at all.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }

    bool connectionAttempted() const
    {
        pollfd probe { m_fd, POLLIN, 0 };
        return poll(&probe, 1, 0) > 0;
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

    int port { 0 };

private:
    int m_fd { -1 };
};

HttpOptions optionsFor(std::vector<std::string> patterns)
{
    HttpOptions options;
    options.allowedPatterns = std::move(patterns);
    options.extraCaPem = readText(std::string(DEVSTACK_CA_DIR) + "/ca.crt");
    return options;
}

Result<HttpResponseHead> awaitHead(HttpTransfers& http, TransferId id)
{
    std::promise<Result<HttpResponseHead>> promise;
    auto future = promise.get_future();
    http.response(id, [&](Result<HttpResponseHead> outcome) { promise.set_value(std::move(outcome)); });
    if (future.wait_for(patience) != std::future_status::ready)
        throw std::runtime_error("no response head");
    return future.get();
}

Result<BodyPiece> awaitPiece(HttpTransfers& http, TransferId id)
{
    std::promise<Result<BodyPiece>> promise;
    auto future = promise.get_future();
    http.readBody(id, [&](auto outcome) { promise.set_value(std::move(outcome)); });
    if (future.wait_for(patience) != std::future_status::ready)
        throw std::runtime_error("no body piece");
    return future.get();
}

// The whole body, with the size of each piece; the error text when reading fails.
struct Body {
    std::string bytes;
    std::vector<std::size_t> pieces;
    std::string error;
};
Body readAll(HttpTransfers& http, TransferId id)
{
    Body body;
    for (;;) {
        auto piece = awaitPiece(http, id);
        if (!piece) {
            body.error = piece.error().message;
            return body;
        }
        if (!piece.value().bytes.empty()) {
            body.pieces.push_back(piece.value().bytes.size());
            body.bytes += piece.value().bytes;
        }
        if (piece.value().last)
            return body;
    }
}

TransferId startOk(HttpTransfers& http, HttpRequest request)
{
    auto started = http.start(std::move(request));
    if (!started)
        throw std::runtime_error("start failed: " + started.error().message);
    return started.value();
}

std::vector<std::string> valuesOf(const HttpHeaders& headers, const std::string& name)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
        if (key == name)
            out.push_back(value);
    }
    return out;
}

class HttpTransfersTest : public testing::Test {
protected:
    static void SetUpTestSuite() { service = new TestService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    static TestService* service;
};
TestService* HttpTransfersTest::service = nullptr;

TEST_F(HttpTransfersTest, RequestsCarryMethodHeadersAndBodyAndAnswersCarryStatusHeadersAndAddress)
{
    struct Case {
        std::string method;
        std::string body;
        std::string expectedLength; // the Content-Length the server saw ("" for none)
    };
    HttpTransfers http(optionsFor({ service->pattern() }));
    for (const auto& c : std::vector<Case> {
             { "GET", "", "" }, { "POST", R"({"grant_type":"refresh_token"})", "30" }, { "put", "", "0" }, { "DELETE", "", "" } }) {
        SCOPED_TRACE(c.method);
        auto id = startOk(http,
            { c.method, service->url("/echo?q=1"), { { "Authorization", "Bearer t0k" }, { "Content-Type", "application/json" } }, c.body });
        auto head = awaitHead(http, id);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(head.value().status, 200);
        EXPECT_EQ(head.value().statusText, "OK");
        EXPECT_EQ(head.value().url, service->url("/echo?q=1"));
        EXPECT_EQ(valuesOf(head.value().headers, "X-Multi"), (std::vector<std::string> { "one", "two" }));
        auto body = readAll(http, id);
        ASSERT_EQ(body.error, "");
        auto echo = json::parse(body.bytes);
        EXPECT_EQ(echo["method"], c.method == "put" ? "PUT" : c.method);
        EXPECT_EQ(echo["body"], c.body);
        EXPECT_EQ(echo["headers"]["authorization"], "Bearer t0k");
        EXPECT_EQ(echo["headers"]["content-type"], "application/json");
        EXPECT_EQ(echo["headers"].value("content-length", ""), c.expectedLength);
        EXPECT_FALSE(echo["headers"].contains("expect"));
    }
}

TEST_F(HttpTransfersTest, BodyArrivesInPiecesThroughASmallBuffer)
{
    auto options = optionsFor({ service->pattern() });
    options.pieceBytes = 16 * 1024;
    options.maxBufferedBytes = 32 * 1024; // far less than the body: the transfer must pause and resume
    HttpTransfers http(options);
    auto id = startOk(http, { "GET", service->url("/chunks?count=6&size=100000&delay=0"), {}, "" });
    ASSERT_TRUE(awaitHead(http, id).has_value());
    auto body = readAll(http, id);
    ASSERT_EQ(body.error, "");
    std::string expected;
    for (char c = 'a'; c < 'a' + 6; ++c)
        expected += std::string(100000, c);
    EXPECT_EQ(body.bytes, expected);
    EXPECT_GE(body.pieces.size(), expected.size() / options.pieceBytes);
    for (auto size : body.pieces)
        EXPECT_LE(size, options.pieceBytes);
}

TEST_F(HttpTransfersTest, ABodyThatHasArrivedIsReadInOneGoMarkedLastAndTheRequestForgotten)
{
    HttpTransfers http(optionsFor({ service->pattern() }));
    auto id = startOk(http, { "GET", service->url("/status/200"), {}, "" });
    ASSERT_TRUE(awaitHead(http, id).has_value());
    // A dozen bytes on loopback: long arrived by the time the page reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto piece = awaitPiece(http, id);
    ASSERT_TRUE(piece.has_value()) << piece.error().message;
    EXPECT_EQ(piece.value().bytes, "status 200");
    EXPECT_TRUE(piece.value().last);
    // Nothing is kept for a read that no reader makes.
    auto after = awaitPiece(http, id);
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message, "Unknown HTTP request");
}

TEST_F(HttpTransfersTest, NullBodyStatusesCarryNoBodyWhateverTheServerSends)
{
    HttpTransfers http(optionsFor({ service->pattern() }));
    for (long status : { 101L, 204L, 205L, 304L, 200L, 401L, 500L }) {
        SCOPED_TRACE(status);
        auto id = startOk(http, { "GET", service->url("/status/" + std::to_string(status)), {}, "" });
        auto head = awaitHead(http, id);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(head.value().status, status);
        auto body = readAll(http, id);
        EXPECT_EQ(body.error, "");
        EXPECT_EQ(body.bytes, isNullBodyStatus(status) ? "" : "status " + std::to_string(status));
    }
}

TEST_F(HttpTransfersTest, RedirectsInsideThePatternsAreFollowedLikeABrowser)
{
    struct Case {
        std::string method;
        int status;
        std::string expectedMethod;
        std::string expectedBody;
    };
    HttpTransfers http(optionsFor({ service->pattern() }));
    for (const auto& c : std::vector<Case> {
             { "GET", 302, "GET", "" }, { "POST", 303, "GET", "" }, { "POST", 302, "GET", "" }, { "POST", 307, "POST", "kept" } }) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        auto id = startOk(http,
            { c.method, service->url("/redirect?status=" + std::to_string(c.status) + "&to=/echo"), { { "Content-Type", "text/plain" } },
                c.method == "POST" ? "kept" : "" });
        auto head = awaitHead(http, id);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(head.value().status, 200);
        EXPECT_EQ(head.value().url, service->url("/echo"));
        auto echo = json::parse(readAll(http, id).bytes);
        EXPECT_EQ(echo["method"], c.expectedMethod);
        EXPECT_EQ(echo["body"], c.expectedBody);
    }
}

// The bearer token goes on only to the origin it was sent to. In the dev configuration the
// sign-in and account services share 127.0.0.1 and differ only by port.
TEST_F(HttpTransfersTest, ARedirectToAnotherOriginArrivesWithoutAuthorization)
{
    TestService otherPort;
    HttpTransfers http(optionsFor({ service->pattern(), otherPort.pattern() }));
    struct Case {
        std::string name;
        std::string to;
        bool keeps;
    };
    for (const auto& c : std::vector<Case> { { "same origin", "/echo", true }, { "another port", otherPort.url("/echo"), false } }) {
        SCOPED_TRACE(c.name);
        auto id = startOk(
            http, { "GET", service->url("/redirect?to=" + c.to), { { "Authorization", "Bearer t0k" }, { "X-Kept", "yes" } }, "" });
        auto head = awaitHead(http, id);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(head.value().status, 200);
        auto echo = json::parse(readAll(http, id).bytes);
        EXPECT_EQ(echo["headers"].value("x-kept", ""), "yes");
        EXPECT_EQ(echo["headers"].contains("authorization"), c.keeps) << echo.dump();
        if (c.keeps) {
            EXPECT_EQ(echo["headers"]["authorization"], "Bearer t0k");
        }
    }
}

// The same rule for every pair of addresses, also those no test service can play (another
// scheme on the same port).
TEST(HttpRedirects, AuthorizationStaysOnlyWithinTheOrigin)
{
    struct Case {
        const char* from;
        const char* to;
        bool keeps;
    };
    for (const auto& c : std::vector<Case> {
             { "https://api-host/a", "https://api-host/b", true },
             { "https://api-host/a", "https://API-HOST/b", true },
             { "https://api-host:8443/a", "https://api-host:8443/b?x", true },
             { "https://api-host:8443/a", "https://api-host:8444/b", false },
             { "https://api-host/a", "https://api-host:8443/b", false },
             { "https://api-host/a", "http://api-host/b", false },
             { "https://api-host:8443/a", "http://api-host:8443/b", false },
             { "https://api-host/a", "https://auth-host/b", false },
         }) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto next = redirectedRequest({ "GET", c.from, { { "Authorization", "Bearer t0k" }, { "Accept", "*/*" } }, "" }, 302, c.to);
        EXPECT_EQ(next.url, c.to);
        EXPECT_EQ(valuesOf(next.headers, "Authorization").size(), c.keeps ? 1u : 0u);
        EXPECT_EQ(valuesOf(next.headers, "Accept"), std::vector<std::string> { "*/*" });
    }
}

TEST_F(HttpTransfersTest, ARedirectOutsideThePatternsIsRefusedWithoutConnecting)
{
    SilentListener outside;
    HttpTransfers http(optionsFor({ service->pattern() }));
    const auto target = outside.url("/collect");
    auto id = startOk(http, { "GET", service->url("/redirect?to=" + target), {}, "" });
    auto head = awaitHead(http, id);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "Redirect refused: " + target + " is outside the allowed addresses");
    EXPECT_FALSE(outside.connectionAttempted());
}

// A chain of `hops` redirects on the test service that ends at /echo: each hop's address carries
// the next one, percent-encoded, in its `to`.
std::string redirectChain(int hops)
{
    std::string path = "/echo";
    for (int i = 0; i < hops; ++i) {
        std::string encoded;
        for (unsigned char c : path) {
            static constexpr char digits[] = "0123456789ABCDEF";
            if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_') {
                encoded.push_back(static_cast<char>(c));
            } else {
                encoded += '%';
                encoded.push_back(digits[c >> 4]);
                encoded.push_back(digits[c & 15]);
            }
        }
        path = "/redirect?to=" + encoded;
    }
    return path;
}

// As many redirects as the limit allows arrive; one more fails before it is followed.
TEST_F(HttpTransfersTest, RedirectsStopAtTheLimit)
{
    auto options = optionsFor({ service->pattern() });
    options.maxRedirects = 3;
    HttpTransfers http(options);
    for (int hops : { options.maxRedirects, options.maxRedirects + 1 }) {
        SCOPED_TRACE(hops);
        auto id = startOk(http, { "GET", service->url(redirectChain(hops)), {}, "" });
        auto head = awaitHead(http, id);
        if (hops <= options.maxRedirects) {
            ASSERT_TRUE(head.has_value()) << head.error().message;
            EXPECT_EQ(head.value().status, 200);
            EXPECT_EQ(head.value().url, service->url("/echo"));
            EXPECT_EQ(readAll(http, id).error, "");
        } else {
            ASSERT_FALSE(head.has_value());
            EXPECT_EQ(head.error().message, "HTTP request failed: too many redirects");
        }
    }
}

TEST(HttpTransfers, RefusedRequestsNeverOpenAConnection)
{
    SilentListener listener;
    const auto port = std::to_string(listener.port);
    HttpTransfers http(optionsFor({ "https://127.0.0.1:" + port + "/*" }));
    struct Case {
        HttpRequest request;
        std::string error;
    };
    const auto allowed = listener.url("/api");
    std::vector<Case> cases {
        { { "GET", "http://127.0.0.1:" + port + "/api", {}, "" },
            "http.fetch is not allowed for the address http://127.0.0.1:" + port + "/api" },
        { { "GET", "https://localhost:" + port + "/api", {}, "" },
            "http.fetch is not allowed for the address https://localhost:" + port + "/api" },
        { { "GET", "https://x@127.0.0.1:" + port + "/api", {}, "" },
            "http.fetch is not allowed for the address https://x@127.0.0.1:" + port + "/api" },
        { { "GET", "https://127.0.0.1:1/api", {}, "" }, "http.fetch is not allowed for the address https://127.0.0.1:1/api" },
        { { "GET", allowed, { { "X-A", "1\r\nX-Injected: 2" } }, "" }, "Invalid value for the header X-A" },
        { { "GET", allowed, { { "Bad Name", "1" } }, "" }, "Invalid header name: Bad Name" },
        { { "GE T", allowed, {}, "" }, "Invalid HTTP method: GE T" },
        { { "TRACE", allowed, {}, "" }, "The HTTP method TRACE is not allowed" },
        { { "GET", allowed, {}, "body" }, "A GET request cannot have a body" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.method + " " + c.request.url);
        auto started = http.start(c.request);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().message, c.error);
    }
    EXPECT_FALSE(listener.connectionAttempted());
}

TEST_F(HttpTransfersTest, CancelFailsTheCallWithRequestCancelled)
{
    HttpTransfers http(optionsFor({ service->pattern() }));

    // In the middle of a body: the first bytes arrived, the next read waits, then the page cancels.
    auto id = startOk(http, { "GET", service->url("/hold?first=1000"), {}, "" });
    ASSERT_TRUE(awaitHead(http, id).has_value());
    std::size_t received = 0;
    while (received < 1000) {
        auto piece = awaitPiece(http, id);
        ASSERT_TRUE(piece.has_value() && !piece.value().last);
        received += piece.value().bytes.size();
    }
    std::promise<Result<BodyPiece>> pending;
    http.readBody(id, [&](auto outcome) { pending.set_value(std::move(outcome)); });
    http.cancel(id);
    auto outcome = pending.get_future().get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Request cancelled");

    // Before any answer: the awaited head fails the same way.
    id = startOk(http, { "GET", service->url("/never"), {}, "" });
    std::promise<Result<HttpResponseHead>> head;
    http.response(id, [&](auto result) { head.set_value(std::move(result)); });
    http.cancel(id);
    auto headOutcome = head.get_future().get();
    ASSERT_FALSE(headOutcome.has_value());
    EXPECT_EQ(headOutcome.error().message, "Request cancelled");
}

TEST_F(HttpTransfersTest, OnlyTheSystemsAuthoritiesAndTheExtraOneAreTrusted)
{
    // The service's certificate is signed by the dev stack's CA alone.
    struct Case {
        std::string name;
        std::string extraCaPem;
        bool trusted;
    };
    const auto ca = readText(std::string(DEVSTACK_CA_DIR) + "/ca.crt");
    for (const auto& c : std::vector<Case> { { "the dev stack's CA added", ca, true }, { "no extra CA", "", false },
             { "an extra text that holds no certificate", "not a certificate\n", false } }) {
        SCOPED_TRACE(c.name);
        auto options = optionsFor({ service->pattern() });
        options.extraCaPem = c.extraCaPem;
        HttpTransfers http(options);
        // Twice over one service: the second transfer verifies against the same certificates.
        for (int round = 0; round < 2; ++round) {
            auto head = awaitHead(http, startOk(http, { "GET", service->url("/echo"), {}, "" }));
            if (c.trusted) {
                ASSERT_TRUE(head.has_value()) << head.error().message;
                EXPECT_EQ(head.value().status, 200);
            } else {
                ASSERT_FALSE(head.has_value());
                EXPECT_NE(head.error().message.find("certificate"), std::string::npos) << head.error().message;
            }
        }
    }
}

TEST_F(HttpTransfersTest, AServiceThatNeverAnswersFailsWithAnError)
{
    SilentListener noTls; // accepts the connection in the kernel, never speaks TLS
    auto options = optionsFor({ service->pattern(), "https://127.0.0.1:" + std::to_string(noTls.port) + "/*" });
    // Generous enough that the real service's TLS handshake and head arrive on a loaded machine
    // under the sanitizers; the silent listener and the silent service outlast both all the same.
    options.connectTimeout = std::chrono::seconds(4);
    options.stallTimeout = std::chrono::seconds(3);
    HttpTransfers http(options);

    struct Case {
        std::string url;
        bool headArrives;
    };
    for (const auto& c :
        std::vector<Case> { { noTls.url("/"), false }, { service->url("/never"), false }, { service->url("/hold"), true } }) {
        SCOPED_TRACE(c.url);
        auto id = startOk(http, { "GET", c.url, {}, "" });
        auto head = awaitHead(http, id);
        std::string error;
        if (c.headArrives) {
            ASSERT_TRUE(head.has_value()) << head.error().message;
            error = readAll(http, id).error;
        } else {
            ASSERT_FALSE(head.has_value());
            error = head.error().message;
        }
        EXPECT_TRUE(error.starts_with("HTTP request failed: ")) << error;
        EXPECT_NE(error.find(c.url == noTls.url("/") ? "timeout" : "too slow"), std::string::npos) << error;
    }
}

TEST_F(HttpTransfersTest, ClosingTheServiceCancelsWhatIsInFlight)
{
    std::promise<Result<HttpResponseHead>> head;
    {
        HttpTransfers http(optionsFor({ service->pattern() }));
        auto id = startOk(http, { "GET", service->url("/never"), {}, "" });
        http.response(id, [&](auto result) { head.set_value(std::move(result)); });
    }
    auto outcome = head.get_future().get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Request cancelled");
}

}
