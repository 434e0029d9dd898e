// The HTTP and data-protection operations as the page calls them through the contract: argument
// shapes, reply shapes (the body in base64 pieces, then null) and the error replies; and every
// other service's refusal of a missing or malformed argument.

#include "https_test_service.hpp"
#include "services/bridge_trust.hpp"
#include "services/desktop_services.hpp"
#include "services/events.hpp"
#include "services/http_service.hpp"
#include "services/notifications.hpp"
#include "services/operator_key.hpp"
#include "services/protect_service.hpp"
#include "services/updater_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace vellumcord;
using nlohmann::json;
using TestService = vellumcord::test_support::HttpsTestService;

namespace {

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Calls one declared operation and waits for its reply {id, ok, value | error}.
json call(const OperationTable& operations, std::string_view service, std::string_view name, json args)
{
    const auto* operation = operations.find(service, name);
    if (!operation)
        throw std::runtime_error("not declared: " + std::string(name));
    auto gate = MainThreadGate::create([](std::function<void()> task) { task(); });
    auto reply = std::make_shared<std::promise<std::string>>();
    operation->run(Call { std::move(args),
        Completion(
            1, std::string(name), [reply](std::string text) { reply->set_value(std::move(text)); }, gate),
        {} });
    auto future = reply->get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("no reply from " + std::string(name));
    return json::parse(future.get());
}

std::string fromBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

TEST(PageServices, HttpOperationsCarryHeadAndBodyPiecesAsThePageReadsThem)
{
    TestService service;
    HttpOptions options;
    options.allowedPatterns = { service.pattern() };
    options.extraCaPem = readText(std::string(DEVSTACK_CA_DIR) + "/ca.crt");
    options.pieceBytes = 1000; // several pieces, and lengths that leave base64 padding
    OperationTable operations;
    declareHttp(operations, options);

    // A request carries method, headers and body to the server.
    auto started = call(operations, "http", "fetch",
        { { "method", "POST" }, { "url", service.url("/echo") },
            { "headers", json::array({ json::array({ "Content-Type", "application/json" }) }) }, { "body", R"({"code":"c1"})" } });
    ASSERT_TRUE(started["ok"]) << started;
    auto head = call(operations, "http", "fetch_send", { { "rid", started["value"] } });
    ASSERT_TRUE(head["ok"]) << head;
    EXPECT_EQ(head["value"]["status"], 200);
    EXPECT_EQ(head["value"]["statusText"], "OK");
    auto echoed = call(operations, "http", "fetch_read_body", { { "rid", started["value"] } });
    ASSERT_TRUE(echoed["ok"]) << echoed;
    auto echo = json::parse(fromBase64(echoed["value"]["bytes"].get<std::string>()));
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["headers"]["content-type"], "application/json");
    EXPECT_EQ(echo["body"], R"({"code":"c1"})");

    // A body of several pieces, each in base64, the last one marked as the end.
    started = call(operations, "http", "fetch", { { "url", service.url("/chunks?count=3&size=1001&delay=0") }, { "body", nullptr } });
    ASSERT_TRUE(started["ok"]) << started;
    const json rid = started["value"];
    head = call(operations, "http", "fetch_send", { { "rid", rid } });
    ASSERT_TRUE(head["ok"]) << head;
    EXPECT_EQ(head["value"]["status"], 200);
    EXPECT_EQ(head["value"]["url"], service.url("/chunks?count=3&size=1001&delay=0"));
    EXPECT_TRUE(head["value"]["headers"].is_array());
    EXPECT_EQ(head["value"]["headers"][0].size(), 2u);

    std::string body;
    int pieces = 0;
    for (;;) {
        auto piece = call(operations, "http", "fetch_read_body", { { "rid", rid } });
        ASSERT_TRUE(piece["ok"]) << piece;
        body += fromBase64(piece["value"]["bytes"].get<std::string>());
        ++pieces;
        if (piece["value"]["end"] == true)
            break;
    }
    EXPECT_EQ(body, std::string(1001, 'a') + std::string(1001, 'b') + std::string(1001, 'c'));
    EXPECT_GE(pieces, 3);
}

