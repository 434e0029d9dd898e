// The daemon's bridge as a client sees it: the real binary on a free port, real WebSocket clients.

#include "daemon_process.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <set>

using namespace vellumcord::testing;

namespace {

std::vector<uint8_t> base64Decode(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

struct JpegSize {
    int width = 0;
    int height = 0;
};

JpegSize jpegSize(const std::vector<uint8_t>& jpeg)
{
    JpegSize size;
    int subsampling = 0, colorspace = 0;
    tjhandle handle = tjInitDecompress();
    int result = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &size.width, &size.height, &subsampling, &colorspace);
    tjDestroy(handle);
    EXPECT_EQ(result, 0);
    return size;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { daemon = std::make_unique<DaemonProcess>(); }

    void TearDown() override
    {
        // Every run must end cleanly on SIGTERM (under the sanitizers too) and never reveal a token.
        EXPECT_EQ(daemon->terminate(), 0) << daemon->stderrText();
    }

    std::unique_ptr<WsClient> connect()
    {
        auto client = std::make_unique<WsClient>(daemon->port());
        auto hello = client->next();
        EXPECT_TRUE(hello.has_value());
        if (hello) {
            EXPECT_EQ((*hello)["type"], "hello") << hello->dump();
        }
        return client;
    }

    static void setMode(WsClient& client, const std::string& mode)
    {
        client.send({ { "type", "setMode" }, { "mode", mode } });
        auto changed = client.waitFor([&](const Json& m) { return m["type"] == "modeChanged" && m["mode"] == mode; });
        ASSERT_TRUE(changed.has_value());
    }

    static void chat(WsClient& client, const std::string& text)
    {
        client.send({ { "type", "chat" }, { "text", text }, { "paths", Json::array() } });
    }

    // Waits for the end of the current turn: "chatDone" or "chatError".
    static Json turnEnd(WsClient& client)
    {
        auto end = client.waitFor([](const Json& m) { return m["type"] == "chatDone" || m["type"] == "chatError"; }, 30s);
        EXPECT_TRUE(end.has_value());
        return end.value_or(Json());
    }

    static Json logged(WsClient& client, const std::string& actionType)
    {
        auto entry
            = client.waitFor([&](const Json& m) { return m["type"] == "actionLogged" && m["entry"]["action"]["type"] == actionType; }, 30s);
        EXPECT_TRUE(entry.has_value()) << "no log entry for " << actionType;
        return entry ? (*entry)["entry"] : Json();
    }

    std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(Bridge, GreetsEveryConnectionFirstWithTheSessionOfThisRun)
{
    WsClient first(daemon->port());
    WsClient second(daemon->port());
    auto a = first.next();
    auto b = second.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["type"], "hello");
    EXPECT_EQ((*b)["type"], "hello");
    EXPECT_EQ((*a)["mode"], "co-pilot");
    std::string idA = (*a)["sessionId"], idB = (*b)["sessionId"];
    EXPECT_EQ(idA.size(), 36u);
    EXPECT_EQ(idA, idB);
    // Another run of the daemon is another session.
    DaemonProcess another;
    WsClient third(another.port());
    auto c = third.next();
    ASSERT_TRUE(c);
    EXPECT_NE((*c)["sessionId"], idA);
    EXPECT_EQ(another.terminate(), 0);
}

TEST_F(Bridge, ListsSessionsOnRequestAndAfterEveryChange)
{
    auto client = connect();
    client->send({ { "type", "requestDevices" } });
    auto empty = client->waitForType("devices");
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["devices"], Json::array());

    setMode(*client, "auto-pilot");
    chat(*client, "attach flutter android");
    auto start = client->waitForType("chatStart");
    ASSERT_TRUE(start);
    auto tool = client->waitForType("chatToolUse");
    ASSERT_TRUE(tool);
    EXPECT_EQ((*tool)["tool"], "attach_android");
    EXPECT_EQ((*tool)["id"], (*start)["id"]);
    auto pushed = client->waitForType("devices");
    ASSERT_TRUE(pushed);
    ASSERT_EQ((*pushed)["devices"].size(), 1u);
    Json device = (*pushed)["devices"][0];
    EXPECT_EQ(device["id"], "android-1");
    EXPECT_EQ(device["platform"], "android");
    EXPECT_EQ(device["flutter"], true);
    EXPECT_EQ(device["viewport"]["width"], 412);
    EXPECT_EQ(device["viewport"]["height"], 915);
    EXPECT_EQ(device["devicePixelRatio"], 2.625);
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");

    // A client that connects later gets the same list when it asks.
    auto late = connect();
    late->send({ { "type", "requestDevices" } });
    auto listed = late->waitForType("devices");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["devices"], (*pushed)["devices"]);

    chat(*client, "detach android");
    auto gone = late->waitForType("devices");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["devices"], Json::array());
}

TEST_F(Bridge, AnswersEachCaptureWithAJpegAtTheDevicesSize)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "attach ios; open https://example.com");
    ASSERT_EQ(turnEnd(*client)["type"], "chatDone");

    struct Expected {
        std::string device;
        int width, height;
    };
    std::string previous;
    for (int round = 0; round < 2; ++round) {
        for (const Expected& e : { Expected { "ios-1", 1170, 2532 }, Expected { "web-1", 1280, 800 } }) {
            // A device that is not live gets no frame; the next frame is the live device's.
            client->send({ { "type", "captureFrame" }, { "device", "android-9" } });
            client->send({ { "type", "captureFrame" }, { "device", e.device } });
            auto frame = client->waitForType("frame");
            ASSERT_TRUE(frame);
            EXPECT_EQ((*frame)["frame"]["device"], e.device);
            Json image = (*frame)["frame"]["image"];
            EXPECT_EQ(image["format"], "jpeg");
            auto jpeg = base64Decode(image["base64"]);
            ASSERT_GT(jpeg.size(), 2u);
            EXPECT_EQ(jpeg[0], 0xFF);
            EXPECT_EQ(jpeg[1], 0xD8);
            JpegSize size = jpegSize(jpeg);
            EXPECT_EQ(size.width, e.width);
            EXPECT_EQ(size.height, e.height);
            if (e.device == "web-1") {
                EXPECT_NE(image["base64"], previous) << "the picture must change from frame to frame";
                previous = image["base64"];
            }
        }
    }
}

TEST_F(Bridge, ModeChangesReachEveryClientAndInvalidModesAreIgnored)
{
    auto first = connect();
    auto second = connect();
    first->send({ { "type", "setMode" }, { "mode", "turbo" } });
    first->send({ { "type", "setMode" }, { "mode", "manual" } });
    for (auto* client : { first.get(), second.get() }) {
        auto changed = client->waitForType("modeChanged");
        ASSERT_TRUE(changed);
        EXPECT_EQ((*changed)["mode"], "manual");
    }
    // The mode stays in force for new connections.
    WsClient third(daemon->port());
    auto hello = third.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["mode"], "manual");
}