TEST(PageServices, MalformedHttpCallsGetErrorReplies)
{
    OperationTable operations;
    HttpOptions options;
    options.allowedPatterns = { "https://127.0.0.1:1/*" };
    declareHttp(operations, options);
    struct Case {
        std::string_view operation;
        json args;
        std::string error;
    };
    const std::vector<Case> cases {
        { "fetch", { { "url", 5 } }, "http.fetch: url must be a text" },
        { "fetch", { { "url", "https://127.0.0.1:1/" }, { "headers", { { "A", "b" } } } },
            "http.fetch: headers must be a list of [name, value] pairs" },
        { "fetch", { { "url", "https://127.0.0.1:1/" }, { "body", 3 } }, "http.fetch: body must be a text or null" },
        { "fetch", { { "url", "https://127.0.0.1:1/" }, { "method", true } }, "http.fetch: method must be a text" },
        { "fetch_send", { { "rid", "1" } }, "http.fetch_send: rid must be a request id" },
        { "fetch_read_body", json::object(), "http.fetch_read_body: rid must be a request id" },
        { "fetch_send", { { "rid", 999 } }, "Unknown HTTP request" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = call(operations, "http", c.operation, c.args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], c.error);
    }
}

TEST(PageServices, ProtectAndUnprotectRoundTripThroughTheirOperations)
{
    char folder[] = "/tmp/vellumcord-page-services-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    OperationTable operations;
    declareProtect(
        operations, { "com.vellumcord.test.page-services", std::string(folder) + "/protect.key", false, std::chrono::seconds(10) });

    auto sealed = call(operations, "protect", "protect", { { "text", R"({"accessToken":"a"})" } });
    ASSERT_TRUE(sealed["ok"]) << sealed;
    EXPECT_TRUE(sealed["value"].get<std::string>().starts_with("v1:"));
    auto opened = call(operations, "protect", "unprotect", { { "value", sealed["value"] } });
    ASSERT_TRUE(opened["ok"]) << opened;
    EXPECT_EQ(opened["value"], R"({"accessToken":"a"})");

    auto plain = call(operations, "protect", "unprotect", { { "value", R"({"accessToken":"a"})" } });
    EXPECT_EQ(plain["error"], "Not a protected value");
    auto missing = call(operations, "protect", "protect", { { "value", "x" } });
    EXPECT_EQ(missing["error"], "protect.protect: text must be a text");
    std::filesystem::remove_all(folder);
}

TEST(PageServices, MalformedArgumentsAreRefusedBeforeTheOperationActs)
{
    // Nothing here may be reached by a refused call: no desktop, no updater, and a bridge check
    // that counts its questions.
    auto gate = MainThreadGate::create([](std::function<void()> task) { task(); });
    EventHub events(gate);
    int portsAsked = 0;
    OperationTable operations;
    declareNotifications(operations);
    declareEvents(operations, events);
    declareDialogs(operations);
    declareOpener(operations);
    declareProcessControl(operations, [] { return Status(fail("no relaunch in this test")); });
    declareBridgeTrust(operations, [&](std::uint16_t) {
        ++portsAsked;
        return true;
    });
    declareUpdater(operations, nullptr, events);
    struct Case {
        std::string_view service;
        std::string_view operation;
        json args;
        std::string error;
    };
    const std::vector<Case> cases {
        { "notification", "notify", json::object(), "notification.notify needs a text 'id'" },
        { "notification", "notify", { { "id", "n1" }, { "title", "" } }, "notification.notify needs a text 'title'" },
        { "notification", "notify", { { "id", "n1" }, { "title", "t" }, { "body", 5 } }, "notification.notify: 'body' must be a text" },
        { "notification", "withdraw", { { "id", 3 } }, "notification.withdraw needs a text 'id'" },
        { "event", "listen", { { "event", "" } }, "event.listen needs an event name" },
        { "event", "unlisten", { { "event", std::string(129, 'e') } }, "event.unlisten needs an event name" },
        { "dialog", "open", { { "directory", "yes" }, { "title", "t" } }, "dialog.open: 'directory' must be true or false" },
        { "dialog", "open", { { "directory", true } }, "dialog.open needs a text 'title'" },
        { "opener", "open_url", json::object(), "opener.open_url needs a text 'url'" },
        { "opener", "reveal_item_in_dir", { { "path", "" } }, "opener.reveal_item_in_dir needs a text 'path'" },
        { "process", "exit", { { "code", 1.5 } }, "process.exit: 'code' must be a whole number" },
        { "bridge", "vouches_for", { { "url", 7878 } }, "bridge.vouches_for needs a text 'url'" },
        { "updater", "download_and_install", { { "version", nullptr } }, "updater.download_and_install needs the offered version" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + std::string(c.operation) + " " + c.args.dump());
        auto reply = call(operations, c.service, c.operation, c.args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["error"], c.error);
    }
    EXPECT_EQ(events.listenerCount(""), 0u);
    EXPECT_EQ(portsAsked, 0);

    // An empty address is a text: it is answered (not vouched for), not refused.
    auto empty = call(operations, "bridge", "vouches_for", { { "url", "" } });
    EXPECT_EQ(empty["ok"], true) << empty;
    EXPECT_EQ(empty["value"], false);
}