TEST_F(Bridge, CoPilotHoldsMutationsUntilApprovedAndRunsObservationsAtOnce)
{
    auto client = connect();
    auto watcher = connect();
    chat(*client, "open https://example.com");
    auto request = watcher->waitForType("approvalRequested");
    ASSERT_TRUE(request);
    Json approval = (*request)["approval"];
    EXPECT_EQ(approval["action"]["type"], "bootWeb");
    EXPECT_EQ(approval["action"]["device"], "web-1");
    EXPECT_FALSE(approval["summary"].get<std::string>().empty());
    EXPECT_FALSE(client->receives("actionLogged", 400ms)) << "nothing runs before the decision";

    client->send({ { "type", "decide" }, { "decision", { { "id", approval["id"] }, { "approve", true } } } });
    auto resolved = watcher->waitForType("approvalResolved");
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)["id"], approval["id"]);
    Json entry = logged(*client, "bootWeb");
    EXPECT_EQ(entry["gated"], true);
    EXPECT_EQ(entry["result"]["ok"], true);
    EXPECT_EQ(entry["result"]["kind"], "ack");
    EXPECT_EQ(entry["action"]["device"], "web-1");
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");

    client->clearBacklog();
    chat(*client, "screenshot");
    Json shot = logged(*client, "screenshot");
    EXPECT_EQ(shot["gated"], false);
    EXPECT_EQ(shot["result"]["kind"], "image");
    EXPECT_EQ(shot["result"]["image"]["unchanged"], false);
    auto jpeg = base64Decode(shot["result"]["image"]["base64"]);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");
    EXPECT_FALSE(client->receives("approvalRequested", 100ms));

    // Nothing changed on screen: the next screenshot says so instead of sending a picture.
    chat(*client, "screenshot");
    Json again = logged(*client, "screenshot");
    EXPECT_EQ(again["result"]["image"]["unchanged"], true);
    EXPECT_NE(again["id"], shot["id"]);
    turnEnd(*client);
}

TEST_F(Bridge, ADeniedActionIsNotPerformedAndIsLoggedWithTheReason)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "attach android");
    turnEnd(*client);
    setMode(*client, "co-pilot");
    client->clearBacklog();

    chat(*client, "tap Sign in; type never sent");
    auto request = client->waitForType("approvalRequested");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["approval"]["action"]["type"], "tap");
    client->send({ { "type", "decide" },
        { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", false }, { "reason", "denied in cockpit" } } } });
    // The refusal is logged before the turn ends: whichever comes first decides, so a refusal that
    // is never logged fails here as the turn ends, not after a long wait.
    auto first = client->waitFor(
        [](const Json& m) { return m["type"] == "actionLogged" || m["type"] == "chatDone" || m["type"] == "chatError"; }, 10s);
    ASSERT_TRUE(first) << "neither a log entry nor the end of the turn";
    ASSERT_EQ((*first)["type"], "actionLogged") << first->dump();
    Json entry = (*first)["entry"];
    EXPECT_EQ(entry["action"]["type"], "tap");
    EXPECT_EQ(entry["gated"], true);
    EXPECT_EQ(entry["result"]["ok"], false);
    EXPECT_EQ(entry["result"]["error"]["code"], "denied");
    EXPECT_EQ(entry["result"]["error"]["reason"], "denied in cockpit");
    // A refusal ends the turn normally, and the rest of the instruction is not attempted.
    auto end = client->waitFor([](const Json& m) { return m["type"] == "chatDone" || m["type"] == "chatError"; }, 10s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["type"], "chatDone");
    EXPECT_FALSE(client->receives("approvalRequested", 300ms));

    // The screen is as it was: the tree shows no pressed element and an empty field.
    chat(*client, "tree");
    Json tree = logged(*client, "getUiTree");
    EXPECT_EQ(tree["result"]["tree"]["mode"], "accessibility");
    EXPECT_EQ(tree["result"]["tree"]["text"].get<std::string>().find("never sent"), std::string::npos);
    turnEnd(*client);
}

TEST_F(Bridge, ASwitchFromManualToCoPilotLeavesAWaitingMutatingActionWaiting)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "attach android");
    turnEnd(*client);
    client->clearBacklog();

    setMode(*client, "manual");
    chat(*client, "tap Sign in");
    auto request = client->waitForType("approvalRequested");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["approval"]["action"]["type"], "tap");
    // Co-pilot would hold a tap too: only a switch to auto-pilot settles what waits.
    setMode(*client, "co-pilot");
    EXPECT_FALSE(client->receives("approvalResolved", 1s));
    EXPECT_FALSE(client->receives("actionLogged", 0ms));

    setMode(*client, "auto-pilot");
    auto resolved = client->waitForType("approvalResolved");
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)["id"], (*request)["approval"]["id"]);
    Json tap = logged(*client, "tap");
    EXPECT_EQ(tap["gated"], true);
    EXPECT_EQ(tap["result"]["ok"], true);
    turnEnd(*client);
}

TEST_F(Bridge, ManualHoldsEvenObservationsAndAutoPilotHoldsNothing)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "attach ios; tap Sign in");
    Json tap = logged(*client, "tap");
    EXPECT_EQ(tap["gated"], false);
    EXPECT_EQ(tap["result"]["kind"], "ack");
    turnEnd(*client);

    setMode(*client, "manual");
    chat(*client, "layout");
    auto request = client->waitForType("approvalRequested");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["approval"]["action"]["type"], "getLayout");
    // Switching to auto-pilot settles what is still waiting.
    setMode(*client, "auto-pilot");
    auto resolved = client->waitForType("approvalResolved");
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)["id"], (*request)["approval"]["id"]);
    Json layout = logged(*client, "getLayout");
    EXPECT_EQ(layout["gated"], true);
    EXPECT_EQ(layout["result"]["ok"], true);
    EXPECT_TRUE(layout["result"]["layout"]["summary"].is_string());
    turnEnd(*client);
}

TEST_F(Bridge, DemoLogsEveryResultKindWithUniqueIdsAndTimes)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "demo");
    std::set<std::string> kinds, ids, tools;
    int deltas = 0;
    std::string turnId;
    for (;;) {
        auto message = client->next(30s);
        ASSERT_TRUE(message);
        std::string type = (*message)["type"];
        if (type == "chatStart")
            turnId = (*message)["id"];
        if (type == "chatDelta") {
            EXPECT_EQ((*message)["id"], turnId);
            ++deltas;
        }
        if (type == "chatToolUse")
            tools.insert((*message)["tool"].get<std::string>());
        if (type == "actionLogged") {
            Json entry = (*message)["entry"];
            EXPECT_TRUE(entry["at"].is_number_integer());
            EXPECT_GT(entry["at"].get<int64_t>(), 1600000000000);
            EXPECT_TRUE(entry["durationMs"].is_number());
            EXPECT_TRUE(ids.insert(entry["id"].get<std::string>()).second);
            EXPECT_EQ(entry["result"]["ok"], true) << entry.dump();
            kinds.insert(entry["result"]["kind"].get<std::string>());
        }
        if (type == "chatDone" || type == "chatError") {
            EXPECT_EQ(type, "chatDone");
            break;
        }
    }
    EXPECT_FALSE(turnId.empty());
    EXPECT_GT(deltas, 10);
    EXPECT_EQ(kinds, (std::set<std::string> { "ack", "image", "tree", "layout", "tokens", "comparison" }));
    EXPECT_TRUE(tools.count("boot_web") && tools.count("attach_android") && tools.count("get_design_tokens"));
}

TEST_F(Bridge, FailuresEndTheTurnWithAnError)
{
    auto client = connect();
    chat(*client, "screenshot");
    Json noSession = turnEnd(*client);
    EXPECT_EQ(noSession["type"], "chatError");
    EXPECT_NE(noSession["message"].get<std::string>().find("no live session"), std::string::npos);

    setMode(*client, "auto-pilot");
    chat(*client, "open example.com; fail");
    Json entry = logged(*client, "tap");
    EXPECT_EQ(entry["result"]["ok"], false);
    EXPECT_EQ(entry["result"]["error"]["code"], "element_not_found");
    EXPECT_FALSE(entry["result"]["error"]["reason"].get<std::string>().empty());
    EXPECT_EQ(turnEnd(*client)["type"], "chatError");

    chat(*client, "compare");
    EXPECT_EQ(logged(*client, "compare")["result"]["error"]["code"], "no_baseline");
    EXPECT_EQ(turnEnd(*client)["type"], "chatError");

    // Not a command: a help reply, no action, a normal end.
    client->clearBacklog();
    chat(*client, "make me a sandwich");
    auto delta = client->waitForType("chatDelta");
    ASSERT_TRUE(delta);
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");
    EXPECT_FALSE(client->receives("actionLogged", 100ms));
}