TEST(PageServices, TheOperatorProofIsGivenOnlyForABridgeTheShellVouchesFor)
{
    std::array<std::uint8_t, OperatorKey::size> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const OperatorKey key(bytes);
    std::vector<std::uint16_t> portsAsked;
    OperationTable operations;
    declareOperatorProof(
        operations,
        [&](std::uint16_t port) {
            portsAsked.push_back(port);
            return port == 7878;
        },
        [&](std::string_view sessionId, std::string_view challenge) { return std::optional(key.proof(sessionId, challenge)); });
    const json connection
        = { { "sessionId", "5f0c3a52-0000-4000-8000-000000000001" }, { "challenge", "00112233445566778899aabbccddeeff" } };
    auto at = [&](std::string url) {
        json args = connection;
        args["url"] = std::move(url);
        return call(operations, "bridge", "operator_proof", args);
    };

    // HMAC-SHA256(key, "vellumcord-operator-v1\n" + session + "\n" + challenge), as Python's hmac module makes it.
    auto proven = at("ws://127.0.0.1:7878");
    ASSERT_EQ(proven["ok"], true) << proven;
    EXPECT_EQ(proven["value"], "c8043a770686f3e86af0e526cb81543062823334faff9360f376e0e98ff8db92");

    for (const char* stranger : { "ws://127.0.0.1:7879", "ws://localhost:7878", "wss://127.0.0.1:7878", "ws://user@127.0.0.1:7878", "" }) {
        auto refused = at(stranger);
        EXPECT_EQ(refused["ok"], false) << stranger;
        EXPECT_EQ(refused["error"], "bridge.operator_proof: the shell does not vouch for this bridge") << stranger;
    }
    // Only the first two addresses could be the daemon's: only their ports were asked about.
    EXPECT_EQ(portsAsked, (std::vector<std::uint16_t> { 7878, 7879 }));

    struct Case {
        json args;
        std::string error;
    };
    const std::vector<Case> refusals {
        { { { "url", "ws://127.0.0.1:7878" }, { "challenge", "00" } }, "bridge.operator_proof needs a text 'sessionId'" },
        { { { "url", "ws://127.0.0.1:7878" }, { "sessionId", "s" }, { "challenge", "" } },
            "bridge.operator_proof needs a text 'challenge'" },
        { { { "sessionId", "s" }, { "challenge", "00" } }, "bridge.operator_proof needs a text 'url'" },
        { { { "url", "ws://127.0.0.1:7878" }, { "sessionId", std::string(257, 's') }, { "challenge", "00" } },
            "bridge.operator_proof: 'sessionId' and 'challenge' are at most 256 bytes" },
    };
    for (const auto& c : refusals) {
        auto reply = call(operations, "bridge", "operator_proof", c.args);
        EXPECT_EQ(reply["error"], c.error) << c.args;
    }
    EXPECT_EQ(portsAsked.size(), 2u) << "a refused call asks nothing";

    // A cockpit whose daemon is stopped holds no key: nothing to prove with.
    OperationTable keyless;
    declareOperatorProof(
        keyless, [](std::uint16_t) { return true; }, [](std::string_view, std::string_view) { return std::nullopt; });
    json args = connection;
    args["url"] = "ws://127.0.0.1:7878";
    EXPECT_EQ(call(keyless, "bridge", "operator_proof", args)["error"], "bridge.operator_proof: the cockpit holds no operator key");
}

}