TEST_F(Bridge, PhonesSayTheyHaveNoConsoleNetworkScriptOrUploads)
{
    auto client = connect();
    setMode(*client, "auto-pilot");
    chat(*client, "attach android; attach ios");
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");

    // An empty list would read as "no errors": each phone says what it lacks.
    struct Case {
        const char* instruction;
        const char* action;
        const char* code;
        const char* message;
    };
    for (const Case& c : {
             Case { "console on android", "consoleMessages", "not_supported_on_android", "the console is not available on android" },
             Case { "network on ios", "networkRequests", "not_supported_on_ios", "the network log is not available on ios" },
         }) {
        client->clearBacklog();
        chat(*client, c.instruction);
        Json entry = logged(*client, c.action);
        EXPECT_EQ(entry["result"]["error"]["code"], c.code);
        EXPECT_EQ(entry["result"]["error"]["message"], c.message);
        Json end = turnEnd(*client);
        EXPECT_EQ(end["type"], "chatError");
        EXPECT_NE(end["message"].get<std::string>().find(c.message), std::string::npos) << end.dump();
    }
    // Script and uploads are for web sessions only: with none, nothing is held or run.
    for (const char* instruction : { "evaluate 1 + 1", "upload /tmp/a.txt to Attach" }) {
        client->clearBacklog();
        chat(*client, instruction);
        Json end = turnEnd(*client);
        EXPECT_EQ(end["message"], "no session matches “web”") << instruction;
        EXPECT_FALSE(client->receives("approvalRequested", 100ms));
    }
}

TEST_F(Bridge, WithoutAnOperatorKeyNoScopeLetsAFileGo)
{
    // Nobody has proved to be the operator, so nobody's scope counts.
    auto client = connect();
    client->send({ { "type", "projectScope" }, { "paths", { "/tmp" } } });
    setMode(*client, "auto-pilot");
    chat(*client, "open example.com; upload /tmp/a.txt to Attach");
    Json entry = logged(*client, "uploadFile");
    EXPECT_EQ(entry["result"]["error"]["code"], "upload_refused");
    EXPECT_EQ(entry["result"]["error"]["message"], "no project scope");
    EXPECT_EQ(turnEnd(*client)["type"], "chatError");
}

TEST_F(Bridge, OneTurnAtATime)
{
    auto client = connect();
    chat(*client, "help");
    chat(*client, "help");
    ASSERT_TRUE(client->waitForType("chatStart"));
    ASSERT_EQ(turnEnd(*client)["type"], "chatDone");
    EXPECT_FALSE(client->receives("chatStart", 500ms)) << "a chat during a turn is ignored";
    chat(*client, "help");
    EXPECT_TRUE(client->receives("chatStart", 10s));
    turnEnd(*client);
}

TEST_F(Bridge, AClearanceAskedWithNobodyConnectedWaitsForTheNextClient)
{
    {
        // The request is made after the only client has gone: the wait comes first.
        auto client = connect();
        setMode(*client, "auto-pilot");
        chat(*client, "attach android");
        ASSERT_EQ(turnEnd(*client)["type"], "chatDone");
        setMode(*client, "co-pilot");
        client->clearBacklog();
        chat(*client, "wait; tap Sign in");
        ASSERT_TRUE(client->waitForType("chatStart"));
        client->close();
    }
    ASSERT_TRUE(daemon->waitForStderr("clearance requested: tap", 20s)) << daemon->stderrText();
    auto next = connect();
    auto request = next->waitForType("approvalRequested");
    ASSERT_TRUE(request) << "the waiting request is shown to the next client";
    EXPECT_EQ((*request)["approval"]["action"]["type"], "tap");
    next->send({ { "type", "decide" }, { "decision", { { "id", (*request)["approval"]["id"] }, { "approve", true } } } });
    auto resolved = next->waitForType("approvalResolved");
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)["id"], (*request)["approval"]["id"]);
    EXPECT_EQ(logged(*next, "tap")["result"]["ok"], true);
    EXPECT_EQ(turnEnd(*next)["type"], "chatDone");
}

// --clearance-timeout-seconds holds for the scripted agent too: nobody deciding is a denial.
TEST(ClearanceTimeout, NobodyDecidingDeniesTheActionAndEndsTheTurn)
{
    DaemonProcess daemon({ "--clearance-timeout-seconds", "1" });
    {
        WsClient client(daemon.port());
        ASSERT_TRUE(client.waitForType("hello"));
        client.send({ { "type", "setMode" }, { "mode", "auto-pilot" } });
        client.send({ { "type", "chat" }, { "text", "attach android" }, { "paths", Json::array() } });
        ASSERT_TRUE(client.waitForType("chatDone", 30s));
        client.send({ { "type", "setMode" }, { "mode", "co-pilot" } });
        client.clearBacklog();

        client.send({ { "type", "chat" }, { "text", "tap Sign in; type never sent" }, { "paths", Json::array() } });
        auto request = client.waitForType("approvalRequested");
        ASSERT_TRUE(request);
        auto resolved = client.waitForType("approvalResolved", 10s);
        ASSERT_TRUE(resolved) << "the card goes when the wait runs out";
        EXPECT_EQ((*resolved)["id"], (*request)["approval"]["id"]);
        auto entry = client.waitForType("actionLogged", 10s);
        ASSERT_TRUE(entry);
        EXPECT_EQ((*entry)["entry"]["gated"], true);
        EXPECT_EQ((*entry)["entry"]["result"]["error"]["code"], "denied");
        EXPECT_EQ((*entry)["entry"]["result"]["error"]["reason"], "no decision within 1 s");
        std::string reply;
        auto end = client.waitFor(
            [&](const Json& m) {
                if (m["type"] == "chatDelta")
                    reply += m["text"].get<std::string>();
                return m["type"] == "chatDone" || m["type"] == "chatError";
            },
            10s);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["type"], "chatDone");
        EXPECT_NE(reply.find("Stopping here: the operator denied tap “Sign in” on android-1 (no decision within 1 s)."), std::string::npos)
            << reply;
        EXPECT_FALSE(client.receives("approvalRequested", 300ms)) << "the rest of the instruction is not attempted";
    }
    EXPECT_EQ(daemon.terminate(), 0) << daemon.stderrText();
}

TEST_F(Bridge, AReconnectingClientKeepsTheSessionAndLearnsWhatWasSettledMeanwhile)
{
    auto operatorClient = connect();
    WsClient leaving(daemon->port());
    auto firstHello = leaving.next();
    ASSERT_TRUE(firstHello);
    chat(*operatorClient, "attach ios");
    auto request = leaving.waitForType("approvalRequested");
    ASSERT_TRUE(request);
    std::string id = (*request)["approval"]["id"];
    leaving.close();

    operatorClient->send(
        { { "type", "decide" }, { "decision", { { "id", id }, { "approve", false }, { "reason", "denied in cockpit" } } } });
    ASSERT_EQ(turnEnd(*operatorClient)["type"], "chatDone");

    WsClient back(daemon->port());
    auto hello = back.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
    EXPECT_EQ((*hello)["sessionId"], (*firstHello)["sessionId"]) << "the same daemon keeps its session id";
    auto resolved = back.waitFor([&](const Json& m) { return m["type"] == "approvalResolved" && m["id"] == id; });
    EXPECT_TRUE(resolved) << "a card settled while the client was away is cleared";
    EXPECT_FALSE(back.receives("approvalRequested", 300ms)) << "nothing waits any more";
}

class EmptyInstruction : public Bridge, public ::testing::WithParamInterface<const char*> { };

TEST_P(EmptyInstruction, AnswersWithTheHelpAndEndsTheTurn)
{
    auto client = connect();
    chat(*client, GetParam());
    ASSERT_TRUE(client->waitForType("chatStart"));
    auto delta = client->waitForType("chatDelta");
    ASSERT_TRUE(delta);
    EXPECT_EQ(turnEnd(*client)["type"], "chatDone");
    // The daemon is still there and takes the next turn.
    WsClient other(daemon->port());
    ASSERT_TRUE(other.waitForType("hello"));
    chat(*client, "help");
    EXPECT_TRUE(client->receives("chatStart", 10s));
    turnEnd(*client);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyInstruction, ::testing::Values(";", "please", "and then", " ; \n then ; "));

TEST_F(Bridge, IgnoresGarbageAndKeepsTheConnection)
{
    auto client = connect();
    for (const char* text :
        { "not json", "{\"type\":", "[]", "{}", "{\"type\":\"selfDestruct\"}", "{\"type\":\"captureFrame\"}",
            "{\"type\":\"decide\",\"decision\":{\"id\":\"nope\"}}", "{\"type\":\"decide\",\"decision\":{\"id\":\"nope\",\"approve\":true}}",
            "{\"type\":\"chat\",\"text\":42}", "{\"type\":\"setMode\",\"mode\":null}" })
        client->sendRaw(text);
    client->sendBinary(std::string("\x00\xff\x10", 3));
    client->send({ { "type", "requestDevices" } });
    auto devices = client->next(10s);
    ASSERT_TRUE(devices) << "the connection stays open";
    EXPECT_EQ((*devices)["type"], "devices");
    EXPECT_TRUE(client->isOpen());
}

TEST_F(Bridge, ReportsTheRelayWithoutRevealingTheToken)
{
    const std::string token = "vc-secret-token-3f9a1c";
    auto client = connect();
    auto other = connect();
    client->send({ { "type", "enableRelay" }, { "token", token }, { "relayUrl", "wss://relay.invalid/relay?t=" + token } });
    auto status = other->waitForType("relayStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["connected"], false);
    ASSERT_TRUE((*status)["error"].is_string());
    EXPECT_NE((*status)["error"].get<std::string>().find("relay.invalid"), std::string::npos);
    EXPECT_EQ(status->dump().find(token), std::string::npos);

    client->send({ { "type", "disableRelay" } });
    auto off = client->waitFor([](const Json& m) { return m["type"] == "relayStatus" && !m.contains("error"); });
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)["connected"], false);

    EXPECT_EQ(daemon->terminate(), 0);
    EXPECT_EQ(daemon->stderrText().find(token), std::string::npos) << daemon->stderrText();
}

// VELLUMCORD_BOOT_DEVICES: phones live from the start, Android and iOS in turn, each showing
// frames at its size; the agent's next session is numbered after them.
TEST(BootAtStart, TheEnvironmentBootsThatManyPhones)
{
    DaemonProcess daemon({}, { "VELLUMCORD_BOOT_DEVICES=3" });
    ASSERT_TRUE(daemon.waitForStderr("session attached at start-up: android-2", 20s)) << daemon.stderrText();
    WsClient late(daemon.port());
    late.send({ { "type", "requestDevices" } });
    auto listed = late.waitForType("devices");
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["devices"].size(), 3u) << listed->dump();

    struct Expected {
        std::string id, platform;
        int width, height;
    };
    const std::vector<Expected> expected { { "android-1", "android", 1082, 2402 }, { "ios-1", "ios", 1170, 2532 },
        { "android-2", "android", 1082, 2402 } };
    for (size_t i = 0; i < expected.size(); ++i) {
        const Json& device = (*listed)["devices"][i];
        EXPECT_EQ(device["id"], expected[i].id);
        EXPECT_EQ(device["platform"], expected[i].platform);
        EXPECT_EQ(device["flutter"], false);
        late.send({ { "type", "captureFrame" }, { "device", expected[i].id } });
        auto frame = late.waitForType("frame");
        ASSERT_TRUE(frame) << expected[i].id;
        EXPECT_EQ((*frame)["frame"]["device"], expected[i].id);
        auto size = jpegSize(base64Decode((*frame)["frame"]["image"]["base64"]));
        EXPECT_EQ(size.width, expected[i].width) << expected[i].id;
        EXPECT_EQ(size.height, expected[i].height) << expected[i].id;
    }

    late.send({ { "type", "setMode" }, { "mode", "auto-pilot" } });
    late.send({ { "type", "chat" }, { "text", "attach ios" }, { "paths", Json::array() } });
    auto four = late.waitFor([](const Json& m) { return m["type"] == "devices" && m["devices"].size() == 4; });
    ASSERT_TRUE(four);
    EXPECT_EQ((*four)["devices"][3]["id"], "ios-2");
    EXPECT_EQ(daemon.terminate(), 0) << daemon.stderrText();
}

class Origins : public ::testing::Test { };

TEST_F(Origins, OnlyTheCockpitsPagesAndClientsWithoutAnOriginAreAdmitted)
{
    DaemonProcess daemon({ "--allow-origin", "http://127.0.0.1:4187" });
    // Each row: the handshake's Origin fields (none, one, or several) and the answer.
    const std::vector<std::pair<std::vector<std::string>, int>> table {
        { {}, 101 },
        { { "cockpit://localhost" }, 101 },
        { { "http://127.0.0.1:4187" }, 101 }, // named with --allow-origin
        { { "null" }, 403 },
        { { "" }, 403 },
        { { "https://evil.example" }, 403 },
        { { "http://127.0.0.1:1421" }, 403 },
        { { "http://127.0.0.1" }, 403 },
        { { "cockpit://localhost.evil.example" }, 403 },
        // The page's development server only when asked for (below).
        { { "http://127.0.0.1:1420" }, 403 },
        { { "http://localhost:1420" }, 403 },
        { { "https://localhost:1420" }, 403 },
        // Several Origin fields are refused as a whole, even when each one alone is admitted.
        { { "cockpit://localhost", "https://evil.example" }, 403 },
        { { "cockpit://localhost", "cockpit://localhost" }, 403 },
    };
    for (const auto& [origins, status] : table) {
        std::string shown;
        for (const auto& origin : origins)
            shown += "[" + origin + "]";
        EXPECT_EQ(WsClient::handshakeStatus(daemon.port(), origins), status) << (origins.empty() ? "(no Origin)" : shown);
    }
    EXPECT_TRUE(daemon.waitForStderr("refused a connection from origin https://evil.example", 10s));
    EXPECT_TRUE(daemon.waitForStderr("refused a connection from origin several origins", 10s));

    // An admitted page talks to the bridge as usual after the refusals.
    WsClient page(daemon.port(), "cockpit://localhost");
    auto hello = page.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST_F(Origins, TheDevelopmentServersOriginsOnlyWhenNamed)
{
    DaemonProcess daemon({ "--allow-origin", "http://127.0.0.1:1420", "--allow-origin", "http://localhost:1420" });
    EXPECT_EQ(WsClient::handshakeStatus(daemon.port(), "http://127.0.0.1:1420"), 101);
    EXPECT_EQ(WsClient::handshakeStatus(daemon.port(), "http://localhost:1420"), 101);
    EXPECT_EQ(WsClient::handshakeStatus(daemon.port(), "https://localhost:1420"), 403);
    EXPECT_EQ(daemon.terminate(), 0);
}

TEST_F(Origins, WithoutTheOptionTheTestOriginIsRefused)
{
    DaemonProcess daemon;
    EXPECT_EQ(WsClient::handshakeStatus(daemon.port(), "http://127.0.0.1:4187"), 403);
    EXPECT_EQ(daemon.terminate(), 0);
}

} // namespace
